// readercard under faults, through the terminal: killed at random moments
// of its registrations, two desks registering on one card file at once, a
// search against another desk's appends, and reports sent to a device, a
// pipe and a directory that may not be read, and an append cut short by a
// file size limit. After each, DataCard.dat holds whole records, each one
// registered once, in the order registered.
//
// RELIABILITY_SOAK=1 (make soak) runs the loops at length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "files/files.h"
#include "support/card_file.h"
#include "support/matching.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/waits.h"

namespace {

using support::Reader;

constexpr std::size_t kRecordSize = 6402;
const std::string kEnterPrompt = "Для продолжения нажмите [Enter].";
const std::string kAlreadyRegistered = "Этот пользоваталь уже записан в библиотеке.";
const std::string kCountPrompt = "Кол-во взятых книг (до 20): ";

// The limit of a wait that a fully loaded machine (the whole suite at once)
// may stretch: only a program that hangs reaches it.
constexpr int kBusyMachineMs = 20000;

bool IsSoak() { return std::getenv("RELIABILITY_SOAK") != nullptr; }

e2e::SessionOptions Options(const std::string& directory) {
  return e2e::ProgramSession("readercard", directory, "2026-12-21 12:00:00");
}

// Readers told apart by their phone: the desk and a number.
Reader DeskReader(int desk, int number, bool withBook = true) {
  char phone[32];  // room for any two ints: the phone itself is 11 digits
  std::snprintf(phone, sizeof phone, "8%02d%08d", desk, number);
  Reader reader{"Reader A.B.", phone, "01.09.1989", {}, {}};
  if (withBook) reader.books = {"Book " + std::to_string(number % 7) + "/01.12.2026"};
  return reader;
}

// Every key of a registration up to the count's Enter, typed ahead.
std::string KeysUpToCount(const Reader& reader) {
  return "i" + reader.name + "\r" + reader.phone + "\r" + reader.birthDate + "\r" +
         std::to_string(reader.books.size());
}

// The whole registration and the Enter that brings the menu back.
std::string RegistrationKeys(const Reader& reader) {
  std::string keys = KeysUpToCount(reader) + "\r";
  for (const std::string& book : reader.books) keys += book + "\r";
  return keys + "\r";
}

std::string CardFileOf(const std::string& directory) {
  std::error_code missing;
  if (!std::filesystem::exists(directory + "/DataCard.dat", missing)) return {};
  return support::ReadFileBytes(directory + "/DataCard.dat");
}

bool HasJournal(const std::string& directory) {
  return std::filesystem::exists(directory + "/DataCard.dat.journal");
}

// The file is whole records, each one of `registered` (by its bytes), in
// their order and none twice; `stored` gets their indices.
::testing::AssertionResult HoldsRecordsInOrder(const std::string& bytes,
                                               const std::vector<Reader>& registered,
                                               std::vector<std::size_t>& stored) {
  stored.clear();
  if (bytes.size() % kRecordSize != 0) {
    return ::testing::AssertionFailure()
           << "a fragment of " << bytes.size() % kRecordSize << " bytes after "
           << bytes.size() / kRecordSize << " records";
  }
  std::map<std::string, std::size_t> indexOf;
  for (std::size_t i = 0; i < registered.size(); ++i) {
    indexOf.emplace(support::CardFileBytes({registered[i]}), i);
  }
  for (std::size_t offset = 0; offset < bytes.size(); offset += kRecordSize) {
    auto found = indexOf.find(bytes.substr(offset, kRecordSize));
    if (found == indexOf.end()) {
      return ::testing::AssertionFailure()
             << "record " << offset / kRecordSize << " is none of the registered ones";
    }
    if (!stored.empty() && found->second <= stored.back()) {
      return ::testing::AssertionFailure()
             << "record " << offset / kRecordSize << " is out of order or twice";
    }
    stored.push_back(found->second);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsNoRuntimeError(const e2e::TerminalSession& session) {
  if (session.Output().find("Runtime error") == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "stopped: " << session.Screen();
}

// What a desk is to type, a piece at a time (a registration, a search),
// never more than two pieces ahead of what it has done: the terminal's
// input queue holds only a few kilobytes.
struct Feed {
  e2e::TerminalSession* desk;
  std::vector<std::string> pieces;
  std::function<std::size_t()> piecesDone;
  std::size_t typed = 0;
};

// Types the feeds and reads every desk's output in turn (a desk whose
// terminal is not read stops at its next write) until all are done.
::testing::AssertionResult RunFeeds(std::vector<Feed>& feeds) {
  auto deadline = std::chrono::steady_clock::now() + support::Scaled(std::chrono::seconds(120));
  for (;;) {
    bool isDone = true;
    for (Feed& feed : feeds) {
      std::size_t done = feed.piecesDone();
      while (feed.typed < feed.pieces.size() && feed.typed < done + 2) {
        feed.desk->Type(feed.pieces[feed.typed++]);
      }
      isDone = isDone && done >= feed.pieces.size();
    }
    if (isDone) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > deadline) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << "not done within " << 120 * support::TimeScale() << " s; pieces done:";
      for (Feed& feed : feeds) failure << ' ' << feed.piecesDone() << '/' << feed.pieces.size();
      return failure;
    }
    for (Feed& feed : feeds) feed.desk->WaitQuiet(5, 10);
  }
}

// How often the text stands in the desk's output so far.
std::size_t TimesShown(const e2e::TerminalSession& desk, const std::string& text) {
  std::size_t times = 0;
  for (std::size_t at = 0; (at = desk.Output().find(text, at)) != std::string::npos;
       at += text.size()) {
    ++times;
  }
  return times;
}

void FinishAtMenu(e2e::TerminalSession& session) {
  ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(kBusyMachineMs), 0) << session.Screen();
  EXPECT_TRUE(e2e::IsCooked(session.Modes())) << "the terminal restored";
}

// One desk registers the readers, finds the last by its phone, and leaves
// by Esc, with no run-time error on the way.
void RegisterThenFindTheLast(const e2e::SessionOptions& options,
                             const std::vector<Reader>& readers) {
  e2e::TerminalSession session(options);
  ASSERT_TRUE(e2e::MenuShown(session));
  std::string keys;
  for (const Reader& reader : readers) keys += RegistrationKeys(reader);
  session.Type(keys);
  session.Type("f2" + readers.back().phone + "\r");
  ASSERT_TRUE(session.WaitForText("Телефон: " + readers.back().phone));
  ASSERT_TRUE(session.WaitForText(kEnterPrompt));
  EXPECT_TRUE(ShowsNoRuntimeError(session));
  session.Type("\r");
  FinishAtMenu(session);
}

// Whether a desk's journal stands in the directory, at the journal's name
// or under a desk's own.
bool HasAnyJournal(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename();
    if (name.rfind("DataCard.dat.journal.", 0) == 0) return true;
  }
  auto primary = std::filesystem::symlink_status(directory + "/DataCard.dat.journal");
  return std::filesystem::is_regular_file(primary);
}

