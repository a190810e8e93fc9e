// readercard under faults, through the terminal: killed at random moments
// of its registrations, two desks registering on one card file at once, a
// search against another desk's appends, and reports sent to a device, a
// pipe and a directory that may not be read. After each, DataCard.dat holds
// whole records, each one registered once, in the order registered.
//
// RELIABILITY_SOAK=1 (make soak) runs the loops at length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/files.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using support::Reader;

constexpr std::size_t kRecordSize = 6402;
const std::string kMenuBottom = "╚" + support::Repeat("═", 56) + "╝";
const std::string kEnterPrompt = "Для продолжения нажмите [Enter].";
const std::string kAlreadyRegistered = "Этот пользоваталь уже записан в библиотеке.";
const std::string kCountPrompt = "Кол-во взятых книг (до 20): ";

// The limit of a wait that a fully loaded machine (the whole suite at once)
// may stretch: only a program that hangs reaches it.
constexpr int kBusyMachineMs = 20000;

bool IsSoak() { return std::getenv("RELIABILITY_SOAK") != nullptr; }

e2e::SessionOptions Options(const std::string& directory) {
  e2e::SessionOptions options;
  options.program = e2e::ProgramPath("readercard");
  options.workdir = directory;
  options.fakeDate = "2026-12-21 12:00:00";
  return options;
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
    return ::testing::AssertionFailure() << "a fragment of " << bytes.size() % kRecordSize
                                         << " bytes after " << bytes.size() / kRecordSize
                                         << " records";
  }
  std::map<std::string, std::size_t> indexOf;
  for (std::size_t i = 0; i < registered.size(); ++i) {
    indexOf.emplace(support::CardFileBytes({registered[i]}), i);
  }
  for (std::size_t offset = 0; offset < bytes.size(); offset += kRecordSize) {
    auto found = indexOf.find(bytes.substr(offset, kRecordSize));
    if (found == indexOf.end()) {
      return ::testing::AssertionFailure() << "record " << offset / kRecordSize
                                           << " is none of the registered ones";
    }
    if (!stored.empty() && found->second <= stored.back()) {
      return ::testing::AssertionFailure() << "record " << offset / kRecordSize
                                           << " is out of order or twice";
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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
      failure << "not done within 120 s; pieces done:";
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
  ASSERT_TRUE(session.WaitForText(kMenuBottom, kBusyMachineMs));
  ASSERT_TRUE(session.WaitQuiet(150, kBusyMachineMs));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(kBusyMachineMs), 0) << session.Screen();
}

// One desk registers the readers, finds the last by its phone, and leaves
// by Esc, with no run-time error on the way.
void RegisterThenFindTheLast(const e2e::SessionOptions& options, const std::vector<Reader>& readers) {
  e2e::TerminalSession session(options);
  ASSERT_TRUE(session.WaitForText(kMenuBottom));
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

// Registration typed ahead and cut by SIGKILL at a random moment, again and
// again; each start first cuts back what the last kill tore.
TEST(KillLoop, EveryKillLeavesWholeRecordsInOrderAndTheNextStartWorks) {
  support::TempDir directory("kill-loop");
  const int kills = IsSoak() ? 2000 : 120;
  std::mt19937 random(std::random_device{}());
  std::vector<Reader> registered;
  int inAppend = 0, torn = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(session.WaitForText(kMenuBottom));
    std::vector<std::size_t> stored;
    ASSERT_TRUE(HoldsRecordsInOrder(CardFileOf(directory.Path()), registered, stored));
    ASSERT_FALSE(HasJournal(directory.Path())) << "the start leaves no journal";
    std::string keys;
    for (int k = 0; k < 3; ++k) {
      registered.push_back(DeskReader(1, static_cast<int>(registered.size())));
      keys += RegistrationKeys(registered.back());
    }
    session.Type(keys);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    session.Signal(SIGKILL);
    EXPECT_EQ(session.WaitExit(), 128 + SIGKILL);
    inAppend += HasJournal(directory.Path());
    torn += CardFileOf(directory.Path()).size() % kRecordSize != 0;
  }
  e2e::TerminalSession last(Options(directory.Path()));
  ASSERT_TRUE(last.WaitForText(kMenuBottom));
  std::vector<std::size_t> stored;
  ASSERT_TRUE(HoldsRecordsInOrder(CardFileOf(directory.Path()), registered, stored));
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
  ASSERT_TRUE(HoldsRecordsInOrder(CardFileOf(directory.Path()), registered, after));
  EXPECT_EQ(after.size(), stored.size() + 1);
  std::printf("%d kills: %zu readers stored, %d inside an append, %d left a torn record\n", kills,
              after.size(), inAppend, torn);
}

