// readercard-tool at long work: its progress line on a terminal and
// nowhere else, signals left as the caller set them (nohup), a file size
// limit and a temporary store that fails, each told and taken back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

constexpr const char* kHeader = "name,phone,birth_date,books\r\n";
constexpr int kBusyMachineMs = 60000;

const support::Reader kSomov{
    "Сомов Д.Д.", "81234567890", "01.09.1989", {"Война и мир/06.11.2006"}, {}};

support::Reader NumberedReader(int number) {
  char phone[16];
  std::snprintf(phone, sizeof phone, "8%010d", number);
  return {"Читатель А.Б.", phone, "01.09.1989", {"Книга/01.01.2000"}, {}};
}

std::string CsvRows(int from, int to) {
  std::string rows;
  for (int number = from; number < to; ++number) {
    support::Reader reader = NumberedReader(number);
    rows +=
        reader.name + "," + reader.phone + "," + reader.birthDate + "," + reader.books[0] + "\r\n";
  }
  return rows;
}

std::vector<support::Reader> Readers(int count, std::vector<support::Reader> first = {}) {
  for (int number = 0; number < count; ++number) first.push_back(NumberedReader(number));
  return first;
}

// Whether a thread of the process is blocked reading its standard input,
// as /proc/PID/task/TID/syscall gives it.
bool IsReadingInput(pid_t pid) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream state(task.path() / "syscall");
    long number = -1;
    unsigned long descriptor = 1;
    if (state >> number >> std::hex >> descriptor && number == SYS_read && descriptor == 0) {
      return true;
    }
  }
  return false;
}

