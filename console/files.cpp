#include "console/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <csignal>
#include <ctime>
#include <vector>

#include "console/ownership.h"
#include "console/terminal.h"

namespace files {

namespace {

using runtime::ReportFailure;

// The report being written, for the ways out that end the program in
// the middle of it.
TextFile* volatile OpenText = nullptr;

int FlushTextFile(TextFile& file) {
  int code = runtime::WriteAll(file.descriptor, {file.buffer.data(), file.buffered});
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (code == 0) file.flushedBytes += static_cast<std::int64_t>(file.buffered);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.buffered = 0;
  return code;
}

off_t ByteOffset(const RecordFile& file, std::int32_t record) {
  return static_cast<off_t>(record) * static_cast<off_t>(file.recordSize);
}

bool IsOpen(const RecordFile& file, Place where) {
  if (file.descriptor >= 0) return true;
  ReportFailure(runtime::kNotOpen, where);
  return false;
}

bool FileSize(const RecordFile& file, off_t& size, Place where) {
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) {
    ReportFailure(errno, where);
    return false;
  }
  size = status.st_size;
  return true;
}

std::string DirectoryOf(const char* name) {
  std::string_view path = name;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

int SetLock(const RecordFile& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
  while (::fcntl(file.descriptor, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The journal: the size before the append, the record, and a checksum of
// both, so that a journal cut short by a kill is told from a whole one. A
// batch journal holds the size before the batch and its own checksum,
// summed after a tag, and is shorter than any append journal.
constexpr std::size_t kJournalSizeField = sizeof(std::uint64_t);
constexpr std::size_t kJournalSumField = sizeof(std::uint64_t);
constexpr std::size_t kBatchJournalLength = kJournalSizeField + kJournalSumField;
constexpr std::string_view kBatchTag = "record batch";

std::size_t JournalLength(const RecordFile& file) {
  return kJournalSizeField + file.recordSize + kJournalSumField;
}

std::uint64_t ChecksumOf(const char* bytes, std::size_t count,
                         std::uint64_t sum = 14695981039346656037u) {  // FNV-1a
  for (std::size_t i = 0; i < count; ++i) {
    sum ^= static_cast<unsigned char>(bytes[i]);
    sum *= 1099511628211u;
  }
  return sum;
}

std::uint64_t BatchChecksumOf(const char* sizeField) {
  return ChecksumOf(sizeField, kJournalSizeField, ChecksumOf(kBatchTag.data(), kBatchTag.size()));
}

off_t WholeRecordsEnd(const RecordFile& file, off_t size) {
  return size / static_cast<off_t>(file.recordSize) * static_cast<off_t>(file.recordSize);
}

// Puts a change of the directory's entries on disk. A directory that may
// be written but not read (mode 0300) cannot be opened for the sync at
// all, and some file systems sync no directory; there the entry is left
// to the file system's own order.
int SyncDirectory(const char* name) {
  int directory = ::open(DirectoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno == EACCES ? 0 : errno;
  int code = ::fsync(directory) != 0 && errno != EINVAL ? errno : 0;
  ::close(directory);
  return code;
}

// What lies at a journal's name: nothing, a journal that could be
// genuine (then open for reading), or anything else, which is never read
// as a journal and never waited for.
enum class Found { kNothing, kJournal, kOdd };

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
  int descriptor = ::open(candidate.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    candidate.found = errno == ENOENT ? Found::kNothing : Found::kOdd;
    return candidate;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !ownership::IsTrustedJournal(status, card)) {
    ::close(descriptor);
    candidate.found = Found::kOdd;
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

std::string PathPrefixOf(const char* name) {
  std::string_view path = name;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

bool IsAllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A desk whose journal's name is taken (by something another user put
// there, or by another desk's journal that it could only empty) writes
// its journal under a name of its own, "<name>.journal.<digits>", made
// new, so that a desk killed in such an append is cut back like any
// other.
void AddOwnJournals(const RecordFile& file, const struct stat& card,
                    std::vector<Candidate>& candidates) {
  DIR* directory = ::opendir(DirectoryOf(file.name).c_str());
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
// file may then read the journal to cut back, and empty it where it may
// not remove it; nobody else may write it.
int CreateJournalFile(const std::string& name, const struct stat& card, int& journal) {
  auto mode = static_cast<mode_t>(card.st_mode & 0666);
  journal = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   mode);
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
  DIR* directory = ::opendir(DirectoryOf(file.name).c_str());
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

// Written and on disk, with its name, before the data file is touched.
int WriteJournal(RecordFile& file, std::string_view bytes) {
  if (file.isJournalStuck) return EACCES;
  struct stat card {};
  if (::fstat(file.descriptor, &card) != 0) return errno;
  std::string name = JournalNameOf(file.name);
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
  code = runtime::WriteAll(journal, bytes);
  if (code == 0 && ::fdatasync(journal) != 0) code = errno;
  if (::close(journal) != 0 && code == 0) code = errno;
  if (code == 0) code = SyncDirectory(name.c_str());
  if (code != 0) ::unlink(name.c_str());
  if (code == 0) file.journalName = name;
  return code;
}

// Removes a journal; where its name may not be removed (another desk's
// journal in a shared sticky directory) empties it, since an empty journal
// names nothing. `isDurable`: on disk before it returns, for a journal
// whose coming back would cut records away.
int LetJournalGo(const std::string& name, bool isDurable) {
  if (::unlink(name.c_str()) == 0) return isDurable ? SyncDirectory(name.c_str()) : 0;
  if (errno == ENOENT) return 0;
  int code = errno;
  int journal = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
bool IsJournalRefused(const RecordFile& file, int code) {
  return (code == EACCES || code == EPERM || code == EROFS) && !file.isJournalStuck;
}

// A journal left by a process that died during its append or batch, as
// found under either lock: whether there is one (to be removed), whether
// it is a batch's, the file's size, and the size to cut the file back to,
// or -1.
struct TornAppend {
  bool hasJournal = false;
  bool isBatch = false;
  bool isWhole = false;
  off_t size = 0;
  off_t cutTo = -1;
};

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
int JudgeWholeJournal(const RecordFile& file, const std::string& bytes, TornAppend& torn) {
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
    if (int failed = ReadFully(file.descriptor, stored.data(), stored.size(), sizeBefore, taken)) {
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
  if (length != JournalLength(file)) return false;
  std::size_t summed = kJournalSizeField + file.recordSize;
  return SumFieldOf(bytes.data() + summed) == ChecksumOf(bytes.data(), summed);
}

// Reads a trusted journal whole: `torn` says what it names. Writes nothing.
int JudgeJournal(const RecordFile& file, const Candidate& journal, TornAppend& torn) {
  torn = {};
  if (journal.found != Found::kJournal) return 0;
  torn.hasJournal = true;
  std::string bytes(JournalLength(file) + 1, '\0');  // one more tells a longer file
  std::size_t length = 0;
  if (int code = ReadFully(journal.descriptor, bytes.data(), bytes.size(), 0, length)) return code;
  torn.isWhole = IsWholeJournal(file, bytes, length, torn.isBatch);
  if (!torn.isWhole) return 0;
  return JudgeWholeJournal(file, bytes, torn);
}

// Under the exclusive lock: cuts back what the journal names, then lets
// the journal go. One that could not be let go while it still names a
// size keeps every append away (it would cut it back).
int CutBackOne(RecordFile& file, const Candidate& journal) {
  TornAppend torn;
  if (int code = JudgeJournal(file, journal, torn)) return code;
  if (!torn.hasJournal) return 0;
  if (torn.cutTo >= 0) {
    file.windowLength = 0;
    if (::ftruncate(file.descriptor, torn.cutTo) != 0 || ::fdatasync(file.descriptor) != 0) {
      return errno;  // the journal stays for the next try
    }
    file.tornBytesCut += torn.size - torn.cutTo;
    file.isTornBatch = torn.isBatch;
  }
  if (LetJournalGo(journal.name, torn.cutTo >= 0 || torn.isBatch) != 0 && torn.isWhole) {
    file.isJournalStuck = true;
  }
  return 0;
}

int CutBackTornAppend(RecordFile& file) {
  std::vector<Candidate> journals;
  int code = FindJournals(file, journals);
  for (const Candidate& journal : journals) {
    if (code == 0) code = CutBackOne(file, journal);
  }
  CloseCandidates(journals);
  return code;
}

// Whether a lock that shares the file finds a journal to cut back or let go.
bool HasJournalToLetGo(const RecordFile& file) {
  std::vector<Candidate> journals;
  FindJournals(file, journals);
  bool isFound = std::any_of(journals.begin(), journals.end(), [](const Candidate& journal) {
    return journal.found == Found::kJournal && journal.length > 0;
  });
  CloseCandidates(journals);
  return isFound;
}

// Writing nothing: the size the first journal that names a cut-back cuts
// the file to, or -1; the odd objects met at journals' names too.
int FindCutBack(RecordFile& file, TornAppend& found, std::vector<std::string>* odd) {
  found = {};
  file.tornJournal.clear();
  std::vector<Candidate> journals;
  int code = FindJournals(file, journals);
  for (const Candidate& journal : journals) {
    if (journal.found == Found::kOdd && odd != nullptr) odd->push_back(journal.name);
    TornAppend torn;
    if (code == 0) code = JudgeJournal(file, journal, torn);
    if (code == 0 && torn.cutTo >= 0 && found.cutTo < 0) {
      found = torn;
      file.tornJournal = journal.name;
    }
  }
  CloseCandidates(journals);
  return code;
}

// Writes all of `bytes` at `offset`, resuming after interruptions and
// partial writes.
int WriteFullyAt(int descriptor, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(descriptor, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return runtime::kShortWrite;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

// Writes the record at `offset` in one call. A torn record would break
// every later scan: a short write is taken back to `sizeBefore`, and
// `isTakenBack` tells whether that worked. The write's own failure is the
// one answered.
int PutRecord(RecordFile& file, const void* record, off_t offset, off_t sizeBefore,
              bool& isTakenBack) {
  isTakenBack = true;
  file.windowLength = 0;  // what the window holds may be about to change
  ssize_t written;
  do {
    written = ::pwrite(file.descriptor, record, file.recordSize, offset);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(file.recordSize)) return 0;
  int code = written < 0 ? errno : runtime::kShortWrite;
  isTakenBack = ::ftruncate(file.descriptor, sizeBefore) == 0;
  return code;
}

// After the first record of a file created in this run, its name too.
void SyncNewFileEntry(RecordFile& file) {
  if (!file.directoryUnsynced) return;
  file.directoryUnsynced = false;
  int ignored = SyncDirectory(file.name);  // the data itself is safe already
  (void)ignored;
}

// Fills the window from `offset` with as many whole records as fit;
// answers 0 or the error code.
int FillWindow(RecordFile& file, off_t offset) {
  std::size_t capacity = file.window.size() / file.recordSize * file.recordSize;
  if (capacity == 0) capacity = file.window.size();
  if (file.scanLimit >= 0) {
    off_t left = std::max<off_t>(file.scanLimit - offset, 0);
    capacity = std::min(capacity, static_cast<std::size_t>(left));
  }
  file.windowOffset = offset;
  return ReadFully(file.descriptor, file.window.data(), capacity, offset, file.windowLength);
}

bool IsInWindow(const RecordFile& file, off_t offset) {
  return offset >= file.windowOffset &&
         offset + static_cast<off_t>(file.recordSize) <=
             file.windowOffset + static_cast<off_t>(file.windowLength);
}

bool StatusOfDirectoryOf(const char* name, struct stat& directory) {
  return ::stat(DirectoryOf(name).c_str(), &directory) == 0;
}

// Only a regular file holds records, and it is opened without waiting (a
// FIFO's open would wait for its other end). In a shared sticky directory
// a link that neither the user nor the directory's owner made is not
// followed. Answers the descriptor, or -1 with errno set.
int OpenRegularFile(const char* name, int flags, mode_t mode) {
  struct stat entry {};
  struct stat directory {};
  if (::lstat(name, &entry) == 0 && S_ISLNK(entry.st_mode) &&
      StatusOfDirectoryOf(name, directory) &&
      !ownership::MayFollowLink(entry, directory, ::geteuid())) {
    errno = EACCES;
    return -1;
  }
  int descriptor = ::open(name, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (descriptor < 0) return -1;
  struct stat status {};
  int code = ::fstat(descriptor, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
  if (code == 0 && ::fcntl(descriptor, F_SETFL, flags & O_APPEND) != 0) code = errno;
  if (code != 0) {
    ::close(descriptor);
    errno = code;
    return -1;
  }
  return descriptor;
}

void BindRecordFile(RecordFile& file, int descriptor, const char* name, std::size_t recordSize,
                    Place where) {
  if (descriptor < 0) {
    ReportFailure(errno, where);
    return;
  }
  file.descriptor = descriptor;
  file.name = name;
  file.recordSize = recordSize;
  file.position = 0;
  file.windowLength = 0;
  file.scanLimit = -1;
}

// Where the report goes: `name`, or where the links at it lead. Answers
// the error code of a link or file that may not be used.
int ResolveTextTarget(std::string& name, bool& isThrough) {
  uid_t user = ::geteuid();
  for (int hop = 0; hop < 16; ++hop) {
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) != 0) {
      isThrough = false;
      return errno == ENOENT ? 0 : errno;
    }
    struct stat directory {};
    bool isDirectoryKnown = StatusOfDirectoryOf(name.c_str(), directory);
    if (S_ISLNK(entry.st_mode)) {
      if (isDirectoryKnown && !ownership::MayFollowLink(entry, directory, user)) return EACCES;
      std::string target(static_cast<std::size_t>(entry.st_size) + 1, '\0');
      ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
      if (length < 0) return errno;
      target.resize(static_cast<std::size_t>(length));
      name = target.front() == '/' ? target : PathPrefixOf(name.c_str()) + target;
      continue;
    }
    if (isDirectoryKnown && !ownership::MayWriteExisting(entry, directory, user)) return EACCES;
    // Another user's file may be emptied where the directory allows it,
    // but not replaced: written through.
    bool isReplaceable = entry.st_uid == user || !isDirectoryKnown ||
                         (directory.st_mode & S_ISVTX) == 0;
    isThrough = !S_ISREG(entry.st_mode) || !isReplaceable;
    return 0;
  }
  return ELOOP;
}

// A new file beside the name, of this process alone.
int CreateBeside(TextFile& file) {
  int code = EEXIST;
  for (int attempt = 0; code == EEXIST && attempt < 100; ++attempt) {
    file.besideName = file.name + "." + std::to_string(::getpid()) + "-" +
                      std::to_string(attempt) + ".new";
    file.descriptor = ::open(file.besideName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    code = file.descriptor < 0 ? errno : 0;
  }
  file.isBeside = code == 0;
  return code;
}

// While waiting for a FIFO's reader no key is read: a Ctrl-C typed then
// is made a break by the terminal itself, as in its cooked mode.
bool LetKeysBreak(termios& modes) {
  if (!terminal::IsInteractive() || ::tcgetattr(STDIN_FILENO, &modes) != 0) return false;
  termios breaking = modes;
  breaking.c_lflag |= ISIG;
  return ::tcsetattr(STDIN_FILENO, TCSANOW, &breaking) == 0;
}

// A FIFO without a reader is waited for 50 ms at a time with a break
// let in. A break taken there is raised again, to be
// seen at the console's next step.
bool IsBreakWhileWaitingForReader() {
  sigset_t waiting;
  ::sigprocmask(SIG_BLOCK, nullptr, &waiting);
  sigdelset(&waiting, SIGINT);
  timespec pause{0, 50 * 1000 * 1000};
  ::ppoll(nullptr, 0, &pause, &waiting);
  if (!terminal::TakeBreakRequest()) return false;
  ::raise(SIGINT);  // blocked again: pending
  return true;
}

// Written through: a device, a FIFO, or a file that may not be replaced.
int OpenThrough(TextFile& file) {
  termios modes{};
  bool isKeysBreaking = false;
  int code = 0;
  for (;;) {
    file.descriptor = ::open(file.name.c_str(),
                             O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.descriptor >= 0) break;
    code = errno;
    struct stat status {};
    bool isFifo = ::stat(file.name.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    if (code != ENXIO || !isFifo) break;
    code = 0;
    if (!isKeysBreaking) isKeysBreaking = LetKeysBreak(modes);
    if (IsBreakWhileWaitingForReader()) {
      file.isDropped = true;
      break;
    }
  }
  if (isKeysBreaking) ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  if (code != 0 || file.isDropped) return code;
  int flags = ::fcntl(file.descriptor, F_GETFL);
  if (flags == -1 || ::fcntl(file.descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

void CreateTextFile(TextFile& file, const char* name, Place where) {
  file.descriptor = -1;
  file.isRegular = file.isBeside = file.isDropped = false;
  file.buffered = 0;
  file.flushedBytes = file.wholeBytes = 0;
  file.name = name;
  runtime::SetLeaveHook(LeaveOpenTextFile);
  bool isThrough = false;
  if (int code = ResolveTextTarget(file.name, isThrough)) return ReportFailure(code, where);
  int code = isThrough ? OpenThrough(file) : CreateBeside(file);
  // Nothing may be made beside it (a directory that this user may not
  // write): an existing file is written through, as it may be.
  if (!isThrough && (code == EACCES || code == EPERM || code == EROFS)) {
    int through = OpenThrough(file);
    if (through != ENOENT) code = through;
  }
  if (code != 0) return ReportFailure(code, where);
  if (file.isDropped) return;
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) return ReportFailure(errno, where);
  file.isRegular = S_ISREG(status.st_mode);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  OpenText = &file;
}

void WriteTextLine(TextFile& file, std::string_view line, Place where) {
  if (file.isDropped) return;
  if (file.descriptor < 0) return ReportFailure(runtime::kNotOpen, where);
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (file.buffered == file.buffer.size()) {
        if (int code = FlushTextFile(file)) return ReportFailure(code, where);
      }
      std::size_t taken = std::min(bytes.size(), file.buffer.size() - file.buffered);
      std::memcpy(file.buffer.data() + file.buffered, bytes.data(), taken);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      file.buffered += taken;
      bytes.remove_prefix(taken);
    }
  };
  put(line);
  put("\r\n");
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.wholeBytes += static_cast<std::int64_t>(line.size() + 2);
}

void CloseTextFile(TextFile& file, Place where) {
  if (file.isDropped) return;
  if (file.descriptor < 0) return ReportFailure(runtime::kNotOpen, where);
  OpenText = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int code = FlushTextFile(file);
  // Only a regular file keeps bytes to sync; a device or a pipe refuses.
  if (code == 0 && file.isRegular && ::fsync(file.descriptor) != 0) code = errno;
  if (::close(file.descriptor) != 0 && code == 0) code = errno;
  file.descriptor = -1;
  if (file.isBeside) {
    if (code == 0 && ::rename(file.besideName.c_str(), file.name.c_str()) != 0) code = errno;
    if (code == 0) code = SyncDirectory(file.name.c_str());
    if (code != 0) ::unlink(file.besideName.c_str());
  }
  ReportFailure(code, where);
}

void LeaveOpenTextFile() {
  TextFile* file = OpenText;
  OpenText = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (file == nullptr || !file->isRegular) return;
  // The flush in progress may have written the buffer already, or be
  // about to: written again at its place it is the same bytes, and what
  // lies past the last whole line is cut.
  std::size_t kept = file->buffered;
  std::int64_t flushed = file->flushedBytes;
  std::int64_t whole = file->wholeBytes;
  int ignored = WriteFullyAt(file->descriptor, {file->buffer.data(), kept}, flushed);
  ignored = ::ftruncate(file->descriptor, static_cast<off_t>(whole));
  ignored = ::fdatasync(file->descriptor);
  if (file->isBeside) ignored = ::rename(file->besideName.c_str(), file->name.c_str());
  (void)ignored;
}

void OpenRecordFile(RecordFile& file, const char* name, std::size_t recordSize, Place where) {
  BindRecordFile(file, OpenRegularFile(name, O_RDWR, 0), name, recordSize, where);
}

void OpenRecordFileForReading(RecordFile& file, const char* name, std::size_t recordSize,
                              Place where) {
  BindRecordFile(file, OpenRegularFile(name, O_RDONLY, 0), name, recordSize, where);
}

void CreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize, Place where) {
  BindRecordFile(file, OpenRegularFile(name, O_RDWR | O_CREAT | O_EXCL, 0666), name, recordSize,
                 where);
  if (file.descriptor >= 0) file.directoryUnsynced = true;
}

void OpenOrCreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                            Place where) {
  int descriptor = OpenRegularFile(name, O_RDWR, 0);
  bool isCreated = false;
  if (descriptor < 0) {
    descriptor = OpenRegularFile(name, O_RDWR | O_CREAT | O_EXCL, 0666);
    isCreated = descriptor >= 0;
  }
  // Lost the race to create it: the winner's file is the one to use.
  if (descriptor < 0 && errno == EEXIST) descriptor = OpenRegularFile(name, O_RDWR, 0);
  BindRecordFile(file, descriptor, name, recordSize, where);
  if (isCreated) file.directoryUnsynced = true;
}

void ReopenRecordFile(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;  // no name to open it by
  CloseRecordFile(file, where);
  if (file.descriptor >= 0) return;  // the close failed with the failure test suspended
  OpenRecordFile(file, file.name, file.recordSize, where);
}

void CloseRecordFile(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  int code = ::close(file.descriptor) != 0 ? errno : 0;
  file.descriptor = -1;
  file.windowLength = 0;
  ReportFailure(code, where);
}

bool IsAtEnd(RecordFile& file, Place where) {
  off_t size = 0;
  if (!IsOpen(file, where)) return true;
  // A record already read ahead lies before the end: no need to ask. Past
  // the window, reading the next one ahead answers too, and the read that
  // follows needs no call of its own.
  off_t offset = ByteOffset(file, file.position);
  if (IsInWindow(file, offset)) return false;
  if (int code = FillWindow(file, offset)) {
    ReportFailure(code, where);
    return true;
  }
  if (IsInWindow(file, offset)) return false;
  if (file.scanLimit >= 0) return offset >= file.scanLimit;
  if (!FileSize(file, size, where)) return true;
  return offset >= size;
}

std::int32_t SizeInRecords(RecordFile& file, Place where) {
  off_t size = 0;
  if (!IsOpen(file, where) || !FileSize(file, size, where)) return 0;
  return static_cast<std::int32_t>(size / static_cast<off_t>(file.recordSize));
}

void SeekRecord(RecordFile& file, std::int32_t record, Place where) {
  if (!IsOpen(file, where)) return;
  if (record < 0) return ReportFailure(EINVAL, where);
  file.position = record;
}

const void* ReadRecordInPlace(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return nullptr;
  off_t offset = ByteOffset(file, file.position);
  if (!IsInWindow(file, offset)) {
    if (int code = FillWindow(file, offset)) {
      ReportFailure(code, where);
      return nullptr;
    }
    if (!IsInWindow(file, offset)) {
      ReportFailure(runtime::kShortRead, where);
      return nullptr;
    }
  }
  ++file.position;
  return file.window.data() + (offset - file.windowOffset);
}

void ReadRecord(RecordFile& file, void* record, Place where) {
  const void* stored = ReadRecordInPlace(file, where);
  if (stored != nullptr) std::memcpy(record, stored, file.recordSize);
}

void WriteRecord(RecordFile& file, const void* record, Place where) {
  off_t sizeBefore = 0;
  if (!IsOpen(file, where) || !FileSize(file, sizeBefore, where)) return;
  bool isTakenBack = true;
  if (int code = PutRecord(file, record, ByteOffset(file, file.position), sizeBefore, isTakenBack)) {
    return ReportFailure(code, where);
  }
  ++file.position;
  if (::fdatasync(file.descriptor) != 0) return ReportFailure(errno, where);
  SyncNewFileEntry(file);
}

namespace {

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

void AppendRecord(RecordFile& file, const void* record, Place where) {
  off_t size = 0;
  if (!IsOpen(file, where) || !FileSize(file, size, where)) return;
  // After the last whole record, as the size in records says.
  off_t offset = WholeRecordsEnd(file, size);
  int journaled = WriteJournal(file, JournalBytesOf(file, offset, record));
  bool isJournaled = journaled == 0;
  if (!isJournaled && !IsJournalRefused(file, journaled)) return ReportFailure(journaled, where);
  file.position = static_cast<std::int32_t>(offset / static_cast<off_t>(file.recordSize));
  bool isTakenBack = true;
  if (int code = PutRecord(file, record, offset, size, isTakenBack)) {
    if (isJournaled && isTakenBack) LetJournalGo(file.journalName, false);  // else the next lock cuts it back
    return ReportFailure(code, where);
  }
  ++file.position;
  if (::fdatasync(file.descriptor) != 0) return ReportFailure(errno, where);
  // The journal goes only once the record is on disk.
  if (isJournaled) LetJournalGo(file.journalName, false);
  SyncNewFileEntry(file);
}

void BeginBatch(RecordFile& file, Place where) {
  off_t size = 0;
  if (!IsOpen(file, where) || !FileSize(file, size, where)) return;
  if (file.batchStart >= 0) return ReportFailure(EINVAL, where);
  off_t start = WholeRecordsEnd(file, size);
  if (int code = WriteJournal(file, BatchJournalBytesOf(start))) return ReportFailure(code, where);
  file.batchStart = start;
  file.batchEnd = start;
  file.windowLength = 0;
  file.position = static_cast<std::int32_t>(start / static_cast<off_t>(file.recordSize));
}

void AppendToBatch(RecordFile& file, const void* records, std::size_t count, Place where) {
  if (!IsOpen(file, where)) return;
  if (file.batchStart < 0) return ReportFailure(EINVAL, where);
  std::string_view bytes(static_cast<const char*>(records), count * file.recordSize);
  file.windowLength = 0;
  if (int code = WriteFullyAt(file.descriptor, bytes, file.batchEnd)) {
    return ReportFailure(code, where);
  }
  file.batchEnd += static_cast<std::int64_t>(bytes.size());
  file.position = static_cast<std::int32_t>(file.batchEnd / static_cast<off_t>(file.recordSize));
}

void CommitBatch(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  if (file.batchStart < 0) return ReportFailure(EINVAL, where);
  int code = ::fdatasync(file.descriptor) != 0 ? errno : 0;
  if (code == 0) code = LetJournalGo(file.journalName, true);
  if (code != 0) {
    TakeBackBatch(file);  // the failure answered is the commit's own
    return ReportFailure(code, where);
  }
  file.batchStart = -1;
  SyncNewFileEntry(file);
}

int TakeBackBatch(RecordFile& file) {
  if (file.descriptor < 0 || file.batchStart < 0) return 0;
  file.windowLength = 0;
  auto start = static_cast<off_t>(file.batchStart);
  if (::ftruncate(file.descriptor, start) != 0 || ::fdatasync(file.descriptor) != 0) return errno;
  file.batchStart = -1;
  file.position = static_cast<std::int32_t>(start / static_cast<off_t>(file.recordSize));
  return LetJournalGo(file.journalName, true);
}

void RepairRecordFile(RecordFile& file, Place where) {
  LockForAppend(file, where);
  Unlock(file, where);
}

int ReadFully(int descriptor, char* bytes, std::size_t count, off_t offset, std::size_t& taken) {
  taken = 0;
  while (taken < count) {
    ssize_t got = ::pread(descriptor, bytes + taken, count - taken,
                          offset + static_cast<off_t>(taken));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    taken += static_cast<std::size_t>(got);
  }
  return 0;
}

void CutBackTo(RecordFile& file, std::int64_t size, Place where) {
  off_t now = 0;
  if (!IsOpen(file, where) || !FileSize(file, now, where)) return;
  if (size < 0 || size > now) return ReportFailure(EINVAL, where);
  file.windowLength = 0;
  if (::ftruncate(file.descriptor, static_cast<off_t>(size)) != 0 ||
      ::fdatasync(file.descriptor) != 0) {
    return ReportFailure(errno, where);
  }
  file.position = std::min(file.position, SizeInRecords(file, where));
}

int RemoveOddJournal(const std::string& name) {
  if (::unlink(name.c_str()) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  return ::rmdir(name.c_str()) == 0 ? 0 : errno;
}

namespace {

// What a save cut short leaves: the start of its bytes, and zeros where a
// power loss kept the file's new length but not all of its data.
bool IsCutShortCopyOf(std::string_view held, std::string_view bytes) {
  auto differs = std::mismatch(held.begin(), held.end(), bytes.begin()).first;
  return std::all_of(differs, held.end(), [](char byte) { return byte == '\0'; });
}

// A save that was cut short (a kill or a power loss) leaves this user's
// file holding what IsCutShortCopyOf tells: it is reopened to be
// completed, so that the save can simply be run again. Anything else at
// the name is left alone: the answer is EEXIST.
int OpenCutShortSave(const char* name, std::string_view bytes, int& descriptor) {
  descriptor = ::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return errno == ELOOP ? EEXIST : errno;
  struct stat status {};
  std::string held;
  std::size_t taken = 0;
  bool isCutShort = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_nlink == 1 && status.st_uid == ::geteuid() &&
                    static_cast<std::uint64_t>(status.st_size) <= bytes.size();
  if (isCutShort) {
    held.resize(static_cast<std::size_t>(status.st_size));
    int reading = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    isCutShort = reading >= 0 && ReadFully(reading, held.data(), held.size(), 0, taken) == 0 &&
                 taken == held.size() && IsCutShortCopyOf(held, bytes);
    if (reading >= 0) ::close(reading);
  }
  if (isCutShort) return 0;
  ::close(descriptor);
  descriptor = -1;
  return EEXIST;
}

}  // namespace

void SaveNewFile(const char* name, std::string_view bytes, Place where) {
  int descriptor = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0 && errno == EEXIST) {
    if (int code = OpenCutShortSave(name, bytes, descriptor)) return ReportFailure(code, where);
  }
  if (descriptor < 0) return ReportFailure(errno, where);
  int code = runtime::WriteAll(descriptor, bytes);
  if (code == 0 && ::fsync(descriptor) != 0) code = errno;
  if (::close(descriptor) != 0 && code == 0) code = errno;
  if (code == 0) code = SyncDirectory(name);
  ReportFailure(code, where);
}

std::int64_t FindTornAppend(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return -1;
  TornAppend torn;
  file.oddJournals.clear();
  if (int code = FindCutBack(file, torn, &file.oddJournals)) {
    ReportFailure(code, where);
    return -1;
  }
  if (torn.cutTo >= 0) file.isTornBatch = torn.isBatch;
  return torn.cutTo;
}

std::string JournalNameOf(const char* name) { return std::string(name) + ".journal"; }

std::string JournalBytesOf(const RecordFile& file, std::int64_t sizeBefore, const void* record) {
  std::string bytes(JournalLength(file), '\0');
  auto size = static_cast<std::uint64_t>(sizeBefore);
  std::memcpy(bytes.data(), &size, kJournalSizeField);
  std::memcpy(bytes.data() + kJournalSizeField, record, file.recordSize);
  std::uint64_t sum = ChecksumOf(bytes.data(), kJournalSizeField + file.recordSize);
  std::memcpy(bytes.data() + kJournalSizeField + file.recordSize, &sum, kJournalSumField);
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