// The bytes that the process has read or written so far, as the kernel
// counts them ("rchar:" or "wchar:").
long long BytesMovedBy(pid_t pid, const std::string& counter) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == counter) return value;
  }
  return -1;
}

long long BytesReadBy(pid_t pid) { return BytesMovedBy(pid, "rchar:"); }
long long BytesWrittenBy(pid_t pid) { return BytesMovedBy(pid, "wchar:"); }

// Registration typed ahead and cut by SIGKILL at a random moment, again and
// again; each start first cuts back what the last kill tore. The moment is
// a random point in what the program writes (screens, journal, records),
// not on a clock, so a slow machine moves it nowhere.
void RunKillLoop(const std::string& directory, int kills) {
  std::mt19937 random(std::random_device{}());
  std::vector<Reader> registered;
  int inAppend = 0, torn = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    e2e::TerminalSession session(Options(directory));
    ASSERT_TRUE(e2e::MenuShown(session));
    std::vector<std::size_t> stored;
    ASSERT_TRUE(HoldsRecordsInOrder(CardFileOf(directory), registered, stored));
    ASSERT_FALSE(HasAnyJournal(directory)) << "the start leaves no journal";
    std::string keys;
    for (int k = 0; k < 3; ++k) {
      registered.push_back(DeskReader(1, static_cast<int>(registered.size())));
      keys += RegistrationKeys(registered.back());
    }
    const long long start = BytesWrittenBy(session.Pid());
    ASSERT_GE(start, 0);
    // At least the three records are written: every moment chosen comes.
    const long long at = std::uniform_int_distribution<long long>(
        0, static_cast<long long>(3 * kRecordSize) - 1)(random);
    session.Type(keys);
    ASSERT_TRUE(session.WaitUntil([&] { return BytesWrittenBy(session.Pid()) - start >= at; },
                                  "the registrations under way", kBusyMachineMs));
    session.Signal(SIGKILL);
    EXPECT_EQ(session.WaitExit(), 128 + SIGKILL);
    inAppend += HasAnyJournal(directory);
    torn += CardFileOf(directory).size() % kRecordSize != 0;
  }
  e2e::TerminalSession last(Options(directory));
  ASSERT_TRUE(e2e::MenuShown(last));
  std::vector<std::size_t> stored;
  ASSERT_TRUE(HoldsRecordsInOrder(CardFileOf(directory), registered, stored));
  ASSERT_FALSE(stored.empty());
  // The last reader stored is found again, and a new one can be added.
  const Reader& found = registered[stored.back()];
  last.Type("f2" + found.phone + "\r");
  ASSERT_TRUE(last.WaitForText("Телефон: " + found.phone));
  ASSERT_TRUE(last.WaitForText(kEnterPrompt));
  registered.push_back(DeskReader(1, static_cast<int>(registered.size())));
  last.Type("\r" + RegistrationKeys(registered.back()));
  FinishAtMenu(last);
  std::vector<std::size_t> after;
  ASSERT_TRUE(HoldsRecordsInOrder(CardFileOf(directory), registered, after));
  EXPECT_EQ(after.size(), stored.size() + 1);
  std::printf("%d kills: %zu readers stored, %d inside an append, %d left a torn record\n", kills,
              after.size(), inAppend, torn);
}

TEST(KillLoop, EveryKillLeavesWholeRecordsInOrderAndTheNextStartWorks) {
  support::TempDir directory("kill-loop");
  RunKillLoop(directory.Path(), IsSoak() ? 2000 : 120);
}

// The same where a FIFO stands at the journal's name in a sticky directory
// that anyone may write: each desk journals its appends under a name of
// its own, and each start cuts back what a kill tore under any of them.
TEST(KillLoop, WithTheJournalsNameTakenEveryKillIsCutBackAllTheSame) {
  support::TempDir directory("kill-loop-taken");
  ASSERT_EQ(::chmod(directory.Path().c_str(), 01777), 0);
  ASSERT_EQ(::mkfifo((directory / "DataCard.dat.journal").c_str(), 0666), 0);
  RunKillLoop(directory.Path(), IsSoak() ? 1000 : 60);
  EXPECT_TRUE(std::filesystem::is_fifo(directory / "DataCard.dat.journal"));
}

// Two desks on one card file. Some rounds the same reader is registered at
// both, so the second append must see the first under its lock.
TEST(TwoDesks, RegistrationsTogetherLoseAndDoubleNoReader) {
  support::TempDir directory("two-desks");
  const int rounds = IsSoak() ? 300 : 24;
  e2e::TerminalSession desks[2] = {e2e::TerminalSession(Options(directory.Path())),
                                   e2e::TerminalSession(Options(directory.Path()))};
  for (auto& desk : desks) ASSERT_TRUE(e2e::MenuShown(desk, {.timeoutMs = kBusyMachineMs}));
  std::vector<Reader> ofDesk[2];
  int refusals = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool isSameReader = round % 3 == 2;
    Reader readers[2] = {DeskReader(1, round, false),
                         DeskReader(isSameReader ? 1 : 2, round, false)};
    for (int d = 0; d < 2; ++d) desks[d].Type(KeysUpToCount(readers[d]));
    for (auto& desk : desks) ASSERT_TRUE(desk.WaitForText(kCountPrompt + "0"));
    // Both reach the append at the same moment.
    for (auto& desk : desks) desk.Signal(SIGSTOP);
    for (auto& desk : desks) desk.Type("\r");
    for (auto& desk : desks) desk.Signal(SIGCONT);
    int refused = 0;
    for (auto& desk : desks) {
      // The message comes before the prompt, in the same write.
      ASSERT_TRUE(desk.WaitForText(kEnterPrompt));
      refused += desk.Screen().find(kAlreadyRegistered) != std::string::npos;
      desk.Type("\r");
    }
    EXPECT_EQ(refused, isSameReader ? 1 : 0);
    refusals += refused;
    for (auto& desk : desks) ASSERT_TRUE(e2e::MenuShown(desk));
    ofDesk[0].push_back(readers[0]);
    if (!isSameReader) ofDesk[1].push_back(readers[1]);
  }
  // Then each desk registers a run of readers, both at once.
  const int run = IsSoak() ? 300 : 30;
  std::vector<Feed> feeds;
  for (int d = 0; d < 2; ++d) {
    feeds.push_back({&desks[d], {}, [&desks, d, before = TimesShown(desks[d], kEnterPrompt)] {
                       return TimesShown(desks[d], kEnterPrompt) - before;
                     }});
    for (int k = 0; k < run; ++k) {
      ofDesk[d].push_back(DeskReader(d + 3, k));
      feeds.back().pieces.push_back(RegistrationKeys(ofDesk[d].back()));
    }
  }
  ASSERT_TRUE(RunFeeds(feeds));
  for (auto& desk : desks) {
    EXPECT_TRUE(ShowsNoRuntimeError(desk));
    FinishAtMenu(desk);
  }
  // Each reader once; each desk's own in the order it typed them.
  std::string bytes = CardFileOf(directory.Path());
  ASSERT_EQ(bytes.size(), (ofDesk[0].size() + ofDesk[1].size()) * kRecordSize);
  for (int d = 0; d < 2; ++d) {
    std::set<std::string> others;
    for (const Reader& reader : ofDesk[1 - d]) others.insert(support::CardFileBytes({reader}));
    std::string own;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kRecordSize) {
      std::string record = bytes.substr(offset, kRecordSize);
      if (others.count(record) == 0) own += record;
    }
    std::vector<std::size_t> order;
    EXPECT_TRUE(HoldsRecordsInOrder(own, ofDesk[d], order)) << "desk " << d + 1;
    EXPECT_EQ(order.size(), ofDesk[d].size()) << "desk " << d + 1;
  }
  std::printf(
      "%d rounds at the same moment (%d refused as already registered), then %d "
      "registrations at both desks at once: %zu readers stored\n",
      rounds, refusals, 2 * run, bytes.size() / kRecordSize);
}

