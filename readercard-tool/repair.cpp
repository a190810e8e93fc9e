// repair: a damaged tail cut off after its bytes are safe in PATH.tail;
// whole records are never changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"

namespace commands {

namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectoryOf(const std::string& path) {
  std::string directory = DirectoryOf(path);
  int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw failure::FileFailure{directory, errno};
  int code = ::fsync(descriptor) != 0 ? errno : 0;
  ::close(descriptor);
  if (code != 0) throw failure::FileFailure{directory, code};
}

// A new file holding the bytes, on disk with its directory entry; an
// existing file of that name is never touched.
void SaveNewFile(const std::string& path, std::string_view bytes) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) throw failure::FileFailure{path, errno};
  int code = 0;
  while (code == 0 && !bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) code = errno;
    if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (code == 0 && ::fsync(descriptor) != 0) code = errno;
  if (::close(descriptor) != 0 && code == 0) code = errno;
  if (code != 0) throw failure::FileFailure{path, code};
  SyncDirectoryOf(path);
}

}  // namespace

int RepairCard(const std::string& path) {
  cardfile::OpenCard(path, cardfile::Lock::kExclusive);
  if (cardfile::TailBytes() == 0) {
    cardfile::CloseCard();
    failure::Say(path + ": чинить нечего: повреждённого хвоста нет (целых записей: " +
                 std::to_string(cardfile::WholeRecords()) + ")");
    return failure::kSuccess;
  }
  std::string tailPath = path + ".tail";
  std::string said = path + ": " + cardfile::TailText() + " отрезан и сохранён в " + tailPath;
  try {
    SaveNewFile(tailPath, cardfile::ReadTail());
  } catch (const failure::FileFailure&) {
    failure::Say(path + ": хвост не отрезан");
    throw;
  }
  cardfile::CutTail();
  cardfile::CloseCard();
  failure::Say(said);
  return failure::kSuccess;
}

}  // namespace commands
