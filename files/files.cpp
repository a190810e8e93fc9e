#include "files/files.h"

#include <fcntl.h>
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

void HoldClosedStandardStreams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the ones below it are open.
    ::open("/", O_PATH | O_CLOEXEC);
  }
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

Error ErrorOf(int code, const std::string& file) {
  if (code == 0) return {};
  return {code, file};
}

Error CheckOpen(const RecordFile& file) {
  return file.descriptor >= 0 ? Error{} : Error{kNotOpen, file.name};
}

std::string DirectoryOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return name.substr(0, slash == 0 ? 1 : slash);
}

// Puts a change of the directory's entries on disk. A directory that may
// be written but not read (mode 0300) cannot be opened for the sync at
// all, and some file systems sync no directory; there the entry is left
// to the file system's own order.
int SyncDirectory(const std::string& name) {
  int directory = OpenFile(DirectoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno == EACCES ? 0 : errno;
  int code = ::fsync(directory) != 0 && errno != EINVAL ? errno : 0;
  ::close(directory);
  return code;
}

std::string PathPrefixOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Writes the record at `offset` in one call. A torn record would break
// every later scan: a short write is taken back to `sizeBefore`, and
// `isTakenBack` tells whether that worked. The write's own failure is the
// one answered.
int PutRecord(RecordFile& file, const void* record, off_t offset, off_t sizeBefore,
              bool& isTakenBack) {
  isTakenBack = true;
  ssize_t written;
  do {
    written = ::pwrite(file.descriptor, record, file.recordSize, offset);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(file.recordSize)) return 0;
  int code = written < 0 ? errno : kShortWrite;
  isTakenBack = ::ftruncate(file.descriptor, sizeBefore) == 0;
  return code;
}

// After the first record of a file created in this run, its name too.
void SyncNewFileEntry(RecordFile& file) {
  if (!file.isEntryUnsynced) return;
  file.isEntryUnsynced = false;
  int ignored = SyncDirectory(file.name);  // the data itself is safe already
  (void)ignored;
}

int FollowLink(std::string& name, const struct stat& link) {
  std::string target(static_cast<std::size_t>(link.st_size) + 1, '\0');
  ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
  if (length < 0) return errno;
  if (length == 0) return ENOENT;
  target.resize(static_cast<std::size_t>(length));
  name = target.front() == '/' ? target : PathPrefixOf(name) + target;
  return 0;
}

bool StatusOfDirectoryOf(const std::string& name, struct stat& directory) {
  return ::stat(DirectoryOf(name).c_str(), &directory) == 0;
}

namespace {

// Fills the window from `offset` with as many whole records as fit
// before the scan's end; answers 0 or the error code.
int FillWindow(Scan& scan, std::int64_t offset) {
  if (scan.window.empty()) scan.window.resize(kReadAheadBytes);
  std::size_t capacity = scan.window.size() / scan.recordSize * scan.recordSize;
  if (capacity == 0) capacity = scan.window.size();
  std::int64_t left = std::max<std::int64_t>(scan.end - offset, 0);
  capacity = std::min(capacity, static_cast<std::size_t>(left));
  scan.windowOffset = offset;
  return io::ReadFully(scan.descriptor, scan.window.data(), capacity, static_cast<off_t>(offset),
                       scan.windowLength);
}

bool IsInWindow(const Scan& scan, std::int64_t offset) {
  return offset >= scan.windowOffset &&
         offset + static_cast<std::int64_t>(scan.recordSize) <=
             scan.windowOffset + static_cast<std::int64_t>(scan.windowLength);
}

// Every link on the way from `name` to the file, each judged in its own
// directory: in a directory that others may write, only the user's links
// and the directory owner's are followed.
bool AreLinksTrusted(const std::string& name) {
  std::string at = name;
  for (int hop = 0; hop < 16; ++hop) {
    struct stat entry {};
    struct stat directory {};
    if (::lstat(at.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return true;
    if (StatusOfDirectoryOf(at, directory) &&
        !ownership::MayFollowLink(entry, directory, ::geteuid())) {
      return false;
    }
    if (FollowLink(at, entry) != 0) return true;  // gone meanwhile: the open tells
  }
  return true;  // the open meets the loop itself
}

// Only a regular file holds records, and it is opened without waiting (a
// FIFO's open would wait for its other end). No link is followed that
// AreLinksTrusted refuses. Answers the descriptor, or -1 with errno set.
int OpenRegularFile(const std::string& name, int flags, mode_t mode) {
  if (!AreLinksTrusted(name)) {
    errno = EACCES;
    return -1;
  }
  int descriptor = OpenFile(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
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

Error BindRecordFile(RecordFile& file, int descriptor, std::string_view name,
                     std::size_t recordSize) {
  int code = descriptor < 0 ? errno : 0;
  file.descriptor = descriptor;
  file.name = name;
  file.recordSize = recordSize;
  return ErrorOf(code, file.name);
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

// Before any byte is written: no permission bit that `like` lacks, and
// none for a group other than like's (a setgid directory gives its own).
int NarrowAccessTo(int descriptor, const struct stat& like) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return errno;
  auto mode = static_cast<mode_t>(status.st_mode & like.st_mode & 0666);
  if (status.st_gid != like.st_gid &&
      ::fchown(descriptor, static_cast<uid_t>(-1), like.st_gid) != 0) {
    mode &= static_cast<mode_t>(~(S_IRGRP | S_IWGRP));
  }
  return ::fchmod(descriptor, mode) != 0 ? errno : 0;
}

}  // namespace

Error OpenRecordFile(RecordFile& file, std::string_view name, std::size_t recordSize,
                     Access access) {
  int flags = access == Access::kReadOnly ? O_RDONLY : O_RDWR;
  file.isEntryUnsynced = false;
  return BindRecordFile(file, OpenRegularFile(std::string(name), flags, 0), name, recordSize);
}

Error OpenOrCreateRecordFile(RecordFile& file, std::string_view name, std::size_t recordSize) {
  std::string path(name);
  int descriptor = OpenRegularFile(path, O_RDWR, 0);
  bool isCreated = false;
  if (descriptor < 0) {
    descriptor = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    isCreated = descriptor >= 0;
  }
  // Lost the race to create it: the winner's file is the one to use.
  if (descriptor < 0 && errno == EEXIST) descriptor = OpenRegularFile(path, O_RDWR, 0);
  Error error = BindRecordFile(file, descriptor, name, recordSize);
  file.isEntryUnsynced = isCreated;
  return error;
}

Error ReopenRecordFile(RecordFile& file) {
  if (Error error = CloseRecordFile(file)) return error;
  bool isEntryUnsynced = file.isEntryUnsynced;
  Error error = OpenRecordFile(file, std::string(file.name), file.recordSize);
  file.isEntryUnsynced = isEntryUnsynced;
  return error;
}

Error CloseRecordFile(RecordFile& file) {
  if (Error error = CheckOpen(file)) return error;
  int code = ::close(file.descriptor) != 0 ? errno : 0;
  file.descriptor = -1;
  return ErrorOf(code, file.name);
}

Outcome<std::int64_t> SizeOf(const RecordFile& file) {
  if (Error error = CheckOpen(file)) return {0, error};
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) return {0, ErrorOf(errno, file.name)};
  return {status.st_size, {}};
}

Scan ScanOf(const RecordFile& file, std::int64_t end, std::int32_t first) {
  Scan scan;
  scan.descriptor = file.descriptor;
  scan.name = file.name;
  scan.recordSize = file.recordSize;
  scan.end = end;
  scan.next = static_cast<std::int64_t>(first) * static_cast<std::int64_t>(file.recordSize);
  return scan;
}

Outcome<const void*> NextRecord(Scan& scan) {
  if (scan.descriptor < 0) return {nullptr, {kNotOpen, scan.name}};
  std::int64_t offset = scan.next;
  if (offset >= scan.end) return {nullptr, {}};
  MapWhenWanted(scan);
  if (scan.mapped) {
    const void* record = NextMappedRecord(scan);
    if (record == nullptr) return {nullptr, {kShortRead, scan.name}};  // a fragment
    return {record, {}};
  }
  if (!IsInWindow(scan, offset)) {
    if (int code = FillWindow(scan, offset)) return {nullptr, {code, scan.name}};
    if (!IsInWindow(scan, offset)) return {nullptr, {kShortRead, scan.name}};
  }
  scan.next += static_cast<std::int64_t>(scan.recordSize);
  return {scan.window.data() + (offset - scan.windowOffset), {}};
}

// A record on its own is read alone into the window, never through the
// mapping: looking up many stored readers one by one would otherwise keep
// every page it met.
Outcome<const void*> RecordAt(Scan& scan, std::int32_t number) {
  return RecordStartAt(scan, number, scan.recordSize);
}

// The window then holds the part read, too little for a step of the scan,
// which fills it again.
Outcome<const void*> RecordStartAt(Scan& scan, std::int32_t number, std::size_t bytes) {
  if (scan.descriptor < 0) return {nullptr, {kNotOpen, scan.name}};
  auto size = static_cast<std::int64_t>(scan.recordSize);
  std::int64_t offset = static_cast<std::int64_t>(number) * size;
  if (number < 0 || offset + size > scan.end) return {nullptr, {}};
  if (scan.window.size() < scan.recordSize) {
    scan.window.resize(std::max(kReadAheadBytes, scan.recordSize));
  }
  bytes = std::min(bytes, scan.recordSize);
  scan.windowOffset = offset;
  if (int code = io::ReadFully(scan.descriptor, scan.window.data(), bytes,
                               static_cast<off_t>(offset), scan.windowLength)) {
    scan.windowLength = 0;
    return {nullptr, {code, scan.name}};
  }
  if (scan.windowLength < bytes) return {nullptr, {kShortRead, scan.name}};
  return {scan.window.data(), {}};
}

Error TruncateTo(RecordFile& file, std::int64_t size) {
  Outcome<std::int64_t> now = SizeOf(file);
  if (now.error) return now.error;
  if (size < 0 || size > now.value) return {EINVAL, file.name};
  if (::ftruncate(file.descriptor, static_cast<off_t>(size)) != 0 ||
      ::fdatasync(file.descriptor) != 0) {
    return {errno, file.name};
  }
  return {};
}

Error SaveNewFile(const std::string& name, std::string_view bytes, const struct stat& like) {
  auto mode = static_cast<mode_t>(like.st_mode & 0666);
  int descriptor =
      OpenFile(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (descriptor < 0 && errno == EEXIST) {
    if (int code = OpenCutShortSave(name.c_str(), bytes, descriptor)) return {code, name};
  }
  if (descriptor < 0) return {errno, name};
  int code = NarrowAccessTo(descriptor, like);
  if (code == 0) code = io::WriteAll(descriptor, bytes);
  if (code == 0 && ::fsync(descriptor) != 0) code = errno;
  if (::close(descriptor) != 0 && code == 0) code = errno;
  if (code == 0) code = SyncDirectory(name);
  return ErrorOf(code, name);
}

Outcome<struct stat> StatusOf(const RecordFile& file) {
  Outcome<struct stat> status;
  if (::fstat(file.descriptor, &status.value) != 0) status.error = {errno, file.name};
  return status;
}

Outcome<std::string> ReadBytes(const RecordFile& file, off_t offset, std::size_t count) {
  Outcome<std::string> read{std::string(count, '\0'), {}};
  std::size_t taken = 0;
  int code = io::ReadFully(file.descriptor, read.value.data(), count, offset, taken);
  if (code == 0 && taken < count) code = kShortRead;
  if (code != 0) return {{}, {code, file.name}};
  return read;
}

}  // namespace files
