// Power losses during the operations that write the card file: each one is
// run once under strace, its file-system calls are replayed onto copies of
// the starting files, and the power goes at every call, with each file's
// bytes and each name not yet synced kept or lost and a write in flight cut
// at its sectors. On each such copy `readercard-tool check` must write
// nothing; then the next start (a desk, a repair or an import) must leave
// the readers stored before intact and in order, the operation's readers
// all there or none, no journal, `check` content, and the next append
// working.
//
// POWERLOSS_SOAK=1 (make soak) takes every stop, each after every kind of
// start; otherwise every third stop and those next to a sync, the kinds of
// start by turns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "files/files.h"
#include "powerloss/crash_states.h"
#include "powerloss/trace_log.h"
#include "support/card_file.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using powerloss::Files;
using support::Reader;

constexpr const char* kCard = "DataCard.dat";
constexpr const char* kJournal = "DataCard.dat.journal";
constexpr const char* kStrace = "/usr/bin/strace";
constexpr std::size_t kRecordSize = sizeof(readers::ReaderRecord);
const std::string kEnterPrompt = "Для продолжения нажмите [Enter].";
const std::string kCsvHeader = "name,phone,birth_date,books\r\n";
// A wait that only a program that hangs reaches, also on a loaded machine.
constexpr int kBusyMachineMs = 20000;

bool IsSoak() { return std::getenv("POWERLOSS_SOAK") != nullptr; }

Reader NumberedReader(int number, bool withBook) {
  char phone[12];
  std::snprintf(phone, sizeof phone, "8916%07d", number);
  Reader reader{"Reader " + std::string(1, static_cast<char>('A' + number % 26)) + ".B.",
                phone,
                "01.09.1989",
                {},
                {}};
  if (withBook) reader.books = {"Book " + std::to_string(number) + "/01.12.2026"};
  return reader;
}

// The reader whose append a power loss tore, in the repair's fixtures.
Reader TornReader() { return NumberedReader(99, true); }

std::vector<Reader> NumberedReaders(int first, int count) {
  std::vector<Reader> readers;
  for (int k = 0; k < count; ++k) readers.push_back(NumberedReader(first + k, k % 2 == 0));
  return readers;
}

e2e::SessionOptions ProgramIn(const std::string& directory, const char* program) {
  return e2e::ProgramSession(program, directory, "2026-12-21 12:00:00");
}