// One desk searches again and again while the other appends: every search
// reads whole records only.
TEST(TwoDesks, SearchAgainstAStreamOfAppendsNeverStops) {
  support::TempDir directory("search-appends");
  const int count = IsSoak() ? 1000 : 150;
  e2e::TerminalSession writer(Options(directory.Path()));
  e2e::TerminalSession searcher(Options(directory.Path()));
  ASSERT_TRUE(e2e::MenuShown(writer, {.timeoutMs = kBusyMachineMs}));
  ASSERT_TRUE(e2e::MenuShown(searcher, {.timeoutMs = kBusyMachineMs}));
  const std::string notice = "Отчет сформирован (файл: report.txt).";
  std::vector<Feed> feeds = {{&writer, {}, [&] { return TimesShown(writer, kEnterPrompt); }},
                             {&searcher, {}, [&] { return TimesShown(searcher, notice); }}};
  for (int k = 0; k < count; ++k) {
    feeds[0].pieces.push_back(RegistrationKeys(DeskReader(5, k)));
    feeds[1].pieces.push_back("f2" + DeskReader(5, count - 1 - k).phone + "\r\r");
  }
  ASSERT_TRUE(RunFeeds(feeds));
  EXPECT_EQ(CardFileOf(directory.Path()).size(), static_cast<std::size_t>(count) * kRecordSize);
  for (auto* desk : {&writer, &searcher}) {
    EXPECT_TRUE(ShowsNoRuntimeError(*desk));
    FinishAtMenu(*desk);
  }
  std::printf("%d searches against %d appends\n", count, count);
}

// Only a regular file is synced: a report to a device or a pipe succeeds.
TEST(ReportFile, ToNullDeviceAndToAFifoTheReportSucceeds) {
  support::TempDir directory("report-devices");
  const std::string report = directory / "Report.txt";
  ASSERT_EQ(::symlink("/dev/null", report.c_str()), 0);
  {
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type("e");
    ASSERT_TRUE(session.WaitForText(kEnterPrompt));
    EXPECT_TRUE(session.WaitForText("отчет сформирован (файл: report.txt)"));
    EXPECT_TRUE(ShowsNoRuntimeError(session));
    session.Type("\r");
    FinishAtMenu(session);
  }
  ASSERT_EQ(::unlink(report.c_str()), 0);
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  int reader = ::open(report.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  e2e::TerminalSession session(Options(directory.Path()));
  ASSERT_TRUE(e2e::MenuShown(session));
  session.Type("g");
  ASSERT_TRUE(session.WaitForText(kEnterPrompt));
  EXPECT_TRUE(ShowsNoRuntimeError(session));
  char bytes[256] = {};
  ssize_t got = ::read(reader, bytes, sizeof bytes);
  ::close(reader);
  EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0),
            support::ToCp866("По вашему запросу ничего не найдено.") + "\r\n");
  session.Type("\r");
  FinishAtMenu(session);
}

// What a kill in the middle of the record's write leaves (the write cut at
// a page boundary): with the journal the next start cuts it back; a
// fragment that no journal names is met by the scan as before.
TEST(DataFile, TornAppendOfAKilledRunIsCutBackAtTheNextStart) {
  const std::vector<Reader> stored = {DeskReader(7, 1), DeskReader(7, 2)};
  const std::string third = support::CardFileBytes({DeskReader(7, 3)});
  for (bool hasJournal : {true, false}) {
    SCOPED_TRACE(hasJournal ? "journal" : "no journal");
    support::TempDir directory("torn-append");
    support::WriteCardFile(directory.Path(), stored, third.substr(0, 5550));
    const std::string whole = CardFileOf(directory.Path()).substr(0, 2 * kRecordSize);
    if (hasJournal) {
      support::WriteFileBytes(directory / "DataCard.dat.journal",
                              support::AppendJournalBytes(2 * kRecordSize, third));
    }
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type("f2" + stored[1].phone + "\r");
    if (!hasJournal) {
      EXPECT_EQ(session.WaitExit(), 100);
      EXPECT_TRUE(session.WaitForText("Runtime error 100 at "));
      EXPECT_EQ(CardFileOf(directory.Path()).size(), 2 * kRecordSize + 5550);
      continue;
    }
    ASSERT_TRUE(session.WaitForText("Телефон: " + stored[1].phone));
    ASSERT_TRUE(session.WaitForText(kEnterPrompt));
    EXPECT_TRUE(ShowsNoRuntimeError(session));
    EXPECT_TRUE(CardFileOf(directory.Path()) == whole) << "cut back to the two whole records";
    EXPECT_FALSE(HasJournal(directory.Path()));
    session.Type("\r");
    FinishAtMenu(session);
  }
}

// Mode 0300: names may be made and used, the directory not read, so its
// sync after the file's creation cannot be done; the record stands.
TEST(DataFile, InADirectoryThatMayNotBeReadRegistrationGoesOn) {
  support::TempDir directory("write-only");
  e2e::SessionOptions options = Options(directory.Path());
  if (!e2e::RunAsNobodyWhenRoot(options, directory.Path())) {
    GTEST_SKIP() << "nobody cannot reach " << directory.Path() << " to run the program there";
  }
  // Root reads any directory: the test runs as nobody, who owns this one.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(directory.Path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0300), 0);
  std::vector<Reader> registered = {DeskReader(6, 1), DeskReader(6, 2)};
  RegisterThenFindTheLast(options, {registered[0], registered[1]});
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0700), 0);
  std::vector<std::size_t> stored;
  EXPECT_TRUE(HoldsRecordsInOrder(CardFileOf(directory.Path()), registered, stored));
  EXPECT_EQ(stored.size(), 2u);
}

