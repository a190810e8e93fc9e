// The locks of a record file, and the cut-back of a torn append that
// each lock begins with.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "console/file_steps.h"
#include "console/files.h"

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

// The lock tried again and again until it comes, or the hook gives up.
int WaitForLock(int descriptor, struct flock& lock) {
  long waitedMs = 0;
  long pauseMs = 1;
  bool isTold = false;
  int code = EAGAIN;
  while (code == EAGAIN) {
    timespec pause{0, pauseMs * 1000 * 1000};
    ::nanosleep(&pause, nullptr);  // a signal only shortens it
    waitedMs += pauseMs;
    pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
    code = TryLock(descriptor, lock);
    if (code != EAGAIN) break;
    if (!isTold && waitedMs >= kToldAfterMs) {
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

// Another process may have appended meanwhile: what was read and measured
// before the lock counts no longer.
void ForgetWhatWasRead(RecordFile& file) {
  file.windowLength = 0;
  file.tornBytesCut = 0;
  file.isTornBatch = false;
  file.isJournalStuck = false;
  file.scanLimit = -1;
}

}  // namespace

void SetLockWaitHook(LockWaitHook hook) { WaitHook = hook; }

void LockForReading(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  ForgetWhatWasRead(file);
  int code = SetLock(file, F_RDLCK);
  // A descriptor opened for reading only cannot cut back: its measure
  // stops short of a torn tail.
  bool canWrite = CanWrite(file);
  if (code == 0 && canWrite && HasJournalToLetGo(file)) {
    // No living append holds a journal while we share the lock, so this
    // one is left by a kill. Two scans must not both wait to upgrade
    // (nobody breaks such a deadlock): let go, then lock exclusively.
    code = SetLock(file, F_UNLCK);
    if (code == 0) code = SetLock(file, F_WRLCK);
    if (code == 0) code = CutBackTornAppend(file);
    if (code == 0) code = SetLock(file, F_RDLCK);  // downgrades in one step
  }
  ReportFailure(code, where);
}

void MeasureForScan(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  LockForReading(file, where);
  off_t size = 0;
  bool isMeasured = FileSize(file, size, where);
  // A descriptor that could not cut back a dead append or batch (opened
  // for reading only) stops short of its bytes.
  TornAppend torn;
  if (isMeasured && !CanWrite(file) && FindCutBack(file, torn, nullptr) == 0 && torn.cutTo >= 0) {
    size = std::min(size, torn.cutTo);
  }
  Unlock(file, where);
  if (isMeasured) file.scanLimit = size;
}

void LockForAppend(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  ForgetWhatWasRead(file);
  int code = SetLock(file, F_WRLCK);
  if (code == 0) code = CutBackTornAppend(file);
  file.position = 0;
  ReportFailure(code, where);
}

void Unlock(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  ReportFailure(SetLock(file, F_UNLCK), where);
}

void RepairRecordFile(RecordFile& file, Place where) {
  LockForAppend(file, where);
  Unlock(file, where);
}

}  // namespace files
