#include "files/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/io.h"
#include "files/file_steps.h"
#include "files/ownership.h"

namespace files {

int KeepOffStandardStreams(int descriptor) {
  if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
  int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int code = errno;
  ::close(descriptor);
  errno = code;
  return moved;
}

int OpenFile(const char* name, int flags, mode_t mode) {
  return KeepOffStandardStreams(::open(name, flags, mode));
}

DIR* OpenDirectory(const char* name) {
  int descriptor = OpenFile(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    int code = errno;
    ::close(descriptor);
    errno = code;
  }
  return directory;
}

bool IsOpen(const RecordFile& file, Place where) {
  if (file.descriptor >= 0) return true;
  ReportFailure(io::kNotOpen, where);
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

// Puts a change of the directory's entries on disk. A directory that may
// be written but not read (mode 0300) cannot be opened for the sync at
// all, and some file systems sync no directory; there the entry is left
// to the file system's own order.
int SyncDirectory(const char* name) {
  int directory = OpenFile(DirectoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno == EACCES ? 0 : errno;
  int code = ::fsync(directory) != 0 && errno != EINVAL ? errno : 0;
  ::close(directory);
  return code;
}

std::string PathPrefixOf(const char* name) {
  std::string_view path = name;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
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
  int code = written < 0 ? errno : io::kShortWrite;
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

bool StatusOfDirectoryOf(const char* name, struct stat& directory) {
  return ::stat(DirectoryOf(name).c_str(), &directory) == 0;
}

namespace {

off_t ByteOffset(const RecordFile& file, std::int32_t record) {
  return static_cast<off_t>(record) * static_cast<off_t>(file.recordSize);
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
  return io::ReadFully(file.descriptor, file.window.data(), capacity, offset, file.windowLength);
}

bool IsInWindow(const RecordFile& file, off_t offset) {
  return offset >= file.windowOffset &&
         offset + static_cast<off_t>(file.recordSize) <=
             file.windowOffset + static_cast<off_t>(file.windowLength);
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
  int descriptor = OpenFile(name, flags | O_NONBLOCK | O_CLOEXEC, mode);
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
  descriptor = OpenFile(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return errno == ELOOP ? EEXIST : errno;
  struct stat status {};
  std::string held;
  std::size_t taken = 0;
  bool isCutShort = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_nlink == 1 && status.st_uid == ::geteuid() &&
                    static_cast<std::uint64_t>(status.st_size) <= bytes.size();
  if (isCutShort) {
    held.resize(static_cast<std::size_t>(status.st_size));
    int reading = OpenFile(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    isCutShort = reading >= 0 && io::ReadFully(reading, held.data(), held.size(), 0, taken) == 0 &&
                 taken == held.size() && IsCutShortCopyOf(held, bytes);
    if (reading >= 0) ::close(reading);
  }
  if (isCutShort) return 0;
  ::close(descriptor);
  descriptor = -1;
  return EEXIST;
}

}  // namespace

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
      ReportFailure(io::kShortRead, where);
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
  if (int code =
          PutRecord(file, record, ByteOffset(file, file.position), sizeBefore, isTakenBack)) {
    return ReportFailure(code, where);
  }
  ++file.position;
  if (::fdatasync(file.descriptor) != 0) return ReportFailure(errno, where);
  SyncNewFileEntry(file);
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
  auto records = static_cast<std::int32_t>(size / static_cast<std::int64_t>(file.recordSize));
  file.position = std::min(file.position, records);
}

void SaveNewFile(const char* name, std::string_view bytes, Place where) {
  int descriptor = OpenFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0 && errno == EEXIST) {
    if (int code = OpenCutShortSave(name, bytes, descriptor)) return ReportFailure(code, where);
  }
  if (descriptor < 0) return ReportFailure(errno, where);
  int code = io::WriteAll(descriptor, bytes);
  if (code == 0 && ::fsync(descriptor) != 0) code = errno;
  if (::close(descriptor) != 0 && code == 0) code = errno;
  if (code == 0) code = SyncDirectory(name);
  ReportFailure(code, where);
}

bool IsRecordFileOpen(const RecordFile& file) { return file.descriptor >= 0; }

std::int32_t PositionOf(const RecordFile& file) { return file.position; }

int StatusOfRecordFile(const RecordFile& file, struct stat& status) {
  return ::fstat(file.descriptor, &status) == 0 ? 0 : errno;
}

const char* MapRecordFile(const RecordFile& file, std::size_t bytes) {
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file.descriptor, 0);
  return at == MAP_FAILED ? nullptr : static_cast<const char*>(at);
}

int ReadRecordFileBytes(const RecordFile& file, char* bytes, std::size_t count, off_t offset,
                        std::size_t& taken) {
  return io::ReadFully(file.descriptor, bytes, count, offset, taken);
}

}  // namespace files
