#include "readercard-tool/cardfile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/io.h"
#include "files/ownership.h"
#include "readercard-tool/failure.h"

namespace cardfile {

namespace {

constexpr auto kRecordSize = static_cast<std::int64_t>(sizeof(ReaderRecord));

files::RecordFile Card;
std::string Path;
std::int32_t Whole = 0;
std::int64_t Size = 0;    // up to a torn append, if there is one
std::int64_t Torn = 0;    // the torn append's bytes past Size
files::Lock Locked;       // what the lock of this open cut off
files::TornAppend Found;  // what the last measure found at the journals
files::Batch OpenBatch;
// The scan of the whole records that NextReader and ReadReaderAt read.
files::Scan Reads;

// The cache lines that a command reads of every record: the three texts,
// the book count with the first book, and the next two books.
constexpr std::size_t kLinesRead[] = {
    offsetof(ReaderRecord, Name),           offsetof(ReaderRecord, BirthDate),
    offsetof(ReaderRecord, Phone),          offsetof(ReaderRecord, BookCount),
    offsetof(ReaderRecord, BookCount) + 64, offsetof(ReaderRecord, Books) + 256,
    offsetof(ReaderRecord, Books) + 512};

// A failed step ends the command: main tells the file and the cause.
void ThrowOnFailure(const files::Error& error) {
  if (error) throw failure::FileFailure{error.file, error.code};
}

template <typename Value>
Value ValueOrThrow(files::Outcome<Value>&& outcome) {
  ThrowOnFailure(outcome.error);
  return std::move(outcome.value);
}

void RefuseUnlessRegular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) throw failure::FileFailure{Path, failure::kNotRegularFile};
}

// Under a lock: the bytes of a torn append are left out of the measure,
// since the next exclusive lock cuts them back.
void MeasureCard() {
  Reads = {};
  struct stat status = ValueOrThrow(files::StatusOf(Card));
  RefuseUnlessRegular(status);
  Size = status.st_size;
  Found = ValueOrThrow(files::FindTornAppend(Card));
  Torn = Found.cutTo >= 0 ? Size - Found.cutTo : 0;
  Size -= Torn;
  Whole = static_cast<std::int32_t>(Size / kRecordSize);
  Reads = files::MappedScanOf(Card, Whole * kRecordSize, 0, kLinesRead);
}

bool (*IsWaitGivenUp)() = nullptr;

bool TellLockWait(files::LockWait stage) {
  if (stage == files::LockWait::kBegun) {
    failure::Say(Path +
                 ": картотеку занимает другое рабочее место или импорт; ждём (Ctrl-C - прервать)");
  }
  return IsWaitGivenUp != nullptr && IsWaitGivenUp();
}

// Before the open too: opening a FIFO for reading would wait for a writer.
void BindPath(const std::string& path) {
  files::SetLockWaitHook(TellLockWait);
  Path = path;
  Locked = {};
  struct stat status {};
  if (::stat(Path.c_str(), &status) == 0) RefuseUnlessRegular(status);
}

files::Error Opened(bool isForReadingOnly) {
  return files::OpenRecordFile(
      Card, Path, sizeof(ReaderRecord),
      isForReadingOnly ? files::Access::kReadOnly : files::Access::kReadWrite);
}

void LockAndMeasure(Access access) {
  Locked = ValueOrThrow(access == Access::kChange ? files::LockForAppend(Card)
                                                  : files::LockForReading(Card));
  MeasureCard();
  if (access == Access::kChange) return;
  ThrowOnFailure(files::Unlock(Card));
}

std::string BytesAfterWhole(const char* what, std::int64_t bytes) {
  return what + std::to_string(bytes) + " байт после целых записей (их " + std::to_string(Whole) +
         ")";
}

}  // namespace

void AskWhileWaiting(bool (*isGivenUp)()) { IsWaitGivenUp = isGivenUp; }

void OpenCard(const std::string& path, Access access) {
  BindPath(path);
  files::Error opened = Opened(access == Access::kLookOnly);
  // Read and write, so that the shared lock may cut off a torn append as
  // a desk's would; a file that may only be read is read all the same.
  int code = opened.code;
  bool isReadOnly = code == EACCES || code == EPERM || code == EROFS;
  if (access == Access::kRead && isReadOnly) opened = Opened(true);
  ThrowOnFailure(opened);
  LockAndMeasure(access);
}