// The card file (and the report) may be written but their directory not
// (another user's directory): no journal can be made there, and
// registration goes on without it.
TEST(DataFile, InADirectoryThatMayNotBeWrittenRegistrationGoesOn) {
  support::TempDir directory("no-journal");
  const std::vector<Reader> registered = {DeskReader(8, 1), DeskReader(8, 2), DeskReader(8, 3)};
  support::WriteCardFile(directory.Path(), {registered[0]}, "");
  const std::string path = directory / "DataCard.dat";
  e2e::SessionOptions options = Options(directory.Path());
  if (!e2e::RunAsNobodyWhenRoot(options, directory.Path())) {
    GTEST_SKIP() << "nobody cannot reach " << directory.Path() << " to run the program there";
  }
  const std::string report = directory / "Report.txt";
  support::WriteFileBytes(report, "");
  for (const std::string& file : {path, report}) ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0555), 0);
  RegisterThenFindTheLast(options, {registered[1], registered[2]});
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0700), 0);
  std::vector<std::size_t> stored;
  EXPECT_TRUE(HoldsRecordsInOrder(CardFileOf(directory.Path()), registered, stored));
  EXPECT_EQ(stored.size(), registered.size());
  EXPECT_FALSE(HasJournal(directory.Path()));
}

// Where no journal may be made, a journal left by a kill that this desk
// may neither remove nor overwrite names a record as long as the next one:
// an append without a journal would be cut away by the next lock. The
// registration stops before anything is written.
TEST(DataFile, ALeftJournalThatMayNotBeReplacedStopsRegistrationBeforeAnyWrite) {
  support::TempDir directory("stale-journal");
  const std::vector<Reader> stored = {DeskReader(9, 1)};
  support::WriteCardFile(directory.Path(), stored, "");
  const std::string path = directory / "DataCard.dat";
  const std::string journal = directory / "DataCard.dat.journal";
  const std::string left = support::CardFileBytes({DeskReader(9, 2)});
  support::WriteFileBytes(journal, support::AppendJournalBytes(kRecordSize, left));
  const std::string before = CardFileOf(directory.Path());
  e2e::SessionOptions options = Options(directory.Path());
  if (!e2e::RunAsNobodyWhenRoot(options, directory.Path())) {
    GTEST_SKIP() << "nobody cannot reach " << directory.Path() << " to run the program there";
  }
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(journal.c_str(), 0444), 0);  // root's or our own: the desk may not write it
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0555), 0);
  {
    e2e::TerminalSession session(options);
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type(RegistrationKeys(DeskReader(9, 3)));
    EXPECT_EQ(session.WaitExit(), EACCES);
    EXPECT_TRUE(session.WaitForText("Runtime error 013 at "));
  }
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0700), 0);
  EXPECT_TRUE(CardFileOf(directory.Path()) == before) << "the card file is unchanged";
  EXPECT_TRUE(support::ReadFileBytes(journal) == support::AppendJournalBytes(kRecordSize, left));
}

// A desk stopped in the middle of a long pension listing keeps no other
// desk waiting: another starts (its start-up takes the exclusive lock) and
// registers meanwhile, and the stopped one then finishes its listing.
TEST(TwoDesks, ADeskStoppedInItsListingKeepsNoOtherWaiting) {
  support::TempDir directory("stopped-listing");
  std::vector<Reader> pensioners;
  for (int k = 0; k < 3000; ++k) {
    Reader reader = DeskReader(3, k, false);
    reader.birthDate = "01.01.1940";
    pensioners.push_back(reader);
  }
  support::WriteCardFile(directory.Path(), pensioners, "");
  const std::string before = CardFileOf(directory.Path());
  e2e::TerminalSession listing(Options(directory.Path()));
  ASSERT_TRUE(e2e::MenuShown(listing, {.timeoutMs = kBusyMachineMs}));
  long long start = BytesReadBy(listing.Pid());
  ASSERT_GE(start, 0);
  listing.Type("e");
  // Stopped once a third of the file is read: in the middle of its scan.
  const long long third = static_cast<long long>(before.size() / 3);
  ASSERT_TRUE(listing.WaitUntil([&] { return BytesReadBy(listing.Pid()) - start >= third; },
                                "the listing's scan under way", kBusyMachineMs));
  listing.Signal(SIGSTOP);
  const Reader registered = DeskReader(4, 1);
  {
    e2e::TerminalSession desk(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(desk, {.timeoutMs = kBusyMachineMs}))
        << "the start waited for the lock";
    desk.Type(RegistrationKeys(registered));
    ASSERT_TRUE(desk.WaitUntil([&] { return CardFileOf(directory.Path()).size() > before.size(); },
                               "the registration written", kBusyMachineMs));
    EXPECT_TRUE(ShowsNoRuntimeError(desk));
    FinishAtMenu(desk);
  }
  listing.Signal(SIGCONT);
  ASSERT_TRUE(listing.WaitForText(kEnterPrompt, kBusyMachineMs));
  EXPECT_TRUE(ShowsNoRuntimeError(listing));
  std::string lines = support::ReadFileBytes(directory / "Report.txt");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3000) << "every pensioner listed";
  listing.Type("\r");
  FinishAtMenu(listing);
  EXPECT_TRUE(CardFileOf(directory.Path()) == before + support::CardFileBytes({registered}));
}

// ---------------------------------------------------------------------------
// A shared directory: what other users may plant beside the card file.

constexpr uid_t kOtherUser = 12345;       // no account: may write none of the desk's files
constexpr uid_t kDirectoryOwner = 12346;  // owns the shared directory

