// Text files written line by line: the report and its way into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/io.h"
#include "files/file_steps.h"
#include "files/files.h"
#include "files/ownership.h"

namespace files {

namespace {

// The report being written, for the ways out that end the program in
// the middle of it.
TextFile* volatile OpenText = nullptr;

int FlushTextFile(TextFile& file) {
  int code = io::WriteAll(file.descriptor, {file.buffer.data(), file.buffered});
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (code == 0) file.flushedBytes += static_cast<std::int64_t>(file.buffered);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.buffered = 0;
  return code;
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
    bool isDirectoryKnown = StatusOfDirectoryOf(name, directory);
    if (S_ISLNK(entry.st_mode)) {
      if (isDirectoryKnown && !ownership::MayFollowLink(entry, directory, user)) return EACCES;
      std::string target(static_cast<std::size_t>(entry.st_size) + 1, '\0');
      ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
      if (length < 0) return errno;
      target.resize(static_cast<std::size_t>(length));
      name = target.front() == '/' ? target : PathPrefixOf(name) + target;
      continue;
    }
    if (isDirectoryKnown && !ownership::MayWriteExisting(entry, directory, user)) return EACCES;
    // Another user's file may be emptied where the directory allows it,
    // but not replaced: written through.
    bool isReplaceable =
        entry.st_uid == user || !isDirectoryKnown || (directory.st_mode & S_ISVTX) == 0;
    isThrough = !S_ISREG(entry.st_mode) || !isReplaceable;
    return 0;
  }
  return ELOOP;
}

// A new file under a temporary name in the target's directory, of this
// process alone.
int CreateTemporary(TextFile& file) {
  int code = EEXIST;
  for (int attempt = 0; code == EEXIST && attempt < 100; ++attempt) {
    file.temporaryName =
        file.target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".new";
    file.descriptor = OpenFile(file.temporaryName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    code = file.descriptor < 0 ? errno : 0;
  }
  file.isTemporary = code == 0;
  return code;
}

// A program without a console waits for a FIFO's reader until it comes.
bool IsBrokenAfterPlainPause() {
  timespec pause{0, kReaderWaitStep};
  ::nanosleep(&pause, nullptr);
  return false;
}

ReaderWait Wait{nullptr, IsBrokenAfterPlainPause, nullptr};

// Written through: a device, a FIFO, or a file that may not be replaced.
int OpenThrough(TextFile& file) {
  bool isWaiting = false;
  int code = 0;
  for (;;) {
    file.descriptor =
        OpenFile(file.target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.descriptor >= 0) break;
    code = errno;
    struct stat status {};
    bool isFifo = ::stat(file.target.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    if (code != ENXIO || !isFifo) break;
    code = 0;
    if (!isWaiting && Wait.begin != nullptr) Wait.begin();
    isWaiting = true;
    if (Wait.isBrokenAfterPause()) {
      file.isDropped = true;
      break;
    }
  }
  if (isWaiting && Wait.end != nullptr) Wait.end();
  if (code != 0 || file.isDropped) return code;
  int flags = ::fcntl(file.descriptor, F_GETFL);
  if (flags == -1 || ::fcntl(file.descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

void SetReaderWait(const ReaderWait& wait) {
  Wait = wait;
  if (Wait.isBrokenAfterPause == nullptr) Wait.isBrokenAfterPause = IsBrokenAfterPlainPause;
}

Error CreateTextFile(TextFile& file, std::string_view name) {
  file.descriptor = -1;
  file.isRegular = file.isTemporary = file.isDropped = false;
  file.buffered = 0;
  file.flushedBytes = file.wholeBytes = 0;
  file.name = name;
  file.target = name;
  bool isThrough = false;
  if (int code = ResolveTextTarget(file.target, isThrough)) return {code, file.name};
  int code = isThrough ? OpenThrough(file) : CreateTemporary(file);
  // Nothing may be made in its directory (one that this user may not
  // write): an existing file is written through, as it may be.
  if (!isThrough && (code == EACCES || code == EPERM || code == EROFS)) {
    int through = OpenThrough(file);
    if (through != ENOENT) code = through;
  }
  if (code != 0) return {code, file.name};
  if (file.isDropped) return {};
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) return {errno, file.name};
  file.isRegular = S_ISREG(status.st_mode);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  OpenText = &file;
  return {};
}

Error WriteTextLine(TextFile& file, std::string_view line) {
  if (file.isDropped) return {};
  if (file.descriptor < 0) return {kNotOpen, file.name};
  int code = 0;
  auto put = [&](std::string_view bytes) {
    while (code == 0 && !bytes.empty()) {
      if (file.buffered == file.buffer.size() && (code = FlushTextFile(file)) != 0) return;
      std::size_t taken = std::min(bytes.size(), file.buffer.size() - file.buffered);
      std::memcpy(file.buffer.data() + file.buffered, bytes.data(), taken);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      file.buffered += taken;
      bytes.remove_prefix(taken);
    }
  };
  put(line);
  put("\r\n");
  if (code != 0) return {code, file.name};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.wholeBytes += static_cast<std::int64_t>(line.size() + 2);
  return {};
}

Error CloseTextFile(TextFile& file) {
  if (file.isDropped) return {};
  if (file.descriptor < 0) return {kNotOpen, file.name};
  OpenText = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int code = FlushTextFile(file);
  // Only a regular file keeps bytes to sync; a device or a pipe refuses.
  if (code == 0 && file.isRegular && ::fsync(file.descriptor) != 0) code = errno;
  if (::close(file.descriptor) != 0 && code == 0) code = errno;
  file.descriptor = -1;
  if (file.isTemporary) {
    if (code == 0 && ::rename(file.temporaryName.c_str(), file.target.c_str()) != 0) code = errno;
    if (code == 0) code = SyncDirectory(file.target);
    if (code != 0) ::unlink(file.temporaryName.c_str());
  }
  return ErrorOf(code, file.name);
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
  int ignored = io::WriteAllAt(file->descriptor, {file->buffer.data(), kept}, flushed);
  ignored = ::ftruncate(file->descriptor, static_cast<off_t>(whole));
  ignored = ::fdatasync(file->descriptor);
  if (file->isTemporary) ignored = ::rename(file->temporaryName.c_str(), file->target.c_str());
  (void)ignored;
}

}  // namespace files
