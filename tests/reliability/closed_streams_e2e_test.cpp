// Programs started with standard input, output or error closed (from a
// service, a cron job, a script): no file they open ever takes one of
// those descriptors, so what the program reads or writes on a standard
// stream never reaches the card file. A closed output is a write error, a
// closed input the end of input, a closed error stream loses the messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

const std::vector<support::Reader> kReaders = {
    {"Сомов Д.Д.", "81234567890", "01.09.1989", {"Война и мир/06.11.2006"}, {}},
    {"Петрова А.Б.", "89161234567", "29.02.1960", {}, {}},
};

constexpr const char* kInput = "-";

// The program run by a shell that first closes the descriptors `closing`
// names (as `>&-`, `<&-`, `2>&-` do).
e2e::SessionOptions Closed(const std::string& program, const std::string& closing,
                           std::vector<std::string> args, const std::string& workdir) {
  e2e::SessionOptions options = e2e::ProgramSession(program, workdir, {}, {});
  std::string path = options.program;
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" \"$@\" " + closing, path};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return options;
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

#ifdef WITH_READERCARD_TOOL

struct ToolCase {
  std::vector<std::string> args;
  std::string closing;
  int status;
  std::string errors;  // standard error, when it is open
};

TEST(ClosedStreams, TheToolNeverWritesTheCardFileThroughAStandardDescriptor) {
  const std::string stdoutClosed = "readercard-tool: стандартный вывод: Bad file descriptor\n";
  const std::string stdinClosed = "readercard-tool: стандартный ввод: Bad file descriptor\n";
  const ToolCase cases[] = {
      {{"export"}, ">&-", 3, stdoutClosed},
      {{"export", "--format", "json"}, ">&-", 3, stdoutClosed},
      {{"export"}, "2>&- >/dev/null", 0, ""},
      {{"export"}, "<&- >/dev/null", 0, ""},
      {{"export"}, "<&- >&- 2>&-", 3, ""},
      {{"check"},
       ">&-",
       0,
       "readercard-tool: DataCard.dat: прочитано записей: 2, найдено ошибок: 0\n"},
      {{"check"}, "<&- >&- 2>&-", 0, ""},
      {{"repair"}, "<&- >&- 2>&-", 0, ""},
      {{"import", kInput}, "<&-", 3, stdinClosed},
      {{"import", kInput}, "<&- 2>&-", 3, ""},
      {{"import", kInput}, "<&- >&- 2>&-", 3, ""},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.closing);
    support::TempDir workdir("closed-streams");
    support::WriteCardFile(workdir.Path(), kReaders);
    const std::string card = support::ReadFileBytes(workdir / "DataCard.dat");

    e2e::PipeResult run =
        e2e::RunWithPipes(Closed("readercard-tool", c.closing, c.args, workdir.Path()), {}, 20000);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_TRUE(support::ReadFileBytes(workdir / "DataCard.dat") == card)
        << "the card file changed";
    EXPECT_EQ(NamesIn(workdir.Path()), std::vector<std::string>{"DataCard.dat"});
  }
}

#endif

struct DeskCase {
  std::string closing;
  int status;  // a closed output: the fatal stop of the failed write, EBADF's code
};

TEST(ClosedStreams, ADeskNeverWritesOrReadsTheCardFileThroughAStandardDescriptor) {
  const DeskCase cases[] = {
      {">&-", 9},
      {"<&-", 100},  // the end of input, as from /dev/null
      {"<&- >&- 2>&-", 9},
      {"2>&-", 0},  // Esc at the menu
  };
  for (const DeskCase& c : cases) {
    SCOPED_TRACE(c.closing);
    support::TempDir workdir("closed-streams");
    support::WriteCardFile(workdir.Path(), kReaders);
    const std::string card = support::ReadFileBytes(workdir / "DataCard.dat");

    e2e::TerminalSession session(Closed("readercard", c.closing, {}, workdir.Path()));
    if (c.status == 0) {
      ASSERT_TRUE(e2e::MenuShown(session));
      session.Type("\x1b");
    } else {
      // Keys that would register a reader, were they read from the card
      // file or the menu written into it.
      session.Type("1Сомов\r");
    }
    EXPECT_EQ(session.WaitExit(20000), c.status);
    if (c.closing == "<&-") {
      EXPECT_TRUE(session.WaitForText("Runtime error 100 at "));
    }
    EXPECT_TRUE(support::ReadFileBytes(workdir / "DataCard.dat") == card)
        << "the card file changed";
    EXPECT_EQ(NamesIn(workdir.Path()), std::vector<std::string>{"DataCard.dat"});
  }
}

}  // namespace