// fs.protected_symlinks and fs.protected_regular off while the test runs,
// where it may set them (they are off on many machines): the programs keep
// those rules themselves.
class KernelRulesOff {
 public:
  KernelRulesOff() {
    for (const char* name : {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"}) {
      std::ifstream in(name);
      std::string value;
      if (!(in >> value) || value == "0") continue;
      std::ofstream out(name);
      if (out << "0\n" && out.flush()) saved_.emplace_back(name, value);
    }
  }
  ~KernelRulesOff() {
    for (const auto& [name, value] : saved_) std::ofstream(name) << value << "\n";
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

void Plant(const std::string& name, const std::string& bytes, uid_t owner, mode_t mode) {
  support::WriteFileBytes(name, bytes);
  ASSERT_EQ(::chown(name.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(name.c_str(), mode), 0);
}

void PlantLink(const std::string& name, const std::string& target, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
  ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0);
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Planted at the journal's name in a sticky directory that anyone may
// write: never read as a journal, never written through, never waited
// for. Two desks in turn start and register, run as root and as nobody
// (who may remove nothing of another user there); the card file holds
// what it held and their readers, and the desk user's file is untouched.
TEST(SharedDirectory, PlantedJournalsChangeNothingAndEveryDeskStillRegisters) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const std::vector<Reader> stored = {DeskReader(11, 1), DeskReader(11, 2)};
  std::string other = support::CardFileBytes({stored[1]});
  other[1] ^= 1;
  // The size before the last record and another record: a genuine journal
  // like it would cut the last reader away.
  const std::string cutting = support::AppendJournalBytes(kRecordSize, other);
  struct Case {
    const char* label;
    std::function<void(const std::string& journal, const std::string& victim)> plant;
  };
  const Case cases[] = {
      {"another user's journal naming the last record torn",
       [&](const std::string& journal, const std::string&) {
         Plant(journal, cutting, kOtherUser, 0644);
       }},
      {"a journal that anyone may write",
       [&](const std::string& journal, const std::string&) { Plant(journal, cutting, 0, 0666); }},
      {"another user's batch journal",
       [&](const std::string& journal, const std::string&) {
         Plant(journal, files::BatchJournalBytesOf(0), kOtherUser, 0644);
       }},
      {"a link to the desk user's own file",
       [&](const std::string& journal, const std::string& victim) {
         PlantLink(journal, victim, kOtherUser);
       }},
      {"a FIFO",
       [&](const std::string& journal, const std::string&) {
         ASSERT_EQ(::mkfifo(journal.c_str(), 0666), 0);
         ASSERT_EQ(::chown(journal.c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"a directory",
       [&](const std::string& journal, const std::string&) {
         ASSERT_EQ(::mkdir(journal.c_str(), 0777), 0);
         ASSERT_EQ(::chown(journal.c_str(), kOtherUser, kOtherUser), 0);
       }},
  };
  int number = 10;
  for (bool isDeskNobody : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (isDeskNobody ? ", the desk run as nobody" : ""));
      support::TempDir directory("planted-journal");
      e2e::SessionOptions options = Options(directory.Path());
      if (isDeskNobody && !e2e::RunAsNobodyWhenRoot(options, directory.Path())) {
        GTEST_SKIP() << "nobody cannot reach " << directory.Path();
      }
      const uid_t desk = isDeskNobody ? 65534 : 0;
      ASSERT_EQ(::chmod(directory.Path().c_str(), 01777), 0);
      support::WriteCardFile(directory.Path(), stored, "");
      const std::string card = directory / "DataCard.dat";
      ASSERT_EQ(::chown(card.c_str(), desk, desk), 0);
      ASSERT_EQ(::chmod(card.c_str(), 0644), 0);
      const std::string victim = directory / "victim";
      Plant(victim, "the desk user's own file", desk, 0600);
      c.plant(directory / "DataCard.dat.journal", victim);
      const std::string before = CardFileOf(directory.Path());
      const Reader first = DeskReader(11, number++), second = DeskReader(11, number++);
      RegisterThenFindTheLast(options, {first});
      RegisterThenFindTheLast(options, {second});
      EXPECT_TRUE(CardFileOf(directory.Path()) == before + support::CardFileBytes({first, second}));
      EXPECT_EQ(support::ReadFileBytes(victim), "the desk user's own file");
      std::vector<std::string> left = NamesIn(directory.Path());
      left.erase(std::remove(left.begin(), left.end(), "program"), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"DataCard.dat", "DataCard.dat.journal",
                                                "Report.txt", "victim"}))
          << "the planted object stays for the repair, and no journal of a desk is left";
    }
  }
}

// "Report.txt" in a sticky directory that others may write, with the
// kernel's own rules off: another user's link is not followed and another
// user's file neither emptied nor written (the report's creation fails);
// the desk's own links, and the directory owner's, lead where they point.
TEST(SharedDirectory, ReportFollowsOnlyTrustedLinksAndWritesNoOtherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  KernelRulesOff rules;
  support::TempDir directory("shared-report");
  support::TempDir elsewhere("report-elsewhere");
  ASSERT_EQ(::chown(directory.Path().c_str(), kDirectoryOwner, kDirectoryOwner), 0);
  ASSERT_EQ(::chmod(directory.Path().c_str(), 01777), 0);
  support::WriteCardFile(directory.Path(), {DeskReader(12, 1)}, "");
  const std::string before = CardFileOf(directory.Path());
  const std::string report = directory / "Report.txt";
  const std::string target = elsewhere / "mine.txt";
  const std::string nothingFound =
      support::ToCp866("По вашему запросу ничего не найдено.") + "\r\n";
  struct Case {
    const char* label;
    std::function<void()> plant;
    bool isRefused;
    std::string landsIn;  // the file that then holds the report
  };
  const Case cases[] = {
      {"another user's link to the desk user's file",
       [&] { PlantLink(report, target, kOtherUser); }, true, ""},
      {"another user's file that anyone may write",
       [&] { Plant(report, "theirs", kOtherUser, 0666); }, true, ""},
      {"the desk user's own link to a file elsewhere", [&] { PlantLink(report, target, 0); }, false,
       target},
      {"the directory owner's link", [&] { PlantLink(report, target, kDirectoryOwner); }, false,
       target},
      {"the desk user's own link to /dev/null", [&] { PlantLink(report, "/dev/null", 0); }, false,
       ""},
      {"no file yet", [] {}, false, report},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(report);
    Plant(target, "mine", 0, 0600);
    c.plant();
    const std::string planted =
        std::filesystem::is_symlink(report) || !std::filesystem::exists(report)
            ? std::string()
            : support::ReadFileBytes(report);
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type("e");
    if (c.isRefused) {
      EXPECT_EQ(session.WaitExit(kBusyMachineMs), EACCES);
      EXPECT_TRUE(session.WaitForText("Runtime error 013 at "));
      EXPECT_TRUE(e2e::IsCooked(session.Modes()));
      EXPECT_EQ(support::ReadFileBytes(target), "mine");
      if (!planted.empty()) {
        EXPECT_EQ(support::ReadFileBytes(report), planted);
      }
    } else {
      ASSERT_TRUE(session.WaitForText(kEnterPrompt));
      EXPECT_TRUE(ShowsNoRuntimeError(session));
      session.Type("\r");
      FinishAtMenu(session);
      if (!c.landsIn.empty()) {
        EXPECT_TRUE(support::ReadFileBytes(c.landsIn) == nothingFound);
      }
      if (c.landsIn != target) {
        EXPECT_EQ(support::ReadFileBytes(target), "mine");
      }
    }
    EXPECT_TRUE(CardFileOf(directory.Path()) == before);
  }
  RegisterThenFindTheLast(Options(directory.Path()), {DeskReader(12, 2)});
  EXPECT_TRUE(CardFileOf(directory.Path()) == before + support::CardFileBytes({DeskReader(12, 2)}));
}

// A group's directory (mode 2770, setgid) shared by its members: the desk
// runs as one member, another member plants a link at a name the desk
// writes (a card file moved aside for it, as a member may), or a FIFO.
// Nothing outside the directory changes: the desk user's own file keeps
// its bytes and its mode, and the desk refuses what it may not use; the
// other member's card file, shared with the group, is written as ever,
// and the other member's report is replaced, not written into.
constexpr uid_t kDeskUser = 12347;
constexpr uid_t kMember = 12348;
constexpr gid_t kGroup = 12349;

TEST(SharedDirectory, InAGroupDirectoryAMembersLinkMakesTheDeskWriteNothingOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "desks of two users need root";
  const std::string noAccess = "Нет доступа к файлу базы данных.";
  enum class Outcome { kCardUnavailable, kReportRefused, kWorks };
  struct Case {
    const char* label;
    const char* name;  // planted as the member's link to the desk user's file
    Outcome outcome;
  };
  const Case cases[] = {
      {"a link at the card file's name", "DataCard.dat", Outcome::kCardUnavailable},
      {"a link at the journal's name", "DataCard.dat.journal", Outcome::kWorks},
      {"a link at the report's name", "Report.txt", Outcome::kReportRefused},
      {"a FIFO at the report's name", nullptr, Outcome::kReportRefused},
      {"the member's own report", nullptr, Outcome::kWorks},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    support::TempDir directory("group-directory");
    support::TempDir elsewhere("desk-users-own");
    e2e::SessionOptions options = Options(directory.Path());
    if (!e2e::RunAsNobodyWhenRoot(options, directory.Path())) {
      GTEST_SKIP() << "another user cannot reach " << directory.Path();
    }
    options.uid = kDeskUser;
    options.gid = kGroup;
    ASSERT_EQ(::chown(directory.Path().c_str(), kDirectoryOwner, kGroup), 0);
    ASSERT_EQ(::chmod(directory.Path().c_str(), 02770), 0);
    ASSERT_EQ(::chown(elsewhere.Path().c_str(), kDeskUser, kDeskUser), 0);
    const std::string victim = elsewhere / "precious";
    Plant(victim, "the desk user's own file", kDeskUser, 0600);
    const std::string card = directory / "DataCard.dat";
    const std::string report = directory / "Report.txt";
    support::WriteCardFile(directory.Path(), {DeskReader(17, number++)}, "");
    Plant(card, CardFileOf(directory.Path()), kMember, 0660);
    ASSERT_EQ(::chown(card.c_str(), kMember, kGroup), 0);
    const std::string before = CardFileOf(directory.Path());
    if (c.name != nullptr) {
      if (c.outcome == Outcome::kCardUnavailable) std::filesystem::rename(card, card + ".saved");
      PlantLink(directory / c.name, victim, kMember);
    } else if (c.outcome == Outcome::kReportRefused) {
      ASSERT_EQ(::mkfifo(report.c_str(), 0666), 0);
      ASSERT_EQ(::lchown(report.c_str(), kMember, kGroup), 0);
    } else {
      Plant(report, "the member's report", kMember, 0664);
    }
    const Reader added = DeskReader(17, number++);
    e2e::TerminalSession session(options);
    if (c.outcome == Outcome::kCardUnavailable) {
      ASSERT_TRUE(session.WaitForText(noAccess, kBusyMachineMs));
      session.Type("\r");
      FinishAtMenu(session);
    } else {
      ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}));
      session.Type(RegistrationKeys(added) + "f2" + added.phone + "\r");
      if (c.outcome == Outcome::kReportRefused) {
        EXPECT_EQ(session.WaitExit(kBusyMachineMs), EACCES);
        EXPECT_TRUE(session.WaitForText("Runtime error 013 at "));
        EXPECT_TRUE(e2e::IsCooked(session.Modes()));
      } else {
        ASSERT_TRUE(session.WaitForText("Телефон: " + added.phone, kBusyMachineMs));
        ASSERT_TRUE(session.WaitForText(kEnterPrompt));
        session.Type("\r");
        FinishAtMenu(session);
        struct stat written {};
        ASSERT_EQ(::lstat(report.c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, kDeskUser) << "the member's report replaced, not written into";
      }
      EXPECT_TRUE(CardFileOf(directory.Path()) == before + support::CardFileBytes({added}))
          << "the member's card file, shared with the group, written";
    }
    EXPECT_EQ(support::ReadFileBytes(victim), "the desk user's own file");
    struct stat status {};
    ASSERT_EQ(::stat(victim.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

// A report that cannot be made stops the program: one line on standard
// error names the file and the cause, before the run-time's own line.
TEST(ReportFile, AReportThatCannotBeMadeIsNamedWithItsCauseBeforeTheStop) {
  struct Case {
    std::string label;
    std::function<void(const std::string& directory)> prepare;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {"a directory that may not be written",
       [](const std::string& directory) { ASSERT_EQ(::chmod(directory.c_str(), 0555), 0); }, EACCES,
       "readercard: Report.txt: нет доступа\r\n"},
      {"a directory at its name",
       [](const std::string& directory) {
         ASSERT_EQ(::mkdir((directory + "/Report.txt").c_str(), 0755), 0);
       },
       EISDIR, "readercard: Report.txt: это каталог\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    support::TempDir directory("report-refused");
    support::WriteCardFile(directory.Path(), {DeskReader(13, 1)}, "");
    e2e::SessionOptions options = Options(directory.Path());
    if (!e2e::RunAsNobodyWhenRoot(options, directory.Path())) {
      GTEST_SKIP() << "nobody cannot reach " << directory.Path() << " to run the program there";
    }
    ASSERT_EQ(::chmod((directory / "DataCard.dat").c_str(), 0666), 0);
    c.prepare(directory.Path());
    e2e::TerminalSession session(options);
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type("e");
    EXPECT_EQ(session.WaitExit(kBusyMachineMs), c.code);
    const std::string& output = session.Output();
    std::size_t cause = output.find(c.line);
    std::size_t stop = output.find("Runtime error ");
    EXPECT_NE(cause, std::string::npos) << testing::PrintToString(output);
    EXPECT_LT(cause, stop);
    // The report's CR LF, the LF given its CR by the terminal's cooked mode.
    EXPECT_TRUE(support::IsRuntimeErrorReport(output.substr(stop), c.code, "\r\r\n"))
        << testing::PrintToString(output.substr(stop));
    ::chmod(directory.Path().c_str(), 0755);
  }
}

// Readers whose report lines run past the report's buffer many times over.
std::vector<Reader> NamedReaders(const std::string& name, int desk, int count) {
  std::vector<Reader> readers;
  for (int k = 0; k < count; ++k) {
    Reader reader = DeskReader(desk, k);
    reader.name = name;
    readers.push_back(reader);
  }
  return readers;
}

// Two desks searching at once, round after round: "Report.txt" is always
// one desk's whole report, never the two mixed nor a line cut.
TEST(TwoDesks, SearchingTogetherEachReportIsOneDesksWhole) {
  support::TempDir directory("two-reports");
  const std::string names[2] = {"Reader A.B.", "Other C.D."};
  std::vector<Reader> stored = NamedReaders(names[0], 13, 300);
  for (const Reader& reader : NamedReaders(names[1], 14, 300)) stored.push_back(reader);
  support::WriteCardFile(directory.Path(), stored, "");
  e2e::TerminalSession desks[2] = {e2e::TerminalSession(Options(directory.Path())),
                                   e2e::TerminalSession(Options(directory.Path()))};
  for (auto& desk : desks) ASSERT_TRUE(e2e::MenuShown(desk, {.timeoutMs = kBusyMachineMs}));
  std::string whole[2];
  for (int d = 0; d < 2; ++d) {
    desks[d].Type("f1" + names[d] + "\r");
    ASSERT_TRUE(desks[d].WaitForText(kEnterPrompt, kBusyMachineMs));
    whole[d] = support::ReadFileBytes(directory / "Report.txt");
    ASSERT_EQ(std::count(whole[d].begin(), whole[d].end(), '\n'), 300);
    desks[d].Type("\r");
    ASSERT_TRUE(e2e::MenuShown(desks[d], {.timeoutMs = kBusyMachineMs}));
  }
  const int rounds = IsSoak() ? 200 : 20;
  int ofDesk[2] = {0, 0};
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int d = 0; d < 2; ++d) desks[d].Type("f1" + names[d] + "\r");
    ASSERT_TRUE(desks[0].WaitUntil(
        [&] {
          desks[1].WaitQuiet(5, 10);
          return TimesShown(desks[0], kEnterPrompt) > static_cast<std::size_t>(round) &&
                 TimesShown(desks[1], kEnterPrompt) > static_cast<std::size_t>(round);
        },
        "both searches done", kBusyMachineMs));
    std::string report = support::ReadFileBytes(directory / "Report.txt");
    bool isFirst = report == whole[0];
    EXPECT_TRUE(isFirst || report == whole[1]) << report.size() << " bytes, mixed or cut";
    ++ofDesk[isFirst ? 0 : 1];
    for (auto& desk : desks) desk.Type("\r");
  }
  for (auto& desk : desks) FinishAtMenu(desk);
  EXPECT_TRUE(CardFileOf(directory.Path()) == support::CardFileBytes(stored));
  EXPECT_EQ(NamesIn(directory.Path()), (std::vector<std::string>{"DataCard.dat", "Report.txt"}));
  std::printf("%d rounds: the first desk's report last %d times, the second's %d\n", rounds,
              ofDesk[0], ofDesk[1]);
}

// The lines of a report, each with its CR LF; a last piece without one
// stands alone at the end.
std::vector<std::string> ReportLines(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(report.substr(start, end + 2 - start));
  }
  if (start < report.size()) lines.push_back(report.substr(start));
  return lines;
}

// The ways a listing is broken off, and the status each ends the program with.
struct Break {
  const char* label;
  std::function<void(e2e::TerminalSession&)> deliver;
  int status;
};
const Break kBreaks[] = {
    {"Ctrl-C typed", [](e2e::TerminalSession& s) { s.Type("\x03"); }, 255},
    {"SIGINT", [](e2e::TerminalSession& s) { s.Signal(SIGINT); }, 255},
    {"SIGTERM", [](e2e::TerminalSession& s) { s.Signal(SIGTERM); }, 128 + SIGTERM},
    {"SIGHUP", [](e2e::TerminalSession& s) { s.Signal(SIGHUP); }, 128 + SIGHUP},
};

// A break (Ctrl-C typed or sent), SIGTERM or SIGHUP in the middle of a
// long listing: the program ends as it always did, the terminal restored,
// and "Report.txt" holds the first lines of the listing, whole.
TEST(ReportFile, ABreakOrASignalInAListingLeavesWholeLinesOnly) {
  support::TempDir directory("broken-listing");
  std::vector<Reader> pensioners;
  for (int k = 0; k < 3000; ++k) {
    Reader reader = DeskReader(15, k);
    reader.birthDate = "01.01.1940";
    pensioners.push_back(reader);
  }
  support::WriteCardFile(directory.Path(), pensioners, "");
  const std::string card = CardFileOf(directory.Path());
  const std::string report = directory / "Report.txt";
  {
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}));
    session.Type("e");
    ASSERT_TRUE(session.WaitForText(kEnterPrompt, kBusyMachineMs));
    session.Type("\r");
    FinishAtMenu(session);
  }
  const std::vector<std::string> full = ReportLines(support::ReadFileBytes(report));
  ASSERT_EQ(full.size(), 3000u);
  std::mt19937 random(std::random_device{}());
  std::string kept;
  for (const Break& c : kBreaks) {
    for (int round = 0; round < (IsSoak() ? 20 : 3); ++round) {
      SCOPED_TRACE(std::string(c.label) + ", round " + std::to_string(round));
      support::WriteFileBytes(report, "the report before\r\n");
      e2e::TerminalSession session(Options(directory.Path()));
      ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}));
      long long start = BytesReadBy(session.Pid());
      session.Type("e");
      const long long at = std::uniform_int_distribution<long long>(
          0, static_cast<long long>(card.size() * 9 / 10))(random);
      ASSERT_TRUE(session.WaitUntil([&] { return BytesReadBy(session.Pid()) - start >= at; },
                                    "the listing under way", kBusyMachineMs));
      c.deliver(session);
      EXPECT_EQ(session.WaitExit(kBusyMachineMs), c.status);
      EXPECT_TRUE(e2e::IsCooked(session.Modes()));
      std::vector<std::string> lines = ReportLines(support::ReadFileBytes(report));
      kept += " " + std::to_string(lines.size());
      if (lines.size() == 1 && lines[0] == "the report before\r\n") continue;  // before its start
      ASSERT_LE(lines.size(), full.size());
      EXPECT_TRUE(std::equal(lines.begin(), lines.end(), full.begin()))
          << "the listing's first " << lines.size() << " lines, each whole";
      EXPECT_EQ(NamesIn(directory.Path()),
                (std::vector<std::string>{"DataCard.dat", "Report.txt"}));
    }
  }
  EXPECT_TRUE(CardFileOf(directory.Path()) == card);
  std::printf("lines kept at each break:%s\n", kept.c_str());
  RegisterThenFindTheLast(Options(directory.Path()), {DeskReader(15, 3000)});
  EXPECT_TRUE(CardFileOf(directory.Path()) ==
              card + support::CardFileBytes({DeskReader(15, 3000)}));
}

