// The locks of a record file, and the cut-back of a torn append that
// each lock begins with.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "files/file_steps.h"
#include "files/files.h"

namespace files {

namespace {

int SetLock(const RecordFile& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
  while (::fcntl(file.descriptor, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