// The same program with every call that may change a file logged; without
// a log, as it is.
e2e::SessionOptions Traced(e2e::SessionOptions options, const std::string& log) {
  if (log.empty()) return options;
  std::vector<std::string> args = {
      "-f",
      "-y",
      "-xx",
      "-s",
      "1000000",
      "-o",
      log,
      "-e",
      "trace=open,openat,creat,write,writev,pwrite64,pwritev,pwritev2,lseek,ftruncate,truncate,"
      "fallocate,fsync,fdatasync,sync_file_range,unlink,unlinkat,rename,renameat,renameat2,"
      "link,linkat,symlink,symlinkat,mkdir,mkdirat",
      options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = kStrace;
  options.args = args;
  // The leak check of the sanitizer build cannot work under a tracer.
  options.extraEnv.push_back("ASAN_OPTIONS=detect_leaks=0");
  return options;
}

std::string CsvOf(const std::vector<Reader>& readers) {
  std::string csv = kCsvHeader;
  for (const Reader& reader : readers) {
    csv += reader.name + "," + reader.phone + "," + reader.birthDate + "," +
           (reader.books.empty() ? "" : reader.books[0]) + "\r\n";
  }
  return csv;
}

std::string RegistrationKeys(const Reader& reader) {
  std::string keys = "i" + reader.name + "\r" + reader.phone + "\r" + reader.birthDate + "\r" +
                     std::to_string(reader.books.size()) + "\r";
  for (const std::string& book : reader.books) keys += book + "\r";
  return keys + "\r";
}

std::size_t TimesShown(const e2e::TerminalSession& session, const std::string& text) {
  std::size_t times = 0;
  for (std::size_t at = 0; (at = session.Output().find(text, at)) != std::string::npos;
       at += text.size()) {
    ++times;
  }
  return times;
}

// readercard started, at its menu, left by Esc: its start cuts back a torn
// append. `keys` are those of `registrations`, typed ahead.
::testing::AssertionResult StartAndLeave(const e2e::SessionOptions& options,
                                         std::string_view keys = {},
                                         std::size_t registrations = 0) {
  e2e::TerminalSession session(options);
  if (auto shown = e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}); !shown) return shown;
  if (!keys.empty()) {
    // Done once the last one's Enter prompt has come and the menu is back.
    session.Type(keys);
    auto isDone = [&] {
      return TimesShown(session, kEnterPrompt) == registrations &&
             session.Screen().find(e2e::kMenuBottom) != std::string::npos;
    };
    if (auto done = session.WaitUntil(isDone, "the menu after the registration", kBusyMachineMs);
        !done) {
      return done;
    }
  }
  if (auto quiet = session.WaitQuiet(100, kBusyMachineMs); !quiet) return quiet;
  session.Type("\x1b");
  int status = session.WaitExit(kBusyMachineMs);
  if (status != 0 || session.Output().find("Runtime error") != std::string::npos) {
    return ::testing::AssertionFailure() << "readercard ended with " << status << ":\n"
                                         << session.Screen();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunTool(const std::string& directory, std::vector<std::string> args,
                                   std::string_view input = {}, const std::string& log = {}) {
  e2e::SessionOptions options = ProgramIn(directory, "readercard-tool");
  options.args = args;
  e2e::PipeResult result = e2e::RunWithPipes(Traced(options, log), input, kBusyMachineMs);
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "readercard-tool " << args[0] << " ended with "
                                       << result.status << ": " << result.errors << result.output;
}

struct Case;
void PrintTo(const Case& c, std::ostream* out);

// The journal beside the starting card file: none (a tail is then a
// damaged one), that of an append of TornReader() torn, that of an
// unfinished batch, or that of the last stored reader's append, whole,
// whose removal a power loss took back.
enum class Journal { kNone, kAppend, kBatch, kDone };

// What a crash may leave of the operation's readers.
enum class Outcome {
  kNoneOrAll,  // one import
  kEachWhole,  // registrations one after another: the first ones of them
  kAll,        // a repair: the next start finishes what it began
};

struct Case {
  const char* name;
  std::vector<Reader> stored;        // in the card file at the start
  std::string tail = {};             // after them
  Journal journal = Journal::kNone;  // beside the card file
  std::vector<Reader> added = {};    // by the operation
  // Runs the operation in the directory, under strace when `log` is given.
  std::function<::testing::AssertionResult(const Case&, const std::string& directory,
                                           const std::string& log)>
      run;
  Outcome outcome = Outcome::kNoneOrAll;
  // After the start the operation is run again, as a person would who saw
  // it cut off, and must leave the files exactly as the whole run did.
  bool isRunAgain = false;
  // A directory stands at the journal's name (another user's, say), in the
  // run and in every copy: a desk journals under a name of its own.
  bool isJournalNameTaken = false;
};

// The files of the case into the directory; a directory at the journal's
// name is no file and stays out of the replay.
void PutFiles(const Case& c, const std::string& directory, const Files& files) {
  powerloss::WriteFiles(directory, files);
  if (c.isJournalNameTaken) std::filesystem::create_directory(directory + "/" + kJournal);
}

// check's verdict on sound files: content, or a warning of what stands at
// the journal's name.
::testing::AssertionResult CheckFindsNoFault(const std::string& directory) {
  bool isNameTaken = std::filesystem::is_directory(directory + "/" + kJournal);
  e2e::SessionOptions options = ProgramIn(directory, "readercard-tool");
  options.args = {"check"};
  e2e::PipeResult result = e2e::RunWithPipes(options, {}, kBusyMachineMs);
  if (result.status == 0 || (isNameTaken && result.status == 1)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "check ended with " << result.status << ": " << result.errors << result.output;
}

// The card files that a crash may rightly leave once the next start is done.
std::vector<std::string> RightCardsOf(const Case& c, const std::string& before,
                                      const std::string& after) {
  if (c.outcome == Outcome::kAll) return {after};
  if (c.outcome == Outcome::kNoneOrAll) return {before, after};
  std::vector<std::string> cards = {before};
  for (const Reader& reader : c.added)
    cards.push_back(cards.back() + support::CardFileBytes({reader}));
  return cards;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

::testing::AssertionResult Register(const Case& c, const std::string& directory,
                                    const std::string& log) {
  std::string keys;
  for (const Reader& reader : c.added) keys += RegistrationKeys(reader);
  return StartAndLeave(Traced(ProgramIn(directory, "readercard"), log), keys, c.added.size());
}

::testing::AssertionResult Import(const Case& c, const std::string& directory,
                                  const std::string& log) {
  return RunTool(directory, {"import", "-"}, CsvOf(c.added), log);
}

::testing::AssertionResult Repair(const Case&, const std::string& directory,
                                  const std::string& log) {
  return RunTool(directory, {"repair"}, {}, log);
}

Files StartingFiles(const Case& c) {
  Files files;
  if (c.stored.empty() && c.tail.empty()) return files;
  files[kCard] = support::CardFileBytes(c.stored, c.tail);
  auto sizeBefore = static_cast<std::int64_t>(c.stored.size() * kRecordSize);
  if (c.journal == Journal::kAppend) {
    files[kJournal] =
        support::AppendJournalBytes(sizeBefore, support::CardFileBytes({TornReader()}));
  }
  if (c.journal == Journal::kBatch) files[kJournal] = files::BatchJournalBytesOf(sizeBefore);
  if (c.journal == Journal::kDone) {
    files[kJournal] =
        support::AppendJournalBytes(sizeBefore - static_cast<std::int64_t>(kRecordSize),
                                    support::CardFileBytes({c.stored.back()}));
  }
  return files;
}

std::string CardOf(const Files& files) {
  auto found = files.find(kCard);
  return found == files.end() ? std::string() : found->second;
}

// Which program starts first after the power came back: a desk, the
// tool's repair, or an import of one more reader; each cuts back what its
// lock finds torn.
enum class NextStart { kDesk, kRepair, kImport };

const char* NameOf(NextStart start) {
  if (start == NextStart::kDesk) return "readercard";
  return start == NextStart::kRepair ? "readercard-tool repair" : "readercard-tool import";
}

// The reader appended after the power came back.
Reader NextReader() { return NumberedReader(77, true); }

::testing::AssertionResult Start(NextStart next, const std::string& directory) {
  if (next == NextStart::kDesk) return StartAndLeave(ProgramIn(directory, "readercard"));
  if (next == NextStart::kRepair) return RunTool(directory, {"repair"});
  return RunTool(directory, {"import", "-"}, CsvOf({NextReader()}));
}

// `check` on the files as the power left them: it never writes, and it
// either finds them sound or names what the next start will cut back (or
// that there is no card file yet).
::testing::AssertionResult CheckWritesNothing(const std::string& directory) {
  Files crashed = powerloss::ReadFiles(directory);
  e2e::SessionOptions options = ProgramIn(directory, "readercard-tool");
  options.args = {"check"};
  e2e::PipeResult result = e2e::RunWithPipes(options, {}, kBusyMachineMs);
  bool isAbsent = crashed.count(kCard) == 0 && result.status == 3;
  if (result.status != 0 && result.status != 1 && !isAbsent) {
    return ::testing::AssertionFailure()
           << "check ended with " << result.status << ": " << result.errors;
  }
  if (powerloss::ReadFiles(directory) != crashed)
    return ::testing::AssertionFailure() << "check wrote";
  return ::testing::AssertionSuccess();
}

// The next start after the power came back, and what the person then finds.
::testing::AssertionResult CheckNextStart(const Case& c, const Files& crashed, NextStart next,
                                          const std::string& before, const Files& end,
                                          bool& isAll) {
  support::TempDir directory("powerloss-next");
  PutFiles(c, directory.Path(), crashed);
  if (auto checked = CheckWritesNothing(directory.Path()); !checked) return checked;
  // Only a desk makes a card file where there is none.
  if (crashed.count(kCard) == 0) next = NextStart::kDesk;
  if (auto started = Start(next, directory.Path()); !started) return started;
  if (c.isRunAgain) {
    if (auto again = c.run(c, directory.Path(), ""); !again) return again;
  }
  Files found = powerloss::ReadFiles(directory.Path());
  const std::string after = CardOf(end);
  std::string card = CardOf(found);
  const std::string nextRecord = support::CardFileBytes({NextReader()});
  bool isAppended = next == NextStart::kImport;
  if (isAppended) {
    if (card.size() < nextRecord.size() ||
        card.substr(card.size() - nextRecord.size()) != nextRecord) {
      return ::testing::AssertionFailure() << "the import after the power loss added no record";
    }
    card.resize(card.size() - nextRecord.size());
  }
  isAll = card == after;
  std::vector<std::string> right = RightCardsOf(c, before, after);
  if (std::find(right.begin(), right.end(), card) == right.end()) {
    std::size_t same = 0;
    while (same < card.size() && same < after.size() && card[same] == after[same]) ++same;
    return ::testing::AssertionFailure()
           << "the card file after " << NameOf(next)
           << " is none of those the operation may leave (" << before.size() << " bytes before, "
           << after.size() << " with all of it): " << card.size() << " bytes, "
           << card.size() / kRecordSize << " whole records, first difference from the "
           << "whole operation at byte " << same;
  }
  if (c.isRunAgain && found != end) {
    return ::testing::AssertionFailure()
           << "the files after the operation run again differ from the whole run's";
  }
  // A journal of any name (a desk's own among them) or anything else the
  // whole run did not leave.
  for (const auto& [name, bytes] : found) {
    if (name != kCard && end.count(name) == 0) {
      return ::testing::AssertionFailure()
             << name << " of " << bytes.size() << " bytes is left after " << NameOf(next);
    }
  }
  if (auto checked = CheckFindsNoFault(directory.Path()); !checked) return checked;
  if (isAppended) return ::testing::AssertionSuccess();
  if (auto imported = Start(NextStart::kImport, directory.Path()); !imported) return imported;
  std::string appended = CardOf(powerloss::ReadFiles(directory.Path()));
  if (appended != card + nextRecord) {
    return ::testing::AssertionFailure() << "the next append left " << appended.size()
                                         << " bytes instead of " << card.size() + kRecordSize;
  }
  return ::testing::AssertionSuccess();
}

std::string CaseName(const ::testing::TestParamInfo<Case>& tested) { return tested.param.name; }

class PowerLoss : public ::testing::TestWithParam<Case> {};

// strace installed, and allowed to trace here.
bool IsTracingPossible() {
  if (::access(kStrace, X_OK) != 0) return false;
  e2e::SessionOptions options;
  options.program = kStrace;
  options.args = {"-o", "/dev/null", "/bin/true"};
  return e2e::RunWithPipes(options, {}, kBusyMachineMs).status == 0;
}

TEST_P(PowerLoss, EveryCrashLeavesTheReadersBeforeAndTheOperationWholeOrNotAtAll) {
  static const bool isTracingPossible = IsTracingPossible();
  if (!isTracingPossible) GTEST_SKIP() << "strace is not installed or may not trace here";
  const Case& c = GetParam();
  support::TempDir logs("powerloss-log");
  support::TempDir run("powerloss-run");
  const std::string directory = std::filesystem::canonical(run.Path()).string();
  const Files start = StartingFiles(c);
  PutFiles(c, directory, start);
  ASSERT_TRUE(c.run(c, directory, logs / "trace.log"));
  const Files end = powerloss::ReadFiles(directory);
  const std::vector<powerloss::Step> steps =
      powerloss::ParseTrace(support::ReadFileBytes(logs / "trace.log"), directory);
  ASSERT_FALSE(steps.empty());
  // The replay of every call is the run itself, byte for byte.
  ASSERT_TRUE(powerloss::ReplaySteps(start, steps) == end) << "the replay differs from the run";
  const std::string before = CardOf(start);
  const std::string after = CardOf(end);
  ASSERT_EQ(after, support::CardFileBytes(c.stored) + support::CardFileBytes(c.added));

  const std::vector<powerloss::CrashState> states =
      powerloss::ListCrashStates(start, steps, IsSoak() ? 1 : 3);
  ASSERT_FALSE(states.empty()) << "no crash state to check";
  // Each state after each kind of next start; in the short run by turns.
  std::vector<NextStart> starts = {NextStart::kDesk, NextStart::kRepair, NextStart::kImport};
  if (c.isRunAgain) starts = {NextStart::kDesk};
  // A fault shows in many states alike: each kind is told once, with the
  // first states that show it.
  std::map<std::string, std::vector<std::string>> violations;
  int whole = 0, checks = 0;
  for (std::size_t i = 0; i < states.size(); ++i) {
    for (std::size_t k = 0; k < starts.size(); ++k) {
      if (!IsSoak() && (i + k) % starts.size() != 0) continue;
      bool isAll = false;
      ::testing::AssertionResult checked =
          CheckNextStart(c, states[i].files, starts[k], before, end, isAll);
      if (!checked) violations[checked.message()].push_back(states[i].label);
      whole += isAll;
      ++checks;
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::printf("  call %zu: %s\n", i + 1, powerloss::DescribeStep(steps[i]).c_str());
  }
  std::size_t violated = 0;
  for (const auto& [message, labels] : violations) {
    violated += labels.size();
    ::testing::Message where;
    for (std::size_t i = 0; i < labels.size() && i < 3; ++i) where << "\n  " << labels[i];
    ADD_FAILURE() << message << "\nin " << labels.size() << " states, among them:" << where;
  }
  std::printf(
      "%s: %zu calls, %zu crash states, %d checks: %d with the whole operation, %d without, "
      "%zu violations\n",
      c.name, steps.size(), states.size(), checks, whole, checks - whole, violated);
}

// The checker itself: an append that no journal guards, replayed, is told
// wherever the power left a part of its record (a cut past the record's
// last text leaves it whole), and passes where it did not.
TEST(PowerLossCheck, TellsEachRecordThatAnUnguardedAppendLeftTorn) {
  const Case c{.name = "UnguardedAppend",
               .stored = NumberedReaders(1, 2),
               .added = {NumberedReader(10, true)},
               .run = Register};
  const Files start = StartingFiles(c);
  const std::string before = CardOf(start);
  const std::vector<powerloss::Step> steps = {
      {powerloss::StepKind::kWrite, kCard, "", static_cast<std::int64_t>(before.size()),
       support::CardFileBytes(c.added), "pwrite64"},
      {powerloss::StepKind::kSyncFile, kCard, "", 0, "", "fdatasync"},
  };
  const Files end = powerloss::ReplaySteps(start, steps);
  int torn = 0;
  for (const powerloss::CrashState& state : powerloss::ListCrashStates(start, steps)) {
    bool isAll = false;
    std::string card = CardOf(state.files);
    bool isTorn = card != before && card != CardOf(end);
    torn += isTorn;
    EXPECT_EQ(!CheckNextStart(c, state.files, NextStart::kDesk, before, end, isAll), isTorn)
        << state.label;
  }
  EXPECT_GT(torn, 0);
}

// The starting readers, what the operation adds, and how the person goes on.
INSTANTIATE_TEST_SUITE_P(
    Operations, PowerLoss,
    ::testing::Values(Case{.name = "RegistrationIntoACardFileOfThree",
                           .stored = NumberedReaders(1, 3),
                           .added = {NumberedReader(10, true)},
                           .run = Register},
                      Case{.name = "RegistrationIntoANewCardFile",
                           .stored = {},
                           .added = {NumberedReader(10, false)},
                           .run = Register},
                      Case{.name = "RegistrationAfterAJournalLeftByAWholeAppend",
                           .stored = NumberedReaders(1, 3),
                           .journal = Journal::kDone,
                           .added = {NumberedReader(10, true)},
                           .run = Register},
                      Case{.name = "RegistrationWhereTheJournalsNameIsTaken",
                           .stored = NumberedReaders(1, 2),
                           .added = {NumberedReader(10, true)},
                           .run = Register,
                           .isJournalNameTaken = true},
                      Case{.name = "TwoRegistrationsInOneRun",
                           .stored = NumberedReaders(1, 1),
                           .added = NumberedReaders(10, 2),
                           .run = Register,
                           .outcome = Outcome::kEachWhole},
                      Case{.name = "ImportOfThree",
                           .stored = NumberedReaders(1, 2),
                           .added = NumberedReaders(20, 3),
                           .run = Import},
                      Case{.name = "RepairOfATornAppend",
                           .stored = NumberedReaders(1, 2),
                           .tail = support::CardFileBytes({TornReader()}).substr(0, 3000),
                           .journal = Journal::kAppend,
                           .run = Repair,
                           .outcome = Outcome::kAll},
                      Case{.name = "RepairOfAnUnfinishedImport",
                           .stored = NumberedReaders(1, 2),
                           .tail = support::CardFileBytes(NumberedReaders(20, 3)).substr(0, 14000),
                           .journal = Journal::kBatch,
                           .run = Repair,
                           .outcome = Outcome::kAll},
                      // Cut off once the tail's file is made, the repair is
                      // run again and completes that file.
                      Case{.name = "RepairOfADamagedTail",
                           .stored = NumberedReaders(1, 2),
                           .tail = std::string(5000, 'x'),
                           .run = Repair,
                           .outcome = Outcome::kAll,
                           .isRunAgain = true}),
    CaseName);

}  // namespace