// A FIFO at "Report.txt" that nobody reads: the listing waits for a
// reader, and a break or a signal ends the wait as it ends any wait.
TEST(ReportFile, AFifoWithoutAReaderWaitsUntilABreak) {
  support::TempDir directory("fifo-report");
  support::WriteCardFile(directory.Path(), {DeskReader(16, 1)}, "");
  const std::string card = CardFileOf(directory.Path());
  const std::string report = directory / "Report.txt";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  for (const Break& c : kBreaks) {
    SCOPED_TRACE(c.label);
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type("e");
    ASSERT_TRUE(session.WaitQuiet(300));
    EXPECT_TRUE(session.Running()) << "waits for the FIFO's reader";
    c.deliver(session);
    EXPECT_EQ(session.WaitExit(kBusyMachineMs), c.status);
    if (c.status == 255) {
      EXPECT_TRUE(session.WaitForText("^C"));
    }
    EXPECT_TRUE(e2e::IsCooked(session.Modes()));
    EXPECT_TRUE(ShowsNoRuntimeError(session));
  }
  EXPECT_TRUE(CardFileOf(directory.Path()) == card);
  EXPECT_TRUE(std::filesystem::is_fifo(report));
  ASSERT_EQ(::unlink(report.c_str()), 0);
  RegisterThenFindTheLast(Options(directory.Path()), {DeskReader(16, 2)});
  EXPECT_TRUE(CardFileOf(directory.Path()) == card + support::CardFileBytes({DeskReader(16, 2)}));
}

