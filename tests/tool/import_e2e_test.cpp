// readercard-tool import as one batch, run as a person runs it: stopped by
// each signal at random moments, failing on its last line or on a full
// disk part way, fed a line of 1 GiB under a 1 GiB memory limit and runs
// of blank lines, with a desk registering while it reads. After each, the
// card file holds what it held before, or that and every new reader.
//
// RELIABILITY_SOAK=1 (make soak) runs the signal loop at length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

constexpr const char* kHeader = "name,phone,birth_date,books\r\n";
constexpr const char* kToday = "2026-12-21 12:00:00";
constexpr int kBusyMachineMs = 60000;

const support::Reader kSomov{
    "Сомов Д.Д.", "81234567890", "01.09.1989", {"Война и мир/06.11.2006"}, {}};

// The bytes the process has read and written so far, as the kernel counts
// them; 0 before it can be read.
long long BytesMovedBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0, moved = 0;
  while (io >> key >> value) {
    if (key == "rchar:" || key == "wchar:") moved += value;
  }
  return moved;
}

bool IsSoak() { return std::getenv("RELIABILITY_SOAK") != nullptr; }

// Readers told apart by their phone.
support::Reader NumberedReader(int number) {
  char phone[16];
  std::snprintf(phone, sizeof phone, "8%010u", static_cast<unsigned>(number) % 1000000000u);
  return {"Читатель А.Б.", phone, "01.09.1989", {"Книга/01.01.2000"}, {}};
}

std::vector<support::Reader> NumberedReaders(int count) {
  std::vector<support::Reader> readers;
  for (int i = 0; i < count; ++i) readers.push_back(NumberedReader(i));
  return readers;
}

std::string CsvRow(const support::Reader& reader) {
  std::string books;
  for (const std::string& book : reader.books) books += (books.empty() ? "" : "; ") + book;
  return reader.name + "," + reader.phone + "," + reader.birthDate + "," + books + "\r\n";
}

std::string CsvOf(const std::vector<support::Reader>& readers) {
  std::string text = kHeader;
  for (const support::Reader& reader : readers) text += CsvRow(reader);
  return text;
}

std::vector<support::Reader> Joined(std::vector<support::Reader> first,
                                    const std::vector<support::Reader>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class ImportTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return scratch / name; }
  std::string CardPath() const { return Path("DataCard.dat"); }
  std::string JournalPath() const { return CardPath() + ".journal"; }
  std::string Card() const { return support::ReadFileBytes(CardPath()); }
  bool HasJournal() const { return std::filesystem::exists(JournalPath()); }

  e2e::SessionOptions ToolOptions(std::vector<std::string> args) const {
    e2e::SessionOptions options =
        e2e::ProgramSession("readercard-tool", directory, kToday, std::move(args));
    return options;
  }

  e2e::PipeResult Run(std::vector<std::string> args, std::string_view input = {}) const {
    return e2e::RunWithPipes(ToolOptions(std::move(args)), input, kBusyMachineMs);
  }

  // The tool under a shell that first sets the limits given, so that
  // `limits` may hold ulimit and trap commands.
  e2e::SessionOptions LimitedToolOptions(const std::string& limits,
                                         const std::vector<std::string>& args) const {
    e2e::SessionOptions options = ToolOptions({});
    options.program = "/bin/sh";
    options.args = {"-c", limits + "; exec \"$0\" \"$@\"", e2e::ProgramPath("readercard-tool")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return options;
  }

  support::TempDir scratch{"import"};
  const std::string& directory = scratch.Path();
};