// Waits until the import waits for more input: all it was given so far is
// taken.
bool WaitUntilReadingInput(pid_t pid) {
  auto deadline =
      std::chrono::steady_clock::now() + support::Scaled(std::chrono::milliseconds(kBusyMachineMs));
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsReadingInput(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// 50,000 readers, 320 MB: more than the memory a test may ask of the tool.
constexpr int kLargeCard = 50000;

// Written to the disk and dropped from the page cache, so that the next
// reading of the file comes from the disk.
bool IsDroppedFromPageCache(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool isDropped =
      ::fdatasync(descriptor) == 0 && ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(descriptor);
  return isDropped;
}

void WriteAll(int descriptor, const std::string& bytes) {
  ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class LongWorkTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch / name; }
  std::string Card() const { return support::ReadFileBytes(Path("DataCard.dat")); }
  bool HasJournal() const { return std::filesystem::exists(Path("DataCard.dat.journal")); }

  // The tool under a shell that first runs `setup` (ulimit, trap).
  e2e::SessionOptions Tool(const std::string& setup, const std::vector<std::string>& args) const {
    e2e::SessionOptions options = e2e::ProgramSession("readercard-tool", scratch.Path());
    options.program = "/bin/sh";
    options.args = {"-c", setup + "\nexec \"$0\" \"$@\"", e2e::ProgramPath("readercard-tool")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return options;
  }

  // A card file of numbered readers, written a thousand at a time.
  void WriteNumberedCard(int readers) const {
    std::ofstream card(Path("DataCard.dat"), std::ios::binary);
    for (int from = 0; from < readers; from += 1000) {
      std::vector<support::Reader> some;
      for (int number = from; number < std::min(from + 1000, readers); ++number) {
        some.push_back(NumberedReader(number));
      }
      card << support::CardFileBytes(some);
    }
    ASSERT_TRUE(card.flush());
  }

  support::TempDir scratch{"long-work"};
};

// An import fed slowly through a FIFO: a hundred readers, a pause longer
// than the second that short work keeps quiet, then five hundred more.
void FeedSlowly(const std::string& fifo) {
  // Opened once the import has opened it for reading; an import that
  // ended without opening it fails the test instead of hanging it.
  int writing = -1;
  auto deadline =
      std::chrono::steady_clock::now() + support::Scaled(std::chrono::milliseconds(kBusyMachineMs));
  while (writing < 0 && std::chrono::steady_clock::now() < deadline) {
    writing = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writing < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(writing, 0) << "the import never opened its input";
  ASSERT_EQ(::fcntl(writing, F_SETFL, 0), 0);
  WriteAll(writing, kHeader + CsvRows(0, 100));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  WriteAll(writing, CsvRows(100, 600));
  ::close(writing);
}

struct ProgressCase {
  std::vector<std::string> options;
  bool isTerminal;
  bool isShown;
};

TEST_F(LongWorkTest, ProgressIsShownOnATerminalOrWhenAskedAndIsGoneAtTheEnd) {
  const std::string line = "импорт: чтение входа: читателей ";
  const std::string summary =
      "readercard-tool: DataCard.dat: добавлено: 600, уже были: 0, из них с другими книгами: 0, "
      "отказов: 0, знаков заменено простыми: 0";
  const ProgressCase cases[] = {
      {{}, true, true},
      {{"--no-progress"}, true, false},
      {{}, false, false},
      {{"--progress"}, false, true},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + (c.isTerminal ? " terminal" : " pipe"));
    std::filesystem::remove(Path("DataCard.dat"));
    std::filesystem::remove(Path("in"));
    ASSERT_EQ(::mkfifo(Path("in").c_str(), 0600), 0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"import", "in"});
    std::string told;
    if (c.isTerminal) {
      e2e::TerminalSession session(Tool("", args));
      FeedSlowly(Path("in"));
      ASSERT_EQ(session.WaitExit(kBusyMachineMs), 0);
      told = session.Output();
      // The line erased, the summary in its place, over two rows.
      EXPECT_EQ(session.Row(1) + session.Row(2), summary) << session.Screen();
      EXPECT_EQ(session.Row(3), "");
    } else {
      int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      e2e::ChildProcess import(Tool("", args), {none, none, errors, false});
      FeedSlowly(Path("in"));
      import.Reap();
      ::close(none);
      ::close(errors);
      EXPECT_EQ(import.Status(), 0);
      told = support::ReadFileBytes(Path("errors"));
      EXPECT_TRUE(told.ends_with(summary + "\n")) << told;
      EXPECT_EQ(told.find('\r') != std::string::npos, c.isShown) << told;
    }
    EXPECT_EQ(told.find(line) != std::string::npos, c.isShown) << told;
    EXPECT_TRUE(Card() == support::CardFileBytes(Readers(600)));
  }
}

struct IgnoredCase {
  const char* trap;
  int signal;
};

// Under nohup (SIGHUP ignored) or in a background job (SIGINT ignored),
// the signal that comes in the middle of the import takes nothing back.
TEST_F(LongWorkTest, ASignalIgnoredAtTheStartStaysIgnored) {
  const IgnoredCase cases[] = {{"trap '' HUP", SIGHUP}, {"trap '' INT", SIGINT}};
  for (const IgnoredCase& c : cases) {
    SCOPED_TRACE(c.trap);
    support::WriteCardFile(scratch.Path(), {kSomov});
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int errors = ::open(Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    e2e::ChildProcess import(Tool(c.trap, {"import", "-"}), {pipe[0], none, errors, false});
    ::close(pipe[0]);
    WriteAll(pipe[1], kHeader + CsvRows(0, 300));
    ASSERT_TRUE(WaitUntilReadingInput(import.Pid())) << "the import reads on";
    import.Signal(c.signal);
    WriteAll(pipe[1], CsvRows(300, 600));
    ::close(pipe[1]);
    import.Reap();
    ::close(none);
    ::close(errors);
    EXPECT_EQ(import.Status(), 0) << support::ReadFileBytes(Path("errors"));
    EXPECT_TRUE(Card() == support::CardFileBytes(Readers(600, {kSomov})));
    EXPECT_FALSE(HasJournal());
  }
}

// Where no second thread can be had (its stack, as large as the stack
// limit, does not fit under the limit on memory), the import reads and
// judges on one thread and adds the same readers.
TEST_F(LongWorkTest, WithoutASecondThreadTheImportAddsTheSameReaders) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under the limit";
#endif
  support::WriteCardFile(scratch.Path(), {kSomov});
  support::WriteFileBytes(Path("in.csv"), kHeader + CsvRows(0, 600));
  e2e::PipeResult result = e2e::RunWithPipes(
      Tool("ulimit -v 262144; ulimit -s 1048576", {"import", "in.csv"}), "", kBusyMachineMs);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(Card() == support::CardFileBytes(Readers(600, {kSomov})));
  EXPECT_FALSE(HasJournal());
}

struct RefusedCase {
  const char* label;
  std::string setup;
  std::string told;
};

// A file size limit that the caller did not trap, and a temporary store
// that cannot be made: each ends with status 3, says what failed and that
// nothing was added, and leaves the card file as it was.
TEST_F(LongWorkTest, AFileSizeLimitOrATemporaryStoreThatFailsAddsNothing) {
  const std::string before = support::CardFileBytes({kSomov});
  const long blocks = static_cast<long>(before.size() + 100 * 6402) / 512;
  const RefusedCase cases[] = {
      {"ulimit -f", "ulimit -f " + std::to_string(blocks),
       "readercard-tool: DataCard.dat: File too large\nreadercard-tool: DataCard.dat: ничего не "
       "добавлено\n"},
      {"TMPDIR missing", "export TMPDIR=" + Path("missing"),
       "readercard-tool: " + Path("missing") +
           ": No such file or directory\nreadercard-tool: DataCard.dat: ничего не добавлено; новые "
           "читатели до записи хранятся во временном файле в " +
           Path("missing") + ", другой каталог для него задаёт переменная TMPDIR\n"},
  };
  support::WriteFileBytes(Path("in.csv"), kHeader + CsvRows(0, 300));
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.label);
    support::WriteFileBytes(Path("DataCard.dat"), before);
    e2e::PipeResult result =
        e2e::RunWithPipes(Tool(c.setup, {"import", "in.csv"}), "", kBusyMachineMs);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.errors, c.told);
    EXPECT_TRUE(Card() == before);
    EXPECT_FALSE(HasJournal());
  }
}

