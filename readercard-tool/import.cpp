// import: readers from outside judged by the field rules as the input
// streams past, then appended as one batch, all of them or none; readers
// already there are skipped and counted, and named when their books
// differ. One summary line ends every import; a dry run stops before the
// append.
//
// Memory does not grow with the records beyond 8 bytes a reader: while the
// input is read, each new reader leaves only his hash, and all of him goes
// to a spool file, read again where hashes meet and for the append. The card file is locked
// exclusively only for the append: first the readers that other desks added meanwhile are checked,
// then the batch is written in large chunks and synced once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "base/io.h"
#include "files/files.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/sameness.h"

namespace import_batch {

// --- signals ------------------------------------------------------------

// The handlers only note the signal; the import looks at it between
// chunks of its reading and writing, and on every way out.
// Lock-free, so a handler may store it; the reading thread and this one
// both look at it.
std::atomic<int> StopSignal{0};

void NoteStop(int signal) { StopSignal = signal; }

// A signal ignored when the tool started (SIGHUP under nohup, SIGINT in
// a background job) stays ignored: whoever started the import asked that
// it not be stopped by it.
void CatchStops() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read waiting on a pipe ends at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void ThrowIfStopped() {
  if (StopSignal != 0) throw Stopped{};
}

bool IsStopNoted() { return StopSignal != 0; }

}  // namespace import_batch

