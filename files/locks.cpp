// The locks of a record file, and the cut of a torn append that
// each lock begins with.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "files/file_steps.h"
#include "files/files.h"

namespace files {

namespace {

LockWaitHook WaitHook = nullptr;

// A wait that lasts this long is told; the lock is tried again after
// pauses that grow to the longest, so a short wait costs little time and a
// long one little work.
constexpr long kToldAfterMs = 1000;
constexpr long kLongestPauseMs = 50;

// Answers 0, EAGAIN while another process holds a lock in the way, or
// the error code.
int TryLock(int descriptor, struct flock& lock) {
  while (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return EAGAIN;
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsGivenUp(LockWait stage) { return WaitHook != nullptr && WaitHook(stage); }

long NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The lock tried again and again until it comes, or the hook gives up.
int WaitForLock(int descriptor, struct flock& lock) {
  const long startMs = NowMs();
  long pauseMs = 1;
  bool isTold = false;
  int code = EAGAIN;
  while (code == EAGAIN) {
    timespec pause{0, pauseMs * 1000 * 1000};
    ::nanosleep(&pause, nullptr);  // a signal only shortens it
    pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
    code = TryLock(descriptor, lock);
    if (code != EAGAIN) break;
    if (!isTold && NowMs() - startMs >= kToldAfterMs) {
      isTold = true;
      if (IsGivenUp(LockWait::kBegun)) code = EINTR;
    } else if (isTold && IsGivenUp(LockWait::kGoingOn)) {
      code = EINTR;
    }
  }
  if (isTold) IsGivenUp(LockWait::kEnded);
  return code;
}

int SetLock(const RecordFile& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
  int code = TryLock(file.descriptor, lock);
  return code == EAGAIN ? WaitForLock(file.descriptor, lock) : code;
}

bool CanWrite(const RecordFile& file) {
  return (::fcntl(file.descriptor, F_GETFL) & O_ACCMODE) != O_RDONLY;
}

}  // namespace

void SetLockWaitHook(LockWaitHook hook) { WaitHook = hook; }

Outcome<Lock> LockForReading(RecordFile& file) {
  if (Error error = CheckOpen(file)) return {{}, error};
  Outcome<Lock> locked;
  int code = SetLock(file, F_RDLCK);
  // A descriptor opened for reading only cannot cut off: its measure
  // stops short of a torn tail.
  if (code == 0 && CanWrite(file) && HasJournalToRemove(file)) {
    // No living append holds a journal while we share the lock, so this
    // one is left by a kill. Two scans must not both wait to upgrade
    // (nobody breaks such a deadlock): unlock, then lock exclusively.
    code = SetLock(file, F_UNLCK);
    if (code == 0) code = SetLock(file, F_WRLCK);
    if (code == 0) code = CutOffTornAppends(file, locked.value);
    if (code == 0) code = SetLock(file, F_RDLCK);  // downgrades in one step
  }
  locked.error = ErrorOf(code, file.name);
  return locked;
}

Outcome<Scan> MeasureForScan(RecordFile& file) {
  Outcome<Lock> locked = LockForReading(file);
  if (locked.error) return {{}, locked.error};
  Outcome<std::int64_t> size = SizeOf(file);
  // A descriptor that could not cut off a dead append or batch (opened
  // for reading only) stops short of its bytes.
  TornAppend torn;
  if (!size.error && !CanWrite(file) && FindWhatToCutOff(file, torn) == 0 && torn.cutTo >= 0) {
    size.value = std::min(size.value, torn.cutTo);
  }
  Error unlocked = Unlock(file);
  if (size.error) return {{}, size.error};
  if (unlocked) return {{}, unlocked};
  return {ScanOf(file, size.value), {}};
}

Outcome<Lock> LockForAppend(RecordFile& file) {
  if (Error error = CheckOpen(file)) return {{}, error};
  Outcome<Lock> locked;
  int code = SetLock(file, F_WRLCK);
  if (code == 0) code = CutOffTornAppends(file, locked.value);
  locked.error = ErrorOf(code, file.name);
  return locked;
}

Error Unlock(RecordFile& file) {
  if (Error error = CheckOpen(file)) return error;
  return ErrorOf(SetLock(file, F_UNLCK), file.name);
}

Outcome<Lock> RepairRecordFile(RecordFile& file) {
  Outcome<Lock> locked = LockForAppend(file);
  if (locked.error) return locked;
  locked.error = Unlock(file);
  return locked;
}

}  // namespace files