// Another process's lock on the card file, held here: a shared one, as
// any user who may read the file can take, keeps every start and append
// waiting.
class HeldLock {
 public:
  explicit HeldLock(const std::string& card) : descriptor_(::open(card.c_str(), O_RDONLY)) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    isHeld_ = descriptor_ >= 0 && ::fcntl(descriptor_, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldLock() { Release(); }
  bool IsHeld() const { return isHeld_; }
  void Release() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
  bool isHeld_ = false;
};

const std::string kLockWaitLine =
    "Картотеку занимает другое рабочее место или импорт; ждём. Ctrl-C - выход.";

// A desk that starts while the lock is held says why it waits, and a
// break (typed or sent) ends it as a break always does.
TEST(LockWait, AWaitingStartSaysWhyAndABreakEndsIt) {
  support::TempDir directory("held-lock");
  support::WriteCardFile(directory.Path(), {DeskReader(18, 1)}, "");
  const std::string card = CardFileOf(directory.Path());
  for (const Break& c : {kBreaks[0], kBreaks[1]}) {
    SCOPED_TRACE(c.label);
    HeldLock lock(directory / "DataCard.dat");
    ASSERT_TRUE(lock.IsHeld());
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(session.WaitForText(kLockWaitLine, kBusyMachineMs));
    EXPECT_TRUE(session.Running());
    c.deliver(session);
    EXPECT_EQ(session.WaitExit(kBusyMachineMs), 255);
    EXPECT_TRUE(session.WaitForText("^C"));
    EXPECT_TRUE(e2e::IsCooked(session.Modes()));
    EXPECT_TRUE(ShowsNoRuntimeError(session));
  }
  EXPECT_TRUE(CardFileOf(directory.Path()) == card);
}

// A registration kept waiting for its append: the line stands on the last
// row while the lock is held; once it is let go the reader is written and
// the screen is the one a registration without a wait leaves.
TEST(LockWait, TheLineGoesWhenTheLockComesAndTheScreenIsAsItWas) {
  const Reader stored = DeskReader(18, 2), added = DeskReader(18, 3);
  std::string screens[2];
  for (bool isLocked : {false, true}) {
    SCOPED_TRACE(isLocked ? "kept waiting" : "without a wait");
    support::TempDir directory("lock-comes");
    support::WriteCardFile(directory.Path(), {stored}, "");
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}));
    HeldLock lock(directory / "DataCard.dat");
    if (!isLocked) lock.Release();
    session.Type(RegistrationKeys(added).substr(0, RegistrationKeys(added).size() - 1));
    if (isLocked) {
      ASSERT_TRUE(session.WaitForRow(session.Rows(), kLockWaitLine, kBusyMachineMs));
      EXPECT_TRUE(CardFileOf(directory.Path()) == support::CardFileBytes({stored}));
      lock.Release();
    }
    ASSERT_TRUE(session.WaitForText(kEnterPrompt, kBusyMachineMs));
    ASSERT_TRUE(session.WaitQuiet());
    screens[isLocked] = session.Screen();
    EXPECT_TRUE(CardFileOf(directory.Path()) == support::CardFileBytes({stored, added}));
    session.Type("\r");
    FinishAtMenu(session);
  }
  EXPECT_EQ(screens[1], screens[0]);
}