// Two desks on one card file. Some rounds the same reader is registered at
// both, so the second append must see the first under its lock.
TEST(TwoDesks, RegistrationsTogetherLoseAndDoubleNoReader) {
  support::TempDir directory("two-desks");
  const int rounds = IsSoak() ? 300 : 24;
  e2e::TerminalSession desks[2] = {e2e::TerminalSession(Options(directory.Path())),
                                   e2e::TerminalSession(Options(directory.Path()))};
  for (auto& desk : desks) ASSERT_TRUE(desk.WaitForText(kMenuBottom, kBusyMachineMs));
  std::vector<Reader> ofDesk[2];
  int refusals = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool isSameReader = round % 3 == 2;
    Reader readers[2] = {DeskReader(1, round, false), DeskReader(isSameReader ? 1 : 2, round, false)};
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
    for (auto& desk : desks) ASSERT_TRUE(desk.WaitForText(kMenuBottom));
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
  std::printf("%d rounds at the same moment (%d refused as already registered), then %d "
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
  ASSERT_TRUE(writer.WaitForText(kMenuBottom, kBusyMachineMs));
  ASSERT_TRUE(searcher.WaitForText(kMenuBottom, kBusyMachineMs));
  const std::string notice = "Отчет сформирован (файл: report.txt).";
  std::vector<Feed> feeds = {
      {&writer, {}, [&] { return TimesShown(writer, kEnterPrompt); }},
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
    ASSERT_TRUE(session.WaitForText(kMenuBottom));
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
  ASSERT_TRUE(session.WaitForText(kMenuBottom));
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
  files::RecordFile shape;
  shape.recordSize = kRecordSize;
  for (bool hasJournal : {true, false}) {
    SCOPED_TRACE(hasJournal ? "journal" : "no journal");
    support::TempDir directory("torn-append");
    support::WriteCardFile(directory.Path(), stored, third.substr(0, 5550));
    const std::string whole = CardFileOf(directory.Path()).substr(0, 2 * kRecordSize);
    if (hasJournal) {
      support::WriteFileBytes(directory / "DataCard.dat.journal",
                              files::JournalBytesOf(shape, 2 * kRecordSize, third.data()));
    }
    e2e::TerminalSession session(Options(directory.Path()));
    ASSERT_TRUE(session.WaitForText(kMenuBottom));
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
  files::RecordFile shape;
  shape.recordSize = kRecordSize;
  const std::string left = support::CardFileBytes({DeskReader(9, 2)});
  support::WriteFileBytes(journal, files::JournalBytesOf(shape, kRecordSize, left.data()));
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
    ASSERT_TRUE(session.WaitForText(kMenuBottom));
    session.Type(RegistrationKeys(DeskReader(9, 3)));
    EXPECT_EQ(session.WaitExit(), EACCES);
    EXPECT_TRUE(session.WaitForText("Runtime error 013 at "));
  }
  ASSERT_EQ(::chmod(directory.Path().c_str(), 0700), 0);
  EXPECT_TRUE(CardFileOf(directory.Path()) == before) << "the card file is unchanged";
  EXPECT_TRUE(support::ReadFileBytes(journal) ==
              files::JournalBytesOf(shape, kRecordSize, left.data()));
}

// The bytes that the process has read so far, as the kernel counts them.
long long BytesReadBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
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
  ASSERT_TRUE(listing.WaitForText(kMenuBottom, kBusyMachineMs));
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
    ASSERT_TRUE(desk.WaitForText(kMenuBottom, kBusyMachineMs)) << "the start waited for the lock";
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

}  // namespace
