#include "console/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace files {

namespace {

using runtime::ReportFailure;

int FlushTextFile(TextFile& file) {
  int code = runtime::WriteAll(file.descriptor, {file.buffer.data(), file.buffered});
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
// all; there the entry is left to the file system's own order.
int SyncDirectory(const char* name) {
  int directory = ::open(DirectoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno == EACCES ? 0 : errno;
  int code = ::fsync(directory) != 0 ? errno : 0;
  ::close(directory);
  return code;
}

// Written and on disk, with its name, before the data file is touched.
int WriteJournal(const RecordFile& file, std::string_view bytes) {
  std::string name = JournalNameOf(file.name);
  int journal = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (journal < 0) return errno;
  int code = runtime::WriteAll(journal, bytes);
  if (code == 0 && ::fdatasync(journal) != 0) code = errno;
  if (::close(journal) != 0 && code == 0) code = errno;
  if (code == 0) code = SyncDirectory(name.c_str());
  if (code != 0) ::unlink(name.c_str());
  return code;
}

// A journal that cannot be removed does no harm while nothing is appended
// without one: it names what is true.
void RemoveJournal(const RecordFile& file) { ::unlink(JournalNameOf(file.name).c_str()); }

// The removal on disk too: until then a power loss may bring the journal
// back, and with it the cut-back.
int RemoveJournalDurably(const RecordFile& file) {
  std::string name = JournalNameOf(file.name);
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return errno;
  return SyncDirectory(name.c_str());
}

bool HasJournal(const RecordFile& file) {
  struct stat status {};
  return ::stat(JournalNameOf(file.name).c_str(), &status) == 0;
}

// A desk whose user may write the card file but not its directory (or a
// read-only mount) cannot make the journal at all. Refusing every
// registration there would be worse than the unjournaled append that such
// desks always had; a full disk or an I/O error still stops before the
// data file is touched. A journal left there that we could neither remove
// nor overwrite would cut the unjournaled record away at the next lock,
// so then nothing is appended.
bool IsJournalRefused(const RecordFile& file, int code) {
  return (code == EACCES || code == EPERM || code == EROFS) && !HasJournal(file);
}

// A journal left by a process that died during its append or batch, as
// found under either lock: whether there is one (to be removed), whether
// it is a batch's, the file's size, and the size to cut the file back to,
// or -1.
struct TornAppend {
  bool hasJournal = false;
  bool isBatch = false;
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

int JudgeJournal(const RecordFile& file, TornAppend& torn) {
  torn = {};
  std::string name = JournalNameOf(file.name);
  int journal = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (journal < 0) return errno == ENOENT ? 0 : errno;
  torn.hasJournal = true;
  std::string bytes(JournalLength(file) + 1, '\0');  // one more tells a longer file
  std::size_t length = 0;
  int code = ReadFully(journal, bytes.data(), bytes.size(), 0, length);
  ::close(journal);
  if (code != 0) return code;
  if (!IsWholeJournal(file, bytes, length, torn.isBatch)) return 0;
  return JudgeWholeJournal(file, bytes, torn);
}

// Under the exclusive lock: cuts back what the journal names, then lets
// the journal go.
int CutBackTornAppend(RecordFile& file) {
  TornAppend torn;
  if (int code = JudgeJournal(file, torn)) return code;
  if (!torn.hasJournal) return 0;
  if (torn.cutTo >= 0) {
    file.windowLength = 0;
    if (::ftruncate(file.descriptor, torn.cutTo) != 0 || ::fdatasync(file.descriptor) != 0) {
      return errno;  // the journal stays for the next try
    }
    file.tornBytesCut = torn.size - torn.cutTo;
    file.isTornBatch = torn.isBatch;
  }
  RemoveJournal(file);
  return 0;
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
  SyncDirectoryOf(file.name);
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

}  // namespace

void CreateTextFile(TextFile& file, const char* name, Place where) {
  file.buffered = 0;
  file.descriptor = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.descriptor < 0) ReportFailure(errno, where);
}

void WriteTextLine(TextFile& file, std::string_view line, Place where) {
  if (file.descriptor < 0) return ReportFailure(runtime::kNotOpen, where);
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (file.buffered == file.buffer.size()) {
        if (int code = FlushTextFile(file)) return ReportFailure(code, where);
      }
      std::size_t taken = std::min(bytes.size(), file.buffer.size() - file.buffered);
      std::memcpy(file.buffer.data() + file.buffered, bytes.data(), taken);
      file.buffered += taken;
      bytes.remove_prefix(taken);
    }
  };
  put(line);
  put("\r\n");
}

void CloseTextFile(TextFile& file, Place where) {
  if (file.descriptor < 0) return ReportFailure(runtime::kNotOpen, where);
  int code = FlushTextFile(file);
  // Only a regular file keeps bytes to sync; a device or a pipe refuses.
  struct stat status {};
  if (code == 0 && ::fstat(file.descriptor, &status) != 0) code = errno;
  if (code == 0 && S_ISREG(status.st_mode) && ::fsync(file.descriptor) != 0) code = errno;
  if (::close(file.descriptor) != 0 && code == 0) code = errno;
  file.descriptor = -1;
  ReportFailure(code, where);
}

void OpenRecordFile(RecordFile& file, const char* name, std::size_t recordSize, Place where) {
  BindRecordFile(file, ::open(name, O_RDWR | O_CLOEXEC), name, recordSize, where);
}

void OpenRecordFileForReading(RecordFile& file, const char* name, std::size_t recordSize,
                              Place where) {
  BindRecordFile(file, ::open(name, O_RDONLY | O_CLOEXEC), name, recordSize, where);
}

void CreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize, Place where) {
  BindRecordFile(file, ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), name,
                 recordSize, where);
  if (file.descriptor >= 0) file.directoryUnsynced = true;
}

void OpenOrCreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                            Place where) {
  int descriptor = ::open(name, O_RDWR | O_CLOEXEC);
  bool isCreated = false;
  if (descriptor < 0) {
    descriptor = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    isCreated = descriptor >= 0;
  }
  // Lost the race to create it: the winner's file is the one to use.
  if (descriptor < 0 && errno == EEXIST) descriptor = ::open(name, O_RDWR | O_CLOEXEC);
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

// Another process may have appended meanwhile: what was read and measured
// before the lock counts no longer.
void ForgetWhatWasRead(RecordFile& file) {
  file.windowLength = 0;
  file.tornBytesCut = 0;
  file.isTornBatch = false;
  file.scanLimit = -1;
}

}  // namespace

void LockForReading(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  ForgetWhatWasRead(file);
  int code = SetLock(file, F_RDLCK);
  // A descriptor opened for reading only cannot cut back: its scan meets
  // a torn tail as it would any fragment.
  bool canWrite = (::fcntl(file.descriptor, F_GETFL) & O_ACCMODE) != O_RDONLY;
  if (code == 0 && canWrite && HasJournal(file)) {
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
  // A descriptor that could not cut back a dead append or batch stops
  // short of its bytes.
  TornAppend torn;
  if (isMeasured && JudgeJournal(file, torn) == 0 && torn.cutTo >= 0) {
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
    if (isJournaled && isTakenBack) RemoveJournal(file);  // else the next lock cuts it back
    return ReportFailure(code, where);
  }
  ++file.position;
  if (::fdatasync(file.descriptor) != 0) return ReportFailure(errno, where);
  // The journal goes only once the record is on disk.
  if (isJournaled) RemoveJournal(file);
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
  if (code == 0) code = RemoveJournalDurably(file);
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
  return RemoveJournalDurably(file);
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

void SyncDirectoryOf(const char* name) {
  int ignored = SyncDirectory(name);
  (void)ignored;
}

std::int64_t FindTornAppend(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return -1;
  TornAppend torn;
  if (int code = JudgeJournal(file, torn)) {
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