// Stopped by SIGINT, SIGTERM or SIGHUP at any moment, the import takes its
// batch back at once and says so; stopped by SIGKILL, it leaves at most an
// unfinished batch that check tells (status 1) and repair cuts back. Else
// it had finished and every reader is there.
TEST_F(ImportTest, StoppedBySignalsAtRandomMomentsItAppendsAllOrNone) {
  const std::vector<support::Reader> imported = NumberedReaders(3000);
  support::WriteFileBytes(Path("in.csv"), CsvOf(imported));
  const std::string before = support::CardFileBytes({kSomov});
  const std::string after = support::CardFileBytes(Joined({kSomov}, imported));
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
  const char* names[] = {"SIGINT", "SIGTERM", "SIGHUP", "SIGKILL"};
  const int rounds = IsSoak() ? 400 : 24;
  // The moments range over what one whole import does, not over a clock:
  // the bytes it reads and writes (the input, the records), so that a slow
  // machine moves no moment out of the import.
  const auto work = static_cast<long long>(support::ReadFileBytes(Path("in.csv")).size() +
                                           after.size() - before.size());
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long long> moment(0, work);
  int finished = 0, stopped = 0, leftUnfinished = 0;
  for (int round = 0; round < rounds; ++round) {
    const int signal = signals[round % 4];
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + names[round % 4]);
    support::WriteFileBytes(CardPath(), before);
    int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    {
      e2e::ChildProcess import(ToolOptions({"import", "in.csv"}), {none, none, errors, false});
      const long long at = moment(random);
      auto deadline = std::chrono::steady_clock::now() +
                      support::Scaled(std::chrono::milliseconds(kBusyMachineMs));
      while (!import.HasEnded() && BytesMovedBy(import.Pid()) < at &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      import.Signal(signal);
      import.Reap();
      ::close(none);
      ::close(errors);
      const std::string told = support::ReadFileBytes(Path("errors"));
      if (import.Status() == 0) {
        ++finished;
        EXPECT_TRUE(Card() == after) << "every reader, once";
        EXPECT_FALSE(HasJournal());
        continue;
      }
      ASSERT_EQ(import.Status(), 128 + signal) << told;
    }
    ++stopped;
    if (signal != SIGKILL) {
      // Empty when the signal came before the tool had begun.
      const std::string told = support::ReadFileBytes(Path("errors"));
      if (!told.empty()) {
        EXPECT_TRUE(
            told.ends_with(std::string("readercard-tool: DataCard.dat: прервано сигналом ") +
                           names[round % 4] + ", ничего не добавлено\n"))
            << told;
      }
      EXPECT_TRUE(Card() == before) << "taken back at once";
      EXPECT_FALSE(HasJournal());
      continue;
    }
    // Killed before the batch began, or after its commit.
    if ((Card() == before || Card() == after) && !HasJournal()) continue;
    ++leftUnfinished;
    ASSERT_TRUE(HasJournal()) << "records past the stored ones only behind a journal";
    const std::string left = Card();
    e2e::PipeResult checked = Run({"check"});
    if (left.size() > before.size()) {
      EXPECT_EQ(checked.status, 1) << checked.errors;
      EXPECT_NE(checked.errors.find("незаконченный импорт"), std::string::npos) << checked.errors;
    }
    EXPECT_TRUE(Card() == left) << "check never writes";
    EXPECT_EQ(Run({"repair"}).status, 0);
    EXPECT_TRUE(Card() == before) << "repair cuts the whole batch back";
    EXPECT_FALSE(HasJournal());
  }
  // The next import after all this appends as if nothing had happened.
  e2e::PipeResult last = Run({"import", "in.csv"});
  EXPECT_EQ(last.status, 0) << last.errors;
  EXPECT_TRUE(Card() == after);
  std::printf("%d signals: %d imports finished first, %d stopped, %d left an unfinished batch\n",
              rounds, finished, stopped, leftUnfinished);
}