void OpenCardToCut(const std::string& path) {
  BindPath(path);
  struct stat entry {};
  if (::lstat(Path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    throw failure::FileFailure{Path, failure::kNotTheFileItself};
  }
  ThrowOnFailure(Opened(false));
  // The name may have been changed since it was looked at: what was
  // opened must be what stands there now, under that name alone.
  struct stat opened = ValueOrThrow(files::StatusOf(Card));
  struct stat directory {};
  bool isItself = ::lstat(Path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
                  entry.st_dev == opened.st_dev && entry.st_ino == opened.st_ino;
  std::string folder = std::filesystem::path(Path).parent_path().string();
  if (isItself && opened.st_nlink != 1 &&
      ::stat(folder.empty() ? "." : folder.c_str(), &directory) == 0 &&
      ownership::IsSharedDirectory(directory)) {
    isItself = false;
  }
  if (!isItself) {
    CloseCard();
    throw failure::FileFailure{Path, failure::kNotTheFileItself};
  }
  LockAndMeasure(Access::kChange);
}

void OpenOrCreateCard(const std::string& path) {
  BindPath(path);
  ThrowOnFailure(files::OpenOrCreateRecordFile(Card, Path, sizeof(ReaderRecord)));
  LockAndMeasure(Access::kChange);
}

void CloseCard() {
  Reads = {};
  if (Card.descriptor < 0) return;
  ThrowOnFailure(files::CloseRecordFile(Card));
}

const std::string& CardPath() { return Path; }

struct stat CardStatus() {
  return ValueOrThrow(files::StatusOf(Card));
}

std::int32_t WholeRecords() { return Whole; }

std::int64_t TailBytes() { return Size - Whole * kRecordSize; }

std::string TailText() { return BytesAfterWhole("повреждённый хвост: ", TailBytes()); }

std::int64_t TornBytes() { return Torn; }

std::int64_t TornBytesCut() { return Locked.tornBytesCut; }

std::string TornText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченное добавление: ", bytes);
}

std::string JournalPath() { return files::JournalNameOf(Path.c_str()); }

const ReaderRecord* NextReader() {
  files::Outcome<const void*> next = files::NextRecord(Reads);
  ThrowOnFailure(next.error);
  return static_cast<const ReaderRecord*>(next.value);
}

namespace {

void ReadReaderPartAt(std::int32_t number, ReaderRecord& record, std::size_t bytes) {
  const void* stored = ValueOrThrow(files::RecordStartAt(Reads, number, bytes));
  if (stored == nullptr) throw failure::FileFailure{Path, io::kShortRead};
  std::memcpy(&record, stored, bytes);
}

}  // namespace

void ReadReaderAt(std::int32_t number, ReaderRecord& record) {
  ReadReaderPartAt(number, record, sizeof record);
}

void ReadReaderStartAt(std::int32_t number, ReaderRecord& record) {
  ReadReaderPartAt(number, record, offsetof(ReaderRecord, Books) + sizeof record.Books[0]);
}

std::string ReadTail() {
  return ValueOrThrow(files::ReadBytes(Card, static_cast<off_t>(Whole * kRecordSize),
                                       static_cast<std::size_t>(TailBytes())));
}

void CutTail() {
  ThrowOnFailure(files::TruncateTo(Card, Whole * kRecordSize));
  MeasureCard();
}

void ScanFrom(std::int32_t number) {
  Reads = {};  // one mapping at a time
  Reads = files::MappedScanOf(Card, Whole * kRecordSize, number, kLinesRead);
}

void BeginBatch() { OpenBatch = ValueOrThrow(files::BeginBatch(Card, Locked)); }

void AppendToBatch(const ReaderRecord* records, std::size_t count) {
  ThrowOnFailure(files::AppendToBatch(OpenBatch, records, count));
}

void CommitBatch() { ThrowOnFailure(files::CommitBatch(OpenBatch)); }

int TakeBackBatch() { return files::TakeBackBatch(OpenBatch).code; }

bool IsTornBatch() { return Locked.tornBytesCut != 0 ? Locked.isTornBatch : Found.isBatch; }

std::string TornBatchText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченный импорт: ", bytes);
}

std::string UnfinishedText(std::int64_t bytes) {
  return IsTornBatch() ? TornBatchText(bytes) : TornText(bytes);
}

const std::vector<std::string>& NonJournals() { return Found.nonJournals; }

namespace {

std::string UserNameOf(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd account {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) == 0 && found) {
    return account.pw_name;
  }
  return std::to_string(user);
}

// A directory goes only when it is empty.
bool IsNonEmptyDirectory(const std::string& name) {
  std::error_code unknown;
  return std::filesystem::is_directory(std::filesystem::symlink_status(name, unknown)) &&
         !std::filesystem::is_empty(name, unknown);
}

}  // namespace

std::string WhoMustRemove(const std::string& name) {
  struct stat entry {};
  struct stat directory {};
  std::string folder = std::filesystem::path(name).parent_path().string();
  if (::lstat(name.c_str(), &entry) != 0 ||
      ::stat(folder.empty() ? "." : folder.c_str(), &directory) != 0) {
    return {};  // gone, or not to be judged: repair tells what it meets
  }
  if (ownership::MayRemove(entry, directory, ::geteuid()) && !IsNonEmptyDirectory(name)) return {};
  return "его владелец " + UserNameOf(entry.st_uid) +
         "; убрать его может только владелец или владелец каталога (" +
         UserNameOf(directory.st_uid) + ")";
}

std::string TornJournalPath() { return Found.journal.empty() ? JournalPath() : Found.journal; }

std::string CutJournalPath() {
  return Locked.tornJournal.empty() ? JournalPath() : Locked.tornJournal;
}

}  // namespace cardfile
