// Text files written line by line: the report and its way into place.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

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
      if (int code = FollowLink(name, entry)) return code;
      continue;
    }
    // Another user's file is replaced where the directory allows it;
    // where it does not (a sticky directory) it would be written through.
    bool isReplaceable =
        entry.st_uid == user || !isDirectoryKnown || (directory.st_mode & S_ISVTX) == 0;
    isThrough = !S_ISREG(entry.st_mode) || !isReplaceable;
    if (isThrough && isDirectoryKnown && !ownership::MayWriteExisting(entry, directory, user)) {
      return EACCES;
    }
    return 0;
  }
  return ELOOP;
}

// "<base>.<pid>-<n>.new": answers the pid, or 0 for any other name.
pid_t PidOfBesideName(std::string_view entry, std::string_view base) {
  constexpr std::string_view kEnd = ".new";
  if (entry.size() <= base.size() + kEnd.size() || entry.substr(0, base.size()) != base ||
      entry.substr(entry.size() - kEnd.size()) != kEnd) {
    return 0;
  }
  std::string_view middle = entry.substr(base.size(), entry.size() - base.size() - kEnd.size());
  std::size_t dash = middle.find('-');
  auto isDigits = [](std::string_view digits) {
    return !digits.empty() && digits.size() < 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string_view::npos || !isDigits(middle.substr(0, dash)) ||
      !isDigits(middle.substr(dash + 1))) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(std::string(middle.substr(0, dash))));
}

// What a desk of this user that was killed while writing beside the name
// left there (a report of a process that is gone) is removed. Another
// user's file is left, and so is one of a process that still runs or
// that this user may not signal.
void RemoveStaleBesideFiles(const std::string& name) {
  DIR* directory = OpenDirectory(DirectoryOf(name).c_str());
  if (directory == nullptr) return;
  std::string prefix = PathPrefixOf(name);
  std::string base = name.substr(prefix.size()) + ".";
  while (const dirent* entry = ::readdir(directory)) {
    pid_t pid = PidOfBesideName(entry->d_name, base);
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::string path = prefix + entry->d_name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == ::geteuid()) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(directory);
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

// What is written through is looked at once it is open, before it is
// emptied: another user's object in a directory that others may write is
// refused there too (it may have been put in place since it was first
// looked at, or be met only now, where nothing may be made beside it).
int EmptyUnlessForeign(int descriptor, const std::string& name) {
  struct stat object {};
  struct stat directory {};
  if (::fstat(descriptor, &object) != 0) return errno;
  if (StatusOfDirectoryOf(name, directory) &&
      !ownership::MayWriteExisting(object, directory, ::geteuid())) {
    return EACCES;
  }
  return S_ISREG(object.st_mode) && ::ftruncate(descriptor, 0) != 0 ? errno : 0;
}

// Written through: a device, a FIFO, or a file that may not be replaced.
int OpenThrough(TextFile& file) {
  bool isWaiting = false;
  int code = 0;
  for (;;) {
    file.descriptor = OpenFile(file.target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
  if (int refused = EmptyUnlessForeign(file.descriptor, file.target)) {
    ::close(file.descriptor);
    file.descriptor = -1;
    return refused;
  }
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
  if (!isThrough) RemoveStaleBesideFiles(file.target);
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
