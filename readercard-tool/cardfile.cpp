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
std::int64_t Size = 0;      // up to a torn append, if there is one
std::int64_t Torn = 0;      // the torn append's bytes past Size
std::int32_t Appended = 0;  // records appended since the file was measured

// The files steps keep their first error code while the failure test is
// suspended, as it is for the whole run of the tool.
void ThrowOnFailure() {
  if (int code = runtime::TakeErrorCode()) throw failure::FileFailure{Path, code};
}

void ThrowErrno() { throw failure::FileFailure{Path, errno}; }

void RefuseUnlessRegular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) throw failure::FileFailure{Path, failure::kNotRegularFile};
}

// Under a lock: the bytes of a torn append are left out of the measure,
// since the next exclusive lock cuts them back.
void MeasureCard() {
  struct stat status {};
  if (::fstat(Card.descriptor, &status) != 0) ThrowErrno();
  RefuseUnlessRegular(status);
  Size = status.st_size;
  std::int64_t kept = files::FindTornAppend(Card);
  ThrowOnFailure();
  Torn = kept >= 0 ? Size - kept : 0;
  Size -= Torn;
  Whole = static_cast<std::int32_t>(Size / kRecordSize);
  Appended = 0;
}

// Before the open too: opening a FIFO for reading would wait for a writer.
void BindPath(const std::string& path) {
  runtime::SuspendFailureTest();
  Path = path;
  struct stat status {};
  if (::stat(Path.c_str(), &status) == 0) RefuseUnlessRegular(status);
}

int OpenedCode(bool isForReadingOnly) {
  if (isForReadingOnly) {
    files::OpenRecordFileForReading(Card, Path.c_str(), sizeof(ReaderRecord));
  } else {
    files::OpenRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
  }
  return runtime::TakeErrorCode();
}

void LockAndMeasure(Access access) {
  if (access == Access::kChange) {
    files::LockForAppend(Card);
  } else {
    files::LockForReading(Card);
  }
  ThrowOnFailure();
  MeasureCard();
  if (access == Access::kChange) return;
  files::Unlock(Card);
  ThrowOnFailure();
}

std::string BytesAfterWhole(const char* what, std::int64_t bytes) {
  return what + std::to_string(bytes) + " байт после целых записей (их " + std::to_string(Whole) +
         ")";
}

}  // namespace

void OpenCard(const std::string& path, Access access) {
  BindPath(path);
  int code = OpenedCode(access == Access::kLookOnly);
  // Read and write, so that the shared lock may cut back a torn append as
  // a desk's would; a file that may only be read is read all the same.
  bool isReadOnly = code == EACCES || code == EPERM || code == EROFS;
  if (access == Access::kRead && isReadOnly) code = OpenedCode(true);
  if (code != 0) throw failure::FileFailure{Path, code};
  LockAndMeasure(access);
}

void OpenOrCreateCard(const std::string& path) {
  BindPath(path);
  files::OpenOrCreateRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
  ThrowOnFailure();
  LockAndMeasure(Access::kChange);
}

void CloseCard() {
  if (Card.descriptor < 0) return;
  files::CloseRecordFile(Card);
  ThrowOnFailure();
}

const std::string& CardPath() { return Path; }

std::int32_t WholeRecords() { return Whole; }

std::int64_t TailBytes() { return Size - Whole * kRecordSize; }

std::string TailText() { return BytesAfterWhole("повреждённый хвост: ", TailBytes()); }

std::int64_t TornBytes() { return Torn; }

std::int64_t TornBytesCut() { return Card.tornBytesCut; }

std::string TornText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченное добавление: ", bytes);
}

std::string JournalPath() { return files::JournalNameOf(Path.c_str()); }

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
  std::size_t taken = 0;
  int code = files::ReadFully(Card.descriptor, tail.data(), tail.size(),
                              static_cast<off_t>(Whole * kRecordSize), taken);
  if (code == 0 && taken < tail.size()) code = runtime::kShortRead;
  if (code != 0) throw failure::FileFailure{Path, code};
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

bool IsTornBatch() { return Card.isTornBatch; }

std::string TornBatchText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченный импорт: ", bytes);
}

}  // namespace cardfile