// A card file larger than all the memory the tool may take (50,000
// readers, 320 MB, under 128 MB of address space): its readers imported
// again are each found stored by reading only the records compared, and
// the one new reader among them is appended.
TEST_F(LongWorkTest, AReimportOfACardFileLargerThanTheMemoryAllowedSucceeds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under the limit";
#endif
  WriteNumberedCard(kLargeCard);
  const auto before = std::filesystem::file_size(Path("DataCard.dat"));
  support::WriteFileBytes(Path("in.csv"), kHeader + CsvRows(0, kLargeCard + 1));
  e2e::PipeResult result =
      e2e::RunWithPipes(Tool("ulimit -v 131072", {"import", "in.csv"}), "", kBusyMachineMs);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "readercard-tool: DataCard.dat: добавлено: 1, уже были: 50000, из них с другими "
            "книгами: 0, отказов: 0, знаков заменено простыми: 0\n");
  std::string added = support::CardFileBytes({NumberedReader(kLargeCard)});
  ASSERT_EQ(std::filesystem::file_size(Path("DataCard.dat")), before + added.size());
  std::ifstream card(Path("DataCard.dat"), std::ios::binary);
  card.seekg(static_cast<std::streamoff>(before));
  std::string last(added.size(), '\0');
  card.read(last.data(), static_cast<std::streamsize>(last.size()));
  EXPECT_TRUE(last == added);
  EXPECT_FALSE(HasJournal());
}

// The card file's pages on the disk, none in the page cache: a re-import of
// its readers and a check of it read it through, holding a few megabytes
// of it at a time, far below its 320 MB.
TEST_F(LongWorkTest, ACardFileReadFromTheDiskIsHeldAFewMegabytesAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory is counted as resident";
#endif
  WriteNumberedCard(kLargeCard);
  support::WriteFileBytes(Path("in.csv"), kHeader + CsvRows(0, kLargeCard));
  const std::vector<std::string> commands[] = {{"import", "in.csv"}, {"check"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    ASSERT_TRUE(IsDroppedFromPageCache(Path("DataCard.dat")));
    int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    e2e::ChildProcess run(Tool("", args), {none, none, none, false});
    run.Reap();
    ::close(none);
    EXPECT_EQ(run.Status(), 0);
    EXPECT_LT(run.PeakKilobytes(), 32 * 1024);
  }
}

}  // namespace