// A desk killed while its report was written beside "Report.txt" leaves
// that file: the next desk of the same user removes it, and leaves one of
// a process that still runs and one of another user.
TEST(ReportFile, WhatAKilledDeskLeftBesideTheReportIsRemovedByTheNext) {
  support::TempDir directory("left-beside");
  support::WriteCardFile(directory.Path(), {DeskReader(19, 1)}, "");
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string stale = "Report.txt." + std::to_string(gone) + "-0.new";
  const std::string running = "Report.txt." + std::to_string(::getpid()) + "-1.new";
  const std::string others = "Report.txt." + std::to_string(gone) + "-2.new";
  for (const std::string& name : {stale, running, others}) {
    support::WriteFileBytes(directory / name, "");
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((directory / others).c_str(), 12345, 12345), 0);
  }
  e2e::TerminalSession session(Options(directory.Path()));
  ASSERT_TRUE(e2e::MenuShown(session));
  session.Type("e");
  ASSERT_TRUE(session.WaitForText(kEnterPrompt));
  session.Type("\r");
  FinishAtMenu(session);
  std::vector<std::string> expected = {"DataCard.dat", "Report.txt", running};
  if (::geteuid() == 0) expected.push_back(others);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(directory.Path()), expected);
}

// A card file that is not a regular file (a link of the desk's user to
// /dev/null, a FIFO) is unavailable from the start: the message and the
// wait for Enter, then registration says so before any question, and
// nothing is left beside it.
TEST(DataFile, NotARegularFileIsUnavailable) {
  const std::string noAccess = "Нет доступа к файлу базы данных.";
  struct Case {
    const char* label;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a link to /dev/null",
       [](const std::string& card) { ASSERT_EQ(::symlink("/dev/null", card.c_str()), 0); }},
      {"a FIFO", [](const std::string& card) { ASSERT_EQ(::mkfifo(card.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    support::TempDir directory("odd-card");
    c.make(directory / "DataCard.dat");
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(session.WaitForText(noAccess));
    session.Type("\r");
    ASSERT_TRUE(e2e::MenuShown(session));
    session.Type("i");
    ASSERT_TRUE(session.WaitForText(kEnterPrompt));
    EXPECT_EQ(session.Screen().find("Фамилия"), std::string::npos) << "no question asked";
    EXPECT_EQ(session.Row(1), noAccess);
    session.Type("\r");
    FinishAtMenu(session);
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"DataCard.dat"});
  }
}

// A file size limit lets only part of the new record reach the file: the
// part is taken back, so every later scan still meets whole records only.
TEST(DataFile, ShortAppendLeavesTheFileAsItWas) {
  const support::TempDir directory;
  const std::string path = directory / "DataCard.dat";
  std::string stored(6402, '\0');
  stored[0] = 3;
  stored.replace(1, 3, "A.B");
  e2e::WriteFileBytes(path, stored);

  e2e::SessionOptions options;
  options.program = "prlimit";
  options.args = {"--fsize=10000", e2e::ProgramPath("readercard")};
  options.workdir = directory.Path();
  options.fakeDate = "2026-12-21 12:00:00";
  e2e::TerminalSession session(options);
  ASSERT_TRUE(e2e::MenuShown(session));
  struct Step {
    const char* prompt;
    const char* answer;
  };
  session.Type("i");
  for (const Step& step :
       {Step{"Пример: Сомов Д.Д.", "Сомов Д.Д.\r"}, Step{"Телефон (полностью):", "81234567890\r"},
        Step{"пример: 01.09.1989", "01.09.1989\r"}, Step{"Кол-во взятых книг", "0\r"}}) {
    ASSERT_TRUE(session.WaitForText(step.prompt));
    session.Type(step.answer);
  }
  EXPECT_EQ(session.WaitExit(), 101);
  EXPECT_TRUE(session.WaitForText("Runtime error 101 at 0013:"));
  std::string after = e2e::ReadFileBytes(path);
  EXPECT_EQ(after.size(), stored.size());
  EXPECT_TRUE(after == stored) << "the stored record changed";
}

}  // namespace
