// repair: a damaged tail cut off after its bytes are safe in PATH.tail;
// whole records are never changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/files.h"
#include "console/runtime.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"

namespace commands {

namespace {

// A new file holding the bytes, on disk with its directory entry; an
// existing file of that name is never touched.
void SaveNewFile(const std::string& path, std::string_view bytes) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) throw failure::FileFailure{path, errno};
  int code = runtime::WriteAll(descriptor, bytes);
  if (code == 0 && ::fsync(descriptor) != 0) code = errno;
  if (::close(descriptor) != 0 && code == 0) code = errno;
  if (code != 0) throw failure::FileFailure{path, code};
  files::SyncDirectoryOf(path.c_str());
}

}  // namespace

int RepairCard(const std::string& path) {
  cardfile::OpenCard(path, cardfile::Access::kChange);
  // The lock itself cuts back a torn append: the desk that began it was
  // killed before it could say the reader was written.
  bool isTornCut = cardfile::TornBytesCut() != 0;
  if (isTornCut) {
    std::int64_t bytes = cardfile::TornBytesCut();
    std::string torn = cardfile::IsTornBatch() ? cardfile::TornBatchText(bytes)
                                               : cardfile::TornText(bytes);
    failure::Say(path + ": " + torn +
                 " убрано по журналу " + cardfile::JournalPath());
  }
  if (cardfile::TailBytes() == 0) {
    cardfile::CloseCard();
    if (isTornCut) return failure::kSuccess;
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
