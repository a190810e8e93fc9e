#include "readercard-tool/cardfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "readercard-tool/failure.h"

namespace cardfile {

namespace {

constexpr auto kRecordSize = static_cast<std::int64_t>(sizeof(ReaderRecord));

files::RecordFile Card;
std::string Path;
std::int32_t Whole = 0;
std::int64_t Size = 0;
std::int32_t Appended = 0;  // records appended since the file was measured

// The files steps keep their first error code while the failure test is
// suspended, as it is for the whole run of the tool.
void ThrowOnFailure() {
  if (int code = runtime::TakeErrorCode()) throw failure::FileFailure{Path, code};
}

void ThrowErrno() { throw failure::FileFailure{Path, errno}; }

void MeasureCard() {
  struct stat status {};
  if (::fstat(Card.descriptor, &status) != 0) ThrowErrno();
  Size = status.st_size;
  Whole = files::SizeInRecords(Card);
  Appended = 0;
  ThrowOnFailure();
}

void BindPath(const std::string& path) {
  runtime::SuspendFailureTest();
  Path = path;
}

// Measured only under the lock: no desk appends while the tool works.
void LockAndMeasure(Lock lock) {
  if (lock == Lock::kShared) {
    files::LockForReading(Card);
  } else {
    files::LockForAppend(Card);
  }
  ThrowOnFailure();
  MeasureCard();
}

}  // namespace

void OpenCard(const std::string& path, Lock lock) {
  BindPath(path);
  files::OpenRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
  int code = runtime::TakeErrorCode();
  // Read and write, so that the shared lock may cut back a torn append as
  // a desk's would; a file that may only be read is read all the same.
  bool isReadOnly = code == EACCES || code == EPERM || code == EROFS;
  if (lock == Lock::kShared && isReadOnly) {
    files::OpenRecordFileForReading(Card, Path.c_str(), sizeof(ReaderRecord));
    code = runtime::TakeErrorCode();
  }
  if (code != 0) throw failure::FileFailure{Path, code};
  LockAndMeasure(lock);
}

void OpenOrCreateCard(const std::string& path) {
  BindPath(path);
  files::OpenRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
  int code = runtime::TakeErrorCode();
  if (code == ENOENT) {
    files::CreateRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
    code = runtime::TakeErrorCode();
  }
  if (code == EEXIST) {  // a desk created it meanwhile
    files::OpenRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
    code = runtime::TakeErrorCode();
  }
  if (code != 0) throw failure::FileFailure{Path, code};
  LockAndMeasure(Lock::kExclusive);
}

void CloseCard() {
  if (Card.descriptor < 0) return;
  files::CloseRecordFile(Card);
  ThrowOnFailure();
}

const std::string& CardPath() { return Path; }

std::int32_t WholeRecords() { return Whole; }

std::int64_t TailBytes() { return Size - Whole * kRecordSize; }

std::string TailText() {
  return "повреждённый хвост: " + std::to_string(TailBytes()) +
         " байт после целых записей (их " + std::to_string(Whole) + ")";
}

const ReaderRecord* NextReader() {
  if (Card.position >= Whole) return nullptr;
  const void* stored = files::ReadRecordInPlace(Card);
  ThrowOnFailure();
  return static_cast<const ReaderRecord*>(stored);
}

void ReadReaderAt(std::int32_t number, ReaderRecord& record) {
  files::SeekRecord(Card, number);
  files::ReadRecord(Card, &record);
  ThrowOnFailure();
}

std::string ReadTail() {
  std::string tail(static_cast<std::size_t>(TailBytes()), '\0');
  std::size_t done = 0;
  while (done < tail.size()) {
    ssize_t count = ::pread(Card.descriptor, tail.data() + done, tail.size() - done,
                            static_cast<off_t>(Whole * kRecordSize) + static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ThrowErrno();
    if (count == 0) throw failure::FileFailure{Path, runtime::kShortRead};
    done += static_cast<std::size_t>(count);
  }
  return tail;
}

void CutTail() {
  if (::ftruncate(Card.descriptor, static_cast<off_t>(Whole * kRecordSize)) != 0) ThrowErrno();
  if (::fsync(Card.descriptor) != 0) ThrowErrno();
  MeasureCard();
}

void AppendReader(const ReaderRecord& record) {
  files::AppendRecord(Card, &record);
  ThrowOnFailure();
  ++Appended;
}

void TakeBackAppended() {
  if (Appended == 0) return;
  Appended = 0;
  CutTail();
}

}  // namespace cardfile