// While the import waits for more input on a pipe that stays open, a stop
// signal ends it at once and nothing is added: the wait for input is not
// left to end first.
TEST_F(ImportTest, AStopSignalEndsAWaitForInputAtOnce) {
  const std::string before = support::CardFileBytes({kSomov});
  const std::string start = std::string(kHeader) + CsvRow(NumberedReader(1));
  const std::pair<int, const char*> stops[] = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : stops) {
    SCOPED_TRACE(name);
    support::WriteFileBytes(CardPath(), before);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    e2e::ChildProcess import(ToolOptions({"import", "-"}), {pipe[0], none, errors, false});
    ::close(pipe[0]);
    ASSERT_EQ(::write(pipe[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    // Once the pipe is empty, the import has read it all and waits for more.
    auto deadline =
        std::chrono::steady_clock::now() + support::Scaled(std::chrono::milliseconds(5000));
    int unread = 1;
    while (::ioctl(pipe[1], FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(unread, 0);
    import.Signal(signal);
    deadline = std::chrono::steady_clock::now() + support::Scaled(std::chrono::milliseconds(5000));
    while (!import.HasEnded() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(import.HasEnded()) << "still waiting for the input's end";
    ::close(pipe[1]);
    import.Reap();
    ::close(none);
    ::close(errors);
    EXPECT_EQ(import.Status(), 128 + signal);
    EXPECT_EQ(support::ReadFileBytes(Path("errors")),
              std::string("readercard-tool: DataCard.dat: прервано сигналом ") + name +
                  ", ничего не добавлено\n");
    EXPECT_TRUE(Card() == before);
    EXPECT_FALSE(HasJournal());
  }
}

// A refusal found only at the very end still leaves nothing behind, in
// either form; JSON tells the reader's place in the array.
TEST_F(ImportTest, ARefusalOnTheLastLineAppendsNothing) {
  const std::vector<support::Reader> sound = NumberedReaders(500);
  support::Reader last = NumberedReader(500);
  last.phone = "71234567890";
  std::string json = "[\n";
  for (const support::Reader& reader : Joined(sound, {last})) {
    json += std::string(json.size() > 2 ? ",\n" : "") + "{\"name\": \"" + reader.name +
            "\", \"phone\": \"" + reader.phone + "\", \"birth_date\": \"" + reader.birthDate +
            "\", \"books\": [{\"entry\": \"" + reader.books[0] + "\"}]}";
  }
  json += "\n]\n";
  struct Case {
    const char* format;
    std::string input;
    std::string told;
    std::string summary;
  };
  const Case cases[] = {
      {"csv", CsvOf(Joined(sound, {last})),
       "readercard-tool:in:502: телефон: «71234567890»: не 11 цифр, первая из них 8",
       "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 500, уже были: 0, из них "
       "с другими "
       "книгами: 0, отказов: 1, знаков заменено простыми: 0"},
      {"json", json,
       "readercard-tool:in:502.1: читатель 501: phone: «71234567890»: не 11 цифр, первая из "
       "них 8",
       "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 500, уже были: 0, из них "
       "с другими "
       "книгами: 0, отказов: 1, знаков заменено простыми: 0"},
  };
  const std::string before = support::CardFileBytes({kSomov});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    support::WriteFileBytes(CardPath(), before);
    support::WriteFileBytes(Path("in"), c.input);
    e2e::PipeResult result = Run({"import", "--format", c.format, "in"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, c.told + "\n" + c.summary + "\n");
    EXPECT_TRUE(Card() == before);
    EXPECT_FALSE(HasJournal());
  }
}

// The disk refuses the batch part way (a file size limit stands for a
// full disk): what was written of it is cut back.
TEST_F(ImportTest, AFileErrorInTheMiddleOfTheBatchTakesItAllBack) {
  const std::vector<support::Reader> imported = NumberedReaders(600);
  support::WriteFileBytes(Path("in.csv"), CsvOf(imported));
  const std::string before = support::CardFileBytes({kSomov});
  support::WriteFileBytes(CardPath(), before);
  const long blocks = static_cast<long>(before.size() + 300 * 6402) / 512;  // half the batch
  e2e::PipeResult result = e2e::RunWithPipes(
      LimitedToolOptions("trap '' XFSZ; ulimit -f " + std::to_string(blocks), {"import", "in.csv"}),
      "", kBusyMachineMs);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.errors,
            "readercard-tool: DataCard.dat: File too large\nreadercard-tool: DataCard.dat: ничего "
            "не добавлено\n");
  EXPECT_TRUE(Card() == before);
  EXPECT_FALSE(HasJournal());
  EXPECT_EQ(Run({"import", "in.csv"}).status, 0) << "without the limit it goes through";
  EXPECT_TRUE(Card() == support::CardFileBytes(Joined({kSomov}, imported)));
}

// A line of 1 GiB is refused at its line without being held: the tool
// runs under a 1 GiB address-space limit and reads the input from a pipe
// that the test fills as it goes, so no one holds the line.
TEST_F(ImportTest, ALineOfAGibibyteIsRefusedWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under the limit";
#endif
  struct Case {
    const char* format;
    std::string start, end;
    std::string told;
    std::string summary;
  };
  const Case cases[] = {
      {"csv", std::string(kHeader) + CsvRow(kSomov) + "\"",
       "\"," + kSomov.phone + ",01.09.1989,\r\n",
       "readercard-tool:стандартный ввод:3: длиннее 65536 байт: столько текста у одного читателя "
       "не "
       "бывает",
       "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 1, уже были: 0, из них с "
       "другими книгами: "
       "0, отказов: 1, знаков заменено простыми: 0"},
      {"json", "[\n{\"name\": \"", "\"}]\n",
       "readercard-tool:стандартный ввод:2.1: читатель 1: длиннее 65536 байт: столько текста у "
       "одного читателя не бывает; остаток входа не прочитан",
       "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 0, уже были: 0, из них с "
       "другими книгами: "
       "0, отказов: 1, знаков заменено простыми: 0"},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the JSON reader stops reading at the limit
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    e2e::ChildProcess import(
        LimitedToolOptions("ulimit -v 1048576", {"import", "--format", c.format, "-"}),
        {pipe[0], none, errors, false});
    ::close(pipe[0]);
    const std::string fill(1 << 20, 'x');
    bool isWritten = ::write(pipe[1], c.start.data(), c.start.size()) > 0;
    for (int mebibyte = 0; isWritten && mebibyte < 1024; ++mebibyte) {
      isWritten = ::write(pipe[1], fill.data(), fill.size()) == static_cast<ssize_t>(fill.size());
    }
    if (isWritten) isWritten = ::write(pipe[1], c.end.data(), c.end.size()) > 0;
    ::close(pipe[1]);
    import.Reap();
    ::close(errors);
    ::close(none);
    EXPECT_EQ(import.Status(), 1);
    EXPECT_EQ(support::ReadFileBytes(Path("errors")), c.told + "\n" + c.summary + "\n");
    EXPECT_FALSE(std::filesystem::exists(CardPath()));
  }
  ::signal(SIGPIPE, SIG_DFL);
}

// Memory runs out while the readers stream in (a limit of 64 MB, more
// readers than fit under it): the import says so and ends with status 3,
// never an abort, and the card file is as it was.
TEST_F(ImportTest, RunningOutOfMemoryEndsWithStatusThreeAndAppendsNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under the limit";
#endif
  const std::string before = support::CardFileBytes({kSomov});
  support::WriteFileBytes(CardPath(), before);
  ::signal(SIGPIPE, SIG_IGN);  // the tool stops reading when it gives up
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  e2e::ChildProcess import(LimitedToolOptions("ulimit -v 65536", {"import", "-"}),
                           {pipe[0], none, errors, false});
  ::close(pipe[0]);
  bool isWritten = ::write(pipe[1], kHeader, std::string_view(kHeader).size()) > 0;
  std::string rows;
  for (int number = 0; isWritten && number < 3000000; ++number) {
    rows += CsvRow(NumberedReader(number));
    if (rows.size() < (1 << 20)) continue;
    isWritten = ::write(pipe[1], rows.data(), rows.size()) == static_cast<ssize_t>(rows.size());
    rows.clear();
  }
  ::close(pipe[1]);
  import.Reap();
  ::close(errors);
  ::close(none);
  ::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(import.Status(), 3);
  EXPECT_EQ(support::ReadFileBytes(Path("errors")),
            "readercard-tool: DataCard.dat: не хватило памяти, ничего не добавлено\n");
  EXPECT_TRUE(Card() == before);
  EXPECT_FALSE(HasJournal());
}

// Blank lines are what editors and spreadsheets leave, at the end and
// between rows: they make no row, and cost only their reading.
TEST_F(ImportTest, RunsOfBlankLinesCostNoMoreThanTheirLength) {
  const support::Reader second = NumberedReader(1);
  std::string manyBlanks;
  for (int i = 0; i < 200000; ++i) manyBlanks += i % 2 ? "\n" : "\r\n";
  struct Case {
    const char* label;
    std::string input;
    std::vector<support::Reader> stored;
    std::string told;
  };
  const Case cases[] = {
      {"at the end",
       CsvOf({kSomov}) + manyBlanks,
       {kSomov},
       "readercard-tool: DataCard.dat: добавлено: 1, уже были: 0, из них с другими книгами: 0, "
       "отказов: 0, знаков "
       "заменено простыми: 0\n"},
      {"between rows",
       CsvOf({kSomov}) + manyBlanks + ",,,\r\n" + CsvRow(second) + manyBlanks,
       {kSomov, second},
       "readercard-tool: DataCard.dat: добавлено: 2, уже были: 0, из них с другими книгами: 0, "
       "отказов: 0, знаков "
       "заменено простыми: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(CardPath());
    e2e::PipeResult result = Run({"import", "-"}, c.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.told);
    EXPECT_TRUE(Card() == support::CardFileBytes(c.stored));
  }
}

// While the import reads its input it holds no lock: a desk registers a
// reader meanwhile without waiting, and the import, seeing that reader
// stored when it comes to append, skips it. No reader is lost or doubled.
TEST_F(ImportTest, ADeskRegistersWhileTheImportReadsAndNoReaderIsLostOrDoubled) {
  const std::vector<support::Reader> imported = NumberedReaders(1000);
  const support::Reader& atDesk = imported[700];
  support::WriteFileBytes(CardPath(), support::CardFileBytes({kSomov}));
  const std::string input = CsvOf(imported);
  const std::size_t half = input.find(CsvRow(imported[500]));

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  e2e::ChildProcess import(ToolOptions({"import", "-"}), {pipe[0], none, errors, false});
  ::close(pipe[0]);
  ASSERT_EQ(::write(pipe[1], input.data(), half), static_cast<ssize_t>(half));

  e2e::SessionOptions desk = e2e::ProgramSession("readercard", directory, kToday);
  e2e::TerminalSession session(desk);
  ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs})) << session.Screen();
  session.Type("i" + atDesk.name + "\r" + atDesk.phone + "\r" + atDesk.birthDate + "\r1\r" +
               atDesk.books[0] + "\r");
  ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter].", kBusyMachineMs))
      << "the desk waited for the import: " << session.Screen();
  EXPECT_EQ(session.Output().find("Runtime error"), std::string::npos) << session.Screen();
  EXPECT_FALSE(import.HasEnded()) << "the import was still reading";
  EXPECT_TRUE(Card() == support::CardFileBytes({kSomov, atDesk}));

  ASSERT_EQ(::write(pipe[1], input.data() + half, input.size() - half),
            static_cast<ssize_t>(input.size() - half));
  ::close(pipe[1]);
  import.Reap();
  ::close(errors);
  ::close(none);
  EXPECT_EQ(import.Status(), 0);
  EXPECT_EQ(support::ReadFileBytes(Path("errors")),
            "readercard-tool: DataCard.dat: добавлено: 999, уже были: 1, из них с другими книгами: "
            "0, отказов: 0, "
            "знаков заменено простыми: 0\n");
  std::vector<support::Reader> expected = {kSomov, atDesk};
  for (const support::Reader& reader : imported) {
    if (reader.phone != atDesk.phone) expected.push_back(reader);
  }
  EXPECT_TRUE(Card() == support::CardFileBytes(expected));
  session.Type("\r");
  ASSERT_TRUE(e2e::MenuShown(session, {.timeoutMs = kBusyMachineMs}));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(kBusyMachineMs), 0);
}

// The same damaged tail, the same status from both commands; neither writes.
TEST_F(ImportTest, ADamagedTailGivesImportAndCheckTheSameStatus) {
  for (std::size_t tail : {1u, 6401u}) {
    SCOPED_TRACE(tail);
    const std::string bytes = support::CardFileBytes({kSomov}, std::string(tail, 'x'));
    support::WriteFileBytes(CardPath(), bytes);
    e2e::PipeResult imported = Run({"import", "-"}, CsvOf(NumberedReaders(3)));
    e2e::PipeResult checked = Run({"check"});
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(checked.status, imported.status);
    const std::string told =
        "readercard-tool: DataCard.dat: повреждённый хвост: " + std::to_string(tail) +
        " байт после целых записей (их 1)";
    EXPECT_EQ(imported.errors,
              told + "; сначала readercard-tool repair\n" +
                  "readercard-tool: DataCard.dat: добавлено: 0, уже были: 0, из "
                  "них с другими книгами: 0, отказов: 0, знаков заменено простыми: "
                  "0\n");
    EXPECT_EQ(checked.errors.substr(0, told.size()), told);
    EXPECT_TRUE(Card() == bytes);
  }
}

}  // namespace