namespace commands {

namespace {

using namespace import_batch;

constexpr const char* kStandardInput = "стандартный ввод";

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// Ends the process as the signal would have, now that the batch is taken
// back: a shell sees the usual status and stops its script too.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

// --- the summary --------------------------------------------------------

// A reader already there, or twice in the input, whose books or dates
// differ: the card file keeps what it holds, and the input's are lost.
void WarnOfOtherBooks(Import& import) {
  std::sort(import.otherBooks.begin(), import.otherBooks.end(),
            [](const Skipped& a, const Skipped& b) {
              return std::tie(a.line, a.element) < std::tie(b.line, b.element);
            });
  for (const Skipped& skipped : import.otherBooks) {
    std::string why = cardtext::GlyphsOf(skipped.name);
    if (skipped.storedAt != 0) {
      why += ": читатель уже записан (запись " + std::to_string(skipped.storedAt) +
             ") с другими книгами или датами; запись не меняется, книги входа не взяты";
    } else {
      why += ": тот же читатель, что " +
             (skipped.earlierElement == 0
                  ? "в строке " + std::to_string(skipped.earlierLine)
                  : WhereIs({skipped.earlierLine, 0, skipped.earlierElement, "", ""})) +
             ", с другими книгами или датами; взят первый";
    }
    Warn(import, {skipped.line, 0, skipped.element, "", why});
  }
}

// One line with every count as a number; the kinds of the characters
// mapped follow their total.
void SaySummary(const Import& import, std::int64_t added) {
  auto others = import.otherBooks.size();
  std::int64_t newReaders = import.spooled - import.repeats;
  std::string what;
  if (import.refusals > 0) {
    what = "ничего не добавлено; годных новых: " + std::to_string(newReaders);
  } else if (import.isDryRun) {
    what = "пробный прогон, ничего не записано; добавилось бы: " + std::to_string(newReaders);
  } else {
    what = "добавлено: " + std::to_string(added);
  }
  std::string mapped = "знаков заменено простыми: " + std::to_string(import.mapped.Total());
  if (import.mapped.Total() > 0) mapped += " (" + cardtext::MappedText(import.mapped) + ")";
  failure::Say(import.path + ": " + what + ", уже были: " + std::to_string(import.skipped) +
               ", из них с другими книгами: " + std::to_string(others) +
               ", отказов: " + std::to_string(import.refusals) + ", " + mapped);
}

// A damaged tail is a problem of the file, told as check tells it; the
// import still ends with its summary.
bool IsTailDamaged(const Import& import) {
  if (cardfile::TailBytes() == 0) return false;
  failure::Say(import.path + ": " + cardfile::TailText() + "; сначала readercard-tool repair");
  SaySummary(import, 0);
  cardfile::CloseCard();
  return true;
}

bool DoesCardExist(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

int RunImport(Import& import, const std::string& inputName) {
  if (DoesCardExist(import.path)) {
    cardfile::OpenCard(import.path, cardfile::Access::kRead);
    if (IsTailDamaged(import)) return failure::kProblemsFound;
    ReadStoredReaders(import);
  }
  import.spool.path = TemporaryDirectory();
  import.spool.descriptor = OpenSpool();
  ReadAndJudge(import, inputName);
  cardfile::CloseCard();
  FindRepeats(import);
  if (import.refusals > 0 || import.isDryRun) {
    WarnOfOtherBooks(import);
    SaySummary(import, 0);
    return import.refusals > 0 ? failure::kProblemsFound : failure::kSuccess;
  }
  ThrowIfStopped();
  cardfile::OpenOrCreateCard(import.path);
  if (IsTailDamaged(import)) return failure::kProblemsFound;
  CheckAppendedMeanwhile(import);
  std::int64_t appended = AppendBatch(import);
  cardfile::CloseCard();
  WarnOfOtherBooks(import);
  SaySummary(import, appended);
  return failure::kSuccess;
}

// Every way out but the commit leaves the card file as it was.
void TakeBack(Import& import) {
  progress::End();
  if (int code = cardfile::TakeBackBatch()) {
    failure::Say(import.path + ": добавленное не убрано: " + failure::MessageOf(code) +
                 "; его уберёт следующий запуск readercard или readercard-tool repair");
  }
  try {
    cardfile::CloseCard();
  } catch (const failure::FileFailure&) {  // the lock goes with the process all the same
  }
  if (import.spool.descriptor >= 0) ::close(import.spool.descriptor);
  import.spool.descriptor = -1;
}

// Where the new readers wait for the append, and how to move that place.
std::string SpoolAdvice(const std::string& directory) {
  return "; новые читатели до записи хранятся во временном файле в " + directory +
         ", другой каталог для него задаёт переменная TMPDIR";
}

[[noreturn]] void EndStopped(Import& import) {
  TakeBack(import);
  failure::Say(import.path + ": прервано сигналом " + SignalName(StopSignal) +
               ", ничего не добавлено");
  EndBySignal(StopSignal);
}

}  // namespace

int ImportReaders(const std::string& path, const ImportOptions& options,
                  const std::string& inputName) {
  CatchStops();
  cardfile::AskWhileWaiting(IsStopNoted);  // a wait for a lock ends with the import
  // On the heap, so that all it holds can go before running out of memory
  // is told.
  auto import = std::make_unique<Import>();
  import->path = path;
  import->label = inputName == "-" ? kStandardInput : inputName;
  import->form = options.form;
  import->isDryRun = options.isDryRun;
  import->isQuiet = options.isQuiet;
  import->today = runtime::Today();
  try {
    int status = RunImport(*import, inputName);
    TakeBack(*import);
    return status;
  } catch (const Stopped&) {
    EndStopped(*import);
  } catch (const std::bad_alloc&) {
    TakeBack(*import);
    import.reset();
    failure::Say(path + ": не хватило памяти, ничего не добавлено");
    return failure::kFileFailed;
  } catch (const failure::FileFailure& failed) {
    if (IsStopNoted() && failed.code == EINTR) EndStopped(*import);  // a wait for the lock given up
    TakeBack(*import);
    bool isSpool = failed.path == import->spool.path;
    if (!import->isBatchBegun && !isSpool) throw;
    throw failure::FileFailure{
        failed.path, failed.code,
        path + ": ничего не добавлено" + (isSpool ? SpoolAdvice(failed.path) : "")};
  }
}

}  // namespace commands