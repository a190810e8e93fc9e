// The journal of a record file's appends and batches, and the trust
// rules for what is found at a journal's name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/io.h"
#include "files/file_steps.h"
#include "files/files.h"
#include "files/hash.h"
#include "files/ownership.h"

namespace files {

namespace {

// The journal: the size before the append, the record, and a checksum of
// both, so that a journal cut short by a kill is told from a whole one. A
// batch journal holds the size before the batch and its own checksum,
// summed after a tag, and is shorter than any append journal.
constexpr std::size_t kJournalSizeField = sizeof(std::uint64_t);
constexpr std::size_t kJournalSumField = sizeof(std::uint64_t);
constexpr std::size_t kBatchJournalLength = kJournalSizeField + kJournalSumField;
constexpr std::string_view kBatchTag = "record batch";

std::size_t JournalLength(std::size_t recordSize) {
  return kJournalSizeField + recordSize + kJournalSumField;
}

std::uint64_t ChecksumOf(const char* bytes, std::size_t count, std::uint64_t sum = hash::kStart) {
  return hash::MixBytes(sum, {bytes, count});
}

std::uint64_t BatchChecksumOf(const char* sizeField) {
  return ChecksumOf(sizeField, kJournalSizeField, ChecksumOf(kBatchTag.data(), kBatchTag.size()));
}

off_t WholeRecordsEnd(const RecordFile& file, off_t size) {
  return size / static_cast<off_t>(file.recordSize) * static_cast<off_t>(file.recordSize);
}

// What lies at a journal's name: nothing, a journal that could be
// genuine (then open for reading), or anything else, which is never read
// as a journal and never waited for.
enum class Found { kNothing, kJournal, kNotJournal };

struct Candidate {
  std::string name;
  Found found = Found::kNothing;
  int descriptor = -1;
  off_t length = 0;
};

// Opened without following a link and without waiting for a FIFO's
// writer, then judged by what it is and who may have written it.
Candidate OpenCandidate(std::string name, const struct stat& card) {
  Candidate candidate{std::move(name)};
  int descriptor = OpenFile(candidate.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    candidate.found = errno == ENOENT ? Found::kNothing : Found::kNotJournal;
    return candidate;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !ownership::IsTrustedJournal(status, card)) {
    ::close(descriptor);
    candidate.found = Found::kNotJournal;
    return candidate;
  }
  candidate.found = Found::kJournal;
  candidate.descriptor = descriptor;
  candidate.length = status.st_size;
  return candidate;
}

void CloseCandidates(std::vector<Candidate>& candidates) {
  for (Candidate& candidate : candidates) {
    if (candidate.descriptor >= 0) ::close(candidate.descriptor);
    candidate.descriptor = -1;
  }
}

bool IsAllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A desk (one running readercard) whose journal's name is taken (by something another user put
// there, or by another desk's journal that it could only empty) writes
// its journal under a name of its own, "<name>.journal.<digits>", made
// new, so that a desk killed in such an append is cut off like any
// other.
void AddOwnJournals(const RecordFile& file, const struct stat& card,
                    std::vector<Candidate>& candidates) {
  DIR* directory = OpenDirectory(DirectoryOf(file.name).c_str());
  if (directory == nullptr) return;
  std::string prefix = PathPrefixOf(file.name);
  std::string own = JournalNameOf(file.name).substr(prefix.size()) + ".";
  while (const dirent* entry = ::readdir(directory)) {
    std::string_view entryName = entry->d_name;
    if (entryName.size() <= own.size() || entryName.substr(0, own.size()) != own) continue;
    if (!IsAllDigits(entryName.substr(own.size()))) continue;
    candidates.push_back(OpenCandidate(prefix + std::string(entryName), card));
  }
  ::closedir(directory);
}

// Every journal that may belong to the file: the one at its name, and
// those under desks' own names. A desk may have died in an append under
// its own name whenever something else stood at the journal's name, and
// that thing may be gone by now: they are always looked for.
int FindJournals(const RecordFile& file, std::vector<Candidate>& candidates) {
  struct stat card {};
  if (::fstat(file.descriptor, &card) != 0) return errno;
  candidates.push_back(OpenCandidate(JournalNameOf(file.name), card));
  AddOwnJournals(file, card, candidates);
  return 0;
}

// Made new, never through a link or into an existing file, with the card
// file's permission bits and no more: every desk that may write the card
// file may then read the journal to cut off, and empty it where it may
// not remove it; nobody else may write it.
int CreateJournalFile(const std::string& name, const struct stat& card, int& journal) {
  auto mode = static_cast<mode_t>(card.st_mode & 0666);
  journal = OpenFile(name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (journal < 0) return errno;
  struct stat status {};
  int code = ::fstat(journal, &status) != 0 ? errno : 0;
  // Made in another group (a setgid directory): the card file's group, or
  // none that may write it.
  if (code == 0 && status.st_gid != card.st_gid &&
      ::fchown(journal, static_cast<uid_t>(-1), card.st_gid) != 0) {
    mode &= static_cast<mode_t>(~S_IWGRP);
  }
  if (code == 0 && ::fchmod(journal, mode) != 0) code = errno;
  if (code != 0) {
    ::close(journal);
    ::unlink(name.c_str());
  }
  return code;
}

bool IsDirectoryReadable(const RecordFile& file) {
  DIR* directory = OpenDirectory(DirectoryOf(file.name).c_str());
  if (directory == nullptr) return false;
  ::closedir(directory);
  return true;
}

std::string OwnJournalNameOf(const RecordFile& file, int attempt) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long digits = static_cast<long long>(::getpid()) * 1000000 + now.tv_nsec % 1000000 + attempt;
  return JournalNameOf(file.name) + "." + std::to_string(digits);
}

// Written and on disk, with its name, before the data file is touched;
// `name` is the name it was made under.
int WriteJournal(RecordFile& file, const Lock& lock, std::string_view bytes, std::string& name) {
  if (lock.isJournalStuck) return EACCES;
  struct stat card {};
  if (::fstat(file.descriptor, &card) != 0) return errno;
  name = JournalNameOf(file.name);
  int journal = -1;
  int code = CreateJournalFile(name, card, journal);
  // A journal under the desk's own name is found only by reading the
  // directory: where it may not be read, none is made.
  if (code == EEXIST && !IsDirectoryReadable(file)) code = EACCES;
  for (int attempt = 0; code == EEXIST && attempt < 100; ++attempt) {
    name = OwnJournalNameOf(file, attempt);
    code = CreateJournalFile(name, card, journal);
  }
  if (code != 0) return code;
  code = io::WriteAll(journal, bytes);
  if (code == 0 && ::fdatasync(journal) != 0) code = errno;
  if (::close(journal) != 0 && code == 0) code = errno;
  if (code == 0) code = SyncDirectory(name);
  if (code != 0) ::unlink(name.c_str());
  return code;
}

// Removes a journal; where its name may not be removed (another desk's
// journal in a shared sticky directory) empties it, since an empty journal
// names nothing. `isDurable`: on disk before it returns, for a journal
// whose coming back would cut records away.
int RemoveJournal(const std::string& name, bool isDurable) {
  if (::unlink(name.c_str()) == 0) return isDurable ? SyncDirectory(name) : 0;
  if (errno == ENOENT) return 0;
  int code = errno;
  int journal = OpenFile(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (journal < 0) return code;
  struct stat status {};
  if (::fstat(journal, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(journal, 0) == 0 &&
      (!isDurable || ::fdatasync(journal) == 0)) {
    code = 0;
  }
  ::close(journal);
  return code;
}

// A desk whose user may write the card file but not its directory (or a
// read-only mount) cannot make the journal at all. Refusing every
// registration there would be worse than the unjournaled append that such
// desks always had; a full disk or an I/O error still stops before the
// data file is touched. A journal left there that we could neither remove
// nor empty would cut the unjournaled record away at the next lock, so
// then nothing is appended.
bool IsJournalRefused(const Lock& lock, int code) {
  return (code == EACCES || code == EPERM || code == EROFS) && !lock.isJournalStuck;
}

std::uint64_t SizeFieldOf(const char* bytes) {
  std::uint64_t size = 0;
  std::memcpy(&size, bytes, kJournalSizeField);
  return size;
}

std::uint64_t SumFieldOf(const char* bytes) {
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes, kJournalSumField);
  return sum;
}

// An append is torn when the file grew past the size before it but does
// not end in the journal's whole record; a batch, when the file grew past
// the size before it at all. A file shorter than that size, or longer
// than the whole record, was changed by someone else and is left as it
// is. Writes nothing.
int JudgeWholeJournal(const RecordFile& file, const std::string& bytes, JournalVerdict& torn) {
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) return errno;
  torn.size = status.st_size;
  auto sizeBefore = static_cast<off_t>(SizeFieldOf(bytes.data()));
  if (torn.isBatch) {
    if (status.st_size > sizeBefore) torn.cutTo = sizeBefore;
    return 0;
  }
  auto wholeSize = sizeBefore + static_cast<off_t>(file.recordSize);
  bool isTorn = status.st_size > sizeBefore && status.st_size < wholeSize;
  if (status.st_size == wholeSize) {
    std::string stored(file.recordSize, '\0');
    std::size_t taken = 0;
    if (int failed =
            io::ReadFully(file.descriptor, stored.data(), stored.size(), sizeBefore, taken)) {
      return failed;
    }
    isTorn = std::memcmp(stored.data(), bytes.data() + kJournalSizeField, file.recordSize) != 0;
  }
  if (isTorn) torn.cutTo = sizeBefore;
  return 0;
}

// Tells a whole append journal or batch journal from one cut short (then
// the data file is untouched: it is written only once its journal is on
// disk).
bool IsWholeJournal(const RecordFile& file, const std::string& bytes, std::size_t length,
                    bool& isBatch) {
  isBatch = length == kBatchJournalLength;
  if (isBatch) return SumFieldOf(bytes.data() + kJournalSizeField) == BatchChecksumOf(bytes.data());
  if (length != JournalLength(file.recordSize)) return false;
  std::size_t summed = kJournalSizeField + file.recordSize;
  return SumFieldOf(bytes.data() + summed) == ChecksumOf(bytes.data(), summed);
}

// Reads a trusted journal whole: `torn` says what it names. Writes nothing.
int JudgeJournal(const RecordFile& file, const Candidate& journal, JournalVerdict& torn) {
  torn = {};
  if (journal.found != Found::kJournal) return 0;
  torn.hasJournal = true;
  std::string bytes(JournalLength(file.recordSize) + 1, '\0');  // one more tells a longer file
  std::size_t length = 0;
  if (int code = io::ReadFully(journal.descriptor, bytes.data(), bytes.size(), 0, length))
    return code;
  torn.isWhole = IsWholeJournal(file, bytes, length, torn.isBatch);
  if (!torn.isWhole) return 0;
  return JudgeWholeJournal(file, bytes, torn);
}

// Under the exclusive lock: cuts off what the journal names, then
// removes the journal. One that could not be removed while it still names
// a size keeps every append away (it would cut it back).
int CutOffOne(RecordFile& file, const Candidate& journal, Lock& lock) {
  JournalVerdict torn;
  if (int code = JudgeJournal(file, journal, torn)) return code;
  if (!torn.hasJournal) return 0;
  if (torn.cutTo >= 0) {
    if (::ftruncate(file.descriptor, torn.cutTo) != 0 || ::fdatasync(file.descriptor) != 0) {
      return errno;  // the journal stays for the next try
    }
    lock.tornBytesCut += torn.size - torn.cutTo;
    lock.isTornBatch = torn.isBatch;
    lock.tornJournal = journal.name;
  }
  if (RemoveJournal(journal.name, torn.cutTo >= 0 || torn.isBatch) != 0 && torn.isWhole) {
    lock.isJournalStuck = true;
  }
  return 0;
}

}  // namespace

int CutOffTornAppends(RecordFile& file, Lock& lock) {
  std::vector<Candidate> journals;
  int code = FindJournals(file, journals);
  for (const Candidate& journal : journals) {
    if (code == 0) code = CutOffOne(file, journal, lock);
  }
  CloseCandidates(journals);
  return code;
}

bool HasJournalToRemove(const RecordFile& file) {
  std::vector<Candidate> journals;
  FindJournals(file, journals);
  bool isFound = std::any_of(journals.begin(), journals.end(), [](const Candidate& journal) {
    return journal.found == Found::kJournal && journal.length > 0;
  });
  CloseCandidates(journals);
  return isFound;
}

int FindWhatToCutOff(const RecordFile& file, TornAppend& found) {
  found = {};
  std::vector<Candidate> journals;
  int code = FindJournals(file, journals);
  for (const Candidate& journal : journals) {
    if (journal.found == Found::kNotJournal) found.nonJournals.push_back(journal.name);
    JournalVerdict torn;
    if (code == 0) code = JudgeJournal(file, journal, torn);
    if (code == 0 && torn.cutTo >= 0 && found.cutTo < 0) {
      found.cutTo = torn.cutTo;
      found.isBatch = torn.isBatch;
      found.journal = journal.name;
    }
  }
  CloseCandidates(journals);
  return code;
}

Outcome<std::int32_t> AppendRecord(RecordFile& file, const Lock& lock, const void* record) {
  Outcome<std::int64_t> size = SizeOf(file);
  if (size.error) return {0, size.error};
  // After the last whole record, as the size in records says.
  off_t offset = WholeRecordsEnd(file, static_cast<off_t>(size.value));
  auto number = static_cast<std::int32_t>(offset / static_cast<off_t>(file.recordSize));
  std::string journal;
  int journaled =
      WriteJournal(file, lock, JournalBytesOf(file.recordSize, offset, record), journal);
  bool isJournaled = journaled == 0;
  if (!isJournaled && !IsJournalRefused(lock, journaled)) {
    return {0, {journaled, JournalNameOf(file.name)}};
  }
  bool isTakenBack = true;
  if (int code = PutRecord(file, record, offset, static_cast<off_t>(size.value), isTakenBack)) {
    if (isJournaled && isTakenBack)
      RemoveJournal(journal, false);  // else the next lock cuts it back
    return {0, {code, file.name}};
  }
  if (::fdatasync(file.descriptor) != 0) return {0, {errno, file.name}};
  // The journal goes only once the record is on disk.
  if (isJournaled) RemoveJournal(journal, false);
  SyncNewFileEntry(file);
  return {number, {}};
}

Batch::Batch(Batch&& other) noexcept
    : file(other.file),
      journal(std::move(other.journal)),
      start(other.start),
      end(other.end),
      unstarted(other.unstarted) {
  other.file = nullptr;
}

Batch& Batch::operator=(Batch&& other) noexcept {
  if (this == &other) return *this;
  TakeBackBatch(*this);
  file = other.file;
  journal = std::move(other.journal);
  start = other.start;
  end = other.end;
  unstarted = other.unstarted;
  other.file = nullptr;
  return *this;
}

// A way out that left the batch open: a failure there has nowhere to be
// told, and the journal stays for the next lock to cut off.
Batch::~Batch() { TakeBackBatch(*this); }

Outcome<Batch> BeginBatch(RecordFile& file, const Lock& lock) {
  Outcome<std::int64_t> size = SizeOf(file);
  if (size.error) return {{}, size.error};
  Outcome<Batch> begun;
  off_t start = WholeRecordsEnd(file, static_cast<off_t>(size.value));
  std::string journal;
  if (int code = WriteJournal(file, lock, BatchJournalBytesOf(start), journal)) {
    return {{}, {code, JournalNameOf(file.name)}};
  }
  begun.value.file = &file;
  begun.value.journal = std::move(journal);
  begun.value.start = start;
  begun.value.end = start;
  begun.value.unstarted = start;
  return begun;
}

namespace {

constexpr std::int64_t kWriteBackStep = 8 << 20;

// Only a hint to the kernel: the commit's fdatasync is what makes the
// batch durable, so a refusal here (a file system without it) changes
// nothing.
void StartWriteBack(Batch& batch) {
  std::int64_t length = batch.end - batch.unstarted;
  if (length < kWriteBackStep) return;
#ifdef __linux__
  ::sync_file_range(batch.file->descriptor, static_cast<off_t>(batch.unstarted),
                    static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#endif
  batch.unstarted = batch.end;
}

}  // namespace

Error AppendToBatch(Batch& batch, const void* records, std::size_t count) {
  if (batch.file == nullptr) return {EINVAL, {}};
  RecordFile& file = *batch.file;
  std::string_view bytes(static_cast<const char*>(records), count * file.recordSize);
  if (int code = io::WriteAllAt(file.descriptor, bytes, static_cast<off_t>(batch.end))) {
    return {code, file.name};
  }
  batch.end += static_cast<std::int64_t>(bytes.size());
  StartWriteBack(batch);
  return {};
}

Error CommitBatch(Batch& batch) {
  if (batch.file == nullptr) return {EINVAL, {}};
  RecordFile& file = *batch.file;
  if (::fdatasync(file.descriptor) != 0) {
    Error error{errno, file.name};
    TakeBackBatch(batch);  // the failure answered is the commit's own
    return error;
  }
  if (int code = RemoveJournal(batch.journal, true)) {
    Error error{code, batch.journal};
    TakeBackBatch(batch);
    return error;
  }
  batch.file = nullptr;
  SyncNewFileEntry(file);
  return {};
}

Error TakeBackBatch(Batch& batch) {
  if (batch.file == nullptr || batch.file->descriptor < 0) return {};
  RecordFile& file = *batch.file;
  if (::ftruncate(file.descriptor, static_cast<off_t>(batch.start)) != 0 ||
      ::fdatasync(file.descriptor) != 0) {
    return {errno, file.name};
  }
  batch.file = nullptr;
  return ErrorOf(RemoveJournal(batch.journal, true), batch.journal);
}

Error RemoveNonJournal(const std::string& name) {
  if (::unlink(name.c_str()) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return {errno, name};
  return ErrorOf(::rmdir(name.c_str()) == 0 ? 0 : errno, name);
}

Outcome<TornAppend> FindTornAppend(const RecordFile& file) {
  if (Error error = CheckOpen(file)) return {{}, error};
  Outcome<TornAppend> found;
  if (int code = FindWhatToCutOff(file, found.value)) return {{}, {code, file.name}};
  return found;
}

std::string JournalNameOf(std::string_view name) { return std::string(name) + ".journal"; }

std::string JournalBytesOf(std::size_t recordSize, std::int64_t sizeBefore, const void* record) {
  std::string bytes(JournalLength(recordSize), '\0');
  auto size = static_cast<std::uint64_t>(sizeBefore);
  std::memcpy(bytes.data(), &size, kJournalSizeField);
  std::memcpy(bytes.data() + kJournalSizeField, record, recordSize);
  std::uint64_t sum = ChecksumOf(bytes.data(), kJournalSizeField + recordSize);
  std::memcpy(bytes.data() + kJournalSizeField + recordSize, &sum, kJournalSumField);
  return bytes;
}

std::string BatchJournalBytesOf(std::int64_t sizeBefore) {
  std::string bytes(kBatchJournalLength, '\0');
  auto size = static_cast<std::uint64_t>(sizeBefore);
  std::memcpy(bytes.data(), &size, kJournalSizeField);
  std::uint64_t sum = BatchChecksumOf(bytes.data());
  std::memcpy(bytes.data() + kJournalSizeField, &sum, kJournalSumField);
  return bytes;
}

}  // namespace files
