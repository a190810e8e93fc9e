// repair: a damaged tail cut off after its bytes are safe in PATH.tail;
// whole records are never changed.
#include <cerrno>
#include <string>

#include "console/runtime.h"
#include "files/files.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"

namespace commands {

namespace {

// A new file holding the bytes, on disk with its directory entry, readable
// by no more users than the card file; an existing file of that name is
// never touched.
void SaveNewFile(const std::string& path, std::string_view bytes) {
  if (files::Error error = files::SaveNewFile(path, bytes, cardfile::CardStatus())) {
    throw failure::FileFailure{error.file, error.code};
  }
}

void SayNothingToMend(const std::string& path) {
  failure::Say(path + ": чинить нечего: повреждённого хвоста нет (целых записей: " +
               std::to_string(cardfile::WholeRecords()) + ")");
}

// Whatever is not a journal at a journal's name goes, where this user may
// remove it; nothing is cut for it.
bool RemoveNonJournals(const std::string& path) {
  bool isAllRemoved = true;
  for (const std::string& name : cardfile::NonJournals()) {
    // Harmless where it stands: this user may not remove it, and says who may.
    if (std::string owners = cardfile::WhoMustRemove(name); !owners.empty()) {
      failure::Say(path + ": не убрано " + name + " (не журнал, ничего не отрезает): " + owners);
      continue;
    }
    if (files::Error error = files::RemoveNonJournal(name)) {
      failure::Say(path + ": не убрано " + name +
                   " (не журнал): " + failure::MessageOf(error.code));
      isAllRemoved = false;
    } else {
      failure::Say(path + ": убрано " + name + ": не журнал, ничего не отрезано");
    }
  }
  return isAllRemoved;
}

bool IsRefusedWriting(int code) { return code == EACCES || code == EPERM || code == EROFS; }

bool IsHealthy() {
  return cardfile::TailBytes() == 0 && cardfile::TornBytes() == 0 &&
         cardfile::NonJournals().empty();
}

// A card file that may only be read and needs nothing is told so; one
// that needs mending keeps the refusal to write it.
int AnswerUnwritable(const std::string& path, const failure::FileFailure& refused) {
  cardfile::OpenCard(path, cardfile::Access::kLookOnly);
  bool isHealthy = IsHealthy();
  cardfile::CloseCard();
  if (!isHealthy) throw refused;
  SayNothingToMend(path);
  return failure::kSuccess;
}

}  // namespace

int RepairCard(const std::string& path) {
  try {
    cardfile::OpenCardToCut(path);
  } catch (const failure::FileFailure& refused) {
    if (!IsRefusedWriting(refused.code)) throw;
    return AnswerUnwritable(path, refused);
  }
  // The lock itself cuts off a torn append: the desk that began it was
  // killed before it could say the reader was written.
  bool isTornCut = cardfile::TornBytesCut() != 0;
  bool isNonJournalLeft = !RemoveNonJournals(path);
  bool isNonJournalRemoved = !isNonJournalLeft && !cardfile::NonJournals().empty();
  if (isTornCut) {
    std::int64_t bytes = cardfile::TornBytesCut();
    std::string torn = cardfile::UnfinishedText(bytes);
    failure::Say(path + ": " + torn + " убрано по журналу " + cardfile::CutJournalPath());
  }
  if (cardfile::TailBytes() == 0) {
    cardfile::CloseCard();
    if (isNonJournalLeft) return failure::kFileFailed;
    if (isTornCut || isNonJournalRemoved) return failure::kSuccess;
    SayNothingToMend(path);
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
  return isNonJournalLeft ? failure::kFileFailed : failure::kSuccess;
}

}  // namespace commands
