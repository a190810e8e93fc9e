// The command line of the three programs as a person meets it: what -h,
// --help and --version print, how any other argument is refused, and that
// none of it touches the terminal or the working directory.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "project/version.h"
#include "support/temp_dir.h"

namespace {

// Runs the built programs as separate processes and compares exit status, standard output and
// standard error with texts written out here. Tables of cases supply the arguments; most calls go
// through pipes, while the tests of the running dialogue and of the line settings use a terminal
// session. Where a case checks that no file was made, it runs in a temporary directory of its own.
// The expected texts do not come from the programs, so a change to help or to a refusal has to be
// made here as well.
const std::string kOptionLines =
    "\n"
    "  -h, --help   показать эту справку и выйти\n"
    "  --version    показать версию и выйти\n"
    "\n"
    "Коды завершения: 0 успех; 1 справку или версию не удалось вывести;\n"
    "2 неверный вызов; 255 прервано клавишами Ctrl-C; N после сообщения\n"
    "«Runtime error N at ...»: номер ошибки системы (13 нет доступа, 28 диск\n"
    "заполнен, ...), 100 запись или строка прочитана не целиком, 101 записана\n"
    "не целиком, 103 файл не открыт.\n";
// Both help texts append kOptionLines while they are initialised, and strings in one file are
// initialised from top to bottom, so kOptionLines has to stay above them.
const std::string kReadercardHelp =
    "Использование: readercard [-h | --help | --version]\n"
    "Картотека читателей библиотеки: регистрация, поиск по фамилии, телефону\n"
    "и дате рождения, списки пенсионеров и должников. Без аргументов открывает\n"
    "меню; нужен терминал UTF-8 не меньше 80 столбцов и 10 строк. Картотека\n"
    "DataCard.dat и отчет Report.txt лежат в текущем каталоге, в кодовой\n"
    "странице 866.\n" +
    kOptionLines;
const std::string kMatrixtrimHelp =
    "Использование: matrixtrim [-h | --help | --version]\n"
    "Случайная матрица от 1x1 до 20x20 из чисел от 0 до 98: в каждом столбце,\n"
    "сумма которого больше заданной, наибольшие элементы обнуляются, пока сумма\n"
    "не уложится. Без аргументов начинает диалог; нужен терминал UTF-8 не меньше\n"
    "80 столбцов и 10 строк.\n" +
    kOptionLines;

struct Program {
  std::string name, help;
};
// Holds copies of the help texts, so it must stay below them. The tool is left out because its
// help differs by command; it has a test with its own table.
const Program kPrograms[] = {{"readercard", kReadercardHelp}, {"matrixtrim", kMatrixtrimHelp}};

// A refusal is two lines, both led by the program's name: the complaint, then the pointer to
// --help. For matrixtrim the second line is "matrixtrim: подробнее: matrixtrim --help".
std::string Refusal(const std::string& program, const std::string& complaint) {
  return program + ": " + complaint + "\n" + program + ": подробнее: " + program + " --help\n";
}

// What --version prints, as coreutils does: the version, the copyright
// and the licence.
std::string VersionOf(const std::string& program) {
  // The number comes from project::kVersion, so raising the version needs no edit here, while the
  // rest of the text does.
  return program + " " + std::string(project::kVersion) +
         "\n"
         "Copyright (c) 2026 The readercard developers\n"
         "Лицензия MIT (Expat) <https://spdx.org/licenses/MIT.html>.\n"
         "Это свободная программа: её можно изменять и распространять.\n"
         "Гарантий нет в той мере, в какой это допускает закон.\n";
}

// One row of a table: the arguments without the program's name, and what the call must give. The
// tool's table uses a leading "=" in output differently: there the text after it is only the
// beginning of what is expected.
struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string output, errors;  // "=help" stands for the program's help
};

// The rows are built anew for each program, since the version text and the refusals carry its
// name.
std::vector<Case> CasesFor(const std::string& program) {
  const std::string version = VersionOf(program);
  // A long option may be cut short as long as it stays unambiguous, so "--he" and "--v" are taken,
  // but "-V" is a separate letter and is refused. In the last row ESC, BEL and DEL each become
  // "?", and the printable "[2J" between them stays.
  return {
      {"help", {"--help"}, 0, "=help", ""},
      {"version", {"--version"}, 0, version, ""},
      {"short help", {"-h"}, 0, "=help", ""},
      {"abbreviated help", {"--he"}, 0, "=help", ""},
      {"abbreviated version", {"--v"}, 0, version, ""},
      {"help wins over version", {"--version", "--help"}, 0, "=help", ""},
      {"short version", {"-V"}, 2, "", Refusal(program, "неизвестный параметр «-V»")},
      {"a file name", {"DataCard.dat"}, 2, "", Refusal(program, "лишний аргумент «DataCard.dat»")},
      {"empty argument", {""}, 2, "", Refusal(program, "лишний аргумент «»")},
      {"an option after --", {"--", "--help"}, 2, "", Refusal(program, "лишний аргумент «--help»")},
      // Control bytes of an argument never reach the terminal.
      {"control bytes", {"\x1b[2J\a\x7f"}, 2, "", Refusal(program, "лишний аргумент «?[2J??»")},
  };
}

// Shared by the tests that start a program directly. The test of failed writes and the one that
// reads untouched line settings fill in SessionOptions themselves, because they start another
// executable.
e2e::SessionOptions Options(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workdir) {
  return e2e::ProgramSession(program, workdir, {}, args);
}

// This overload of is_empty throws when the path cannot be examined, so a directory that has
// vanished fails the test instead of passing as empty.
bool IsEmptyDirectory(const std::string& path) { return std::filesystem::is_empty(path); }

TEST(CommandLine, HelpVersionAndRefusalsGoToTheirStreamsWithTheirStatus) {
  for (const Program& program : kPrograms) {
    for (const Case& c : CasesFor(program.name)) {
      // The expectations below do not stop the loop, so the trace is what tells which program and
      // case a failure belongs to.
      SCOPED_TRACE(program.name + ": " + c.name);
      // Made inside the loop, so a file left behind by one case cannot fail the next one.
      support::TempDir workdir;
      e2e::PipeResult piped = e2e::RunWithPipes(Options(program.name, c.args, workdir.Path()), "");
      EXPECT_EQ(piped.status, c.status);
      EXPECT_EQ(piped.output, c.output == "=help" ? program.help : c.output);
      // Compared for successful calls too: help and version must leave standard error empty, just
      // as a refusal must leave standard output empty.
      EXPECT_EQ(piped.errors, c.errors);
      EXPECT_TRUE(IsEmptyDirectory(workdir.Path())) << "a file was made in the working directory";
    }
  }
}

#ifdef WITH_READERCARD_TOOL
// readercard-tool: its help as a whole and each command's own, options
// before or after the command, values that are missing or empty.
TEST(CommandLine, ToolTakesOptionsAnywhereAndHelpsPerCommand) {
  const std::string tool = "readercard-tool";
  const std::string version = VersionOf(tool);
  // Status 3 with the system's message shows that the path was taken from the option and tried,
  // whichever side of the command it stood on; nowhere/x.dat does not exist in the fresh
  // directory. Status 2 marks calls refused for their form. Help asked of import is printed even
  // though no input is named.
  const Case cases[] = {
      {"help", {"--help"}, 0, "=Использование:\n  readercard-tool check  [--file ФАЙЛ]\n", ""},
      {"short help", {"-h"}, 0, "=Использование:\n  readercard-tool check  [--file ФАЙЛ]\n", ""},
      {"version", {"--version"}, 0, version, ""},
      {"help of check",
       {"check", "--help"},
       0,
       "=Использование: readercard-tool check [--file ФАЙЛ]\n",
       ""},
      {"help of import without its input",
       {"import", "-h"},
       0,
       "=Использование: readercard-tool import [--file ФАЙЛ] [--format csv|json|xlsx]\n",
       ""},
      {"help before the command",
       {"-h", "export"},
       0,
       "=Использование: readercard-tool export [--file ФАЙЛ] [--format csv|json|sql|xlsx]\n",
       ""},
      {"file before the command",
       {"--file", "nowhere/x.dat", "check"},
       3,
       "",
       "readercard-tool: nowhere/x.dat: No such file or directory\n"},
      {"file after the command",
       {"check", "--file=nowhere/x.dat"},
       3,
       "",
       "readercard-tool: nowhere/x.dat: No such file or directory\n"},
      {"empty file", {"--file", "", "check"}, 2, "", Refusal(tool, "у --file пустое значение")},
      {"empty file joined", {"check", "--file="}, 2, "", Refusal(tool, "у --file пустое значение")},
      {"empty format",
       {"export", "--format", ""},
       2,
       "",
       Refusal(tool, "у --format пустое значение")},
      {"missing file", {"check", "--file"}, 2, "", Refusal(tool, "у --file нет значения")},
      {"unknown short option", {"check", "-x"}, 2, "", Refusal(tool, "неизвестный параметр «-x»")},
      {"value to a flag",
       {"check", "--help=all"},
       2,
       "",
       Refusal(tool, "у --help не бывает значения")},
      {"abbreviated option",
       {"check", "--fi", "nowhere/x.dat"},
       3,
       "",
       "readercard-tool: nowhere/x.dat: No such file or directory\n"},
      {"a command after --",
       {"--file", "x.dat", "--", "-h"},
       2,
       "",
       Refusal(tool, "неизвестная команда «-h»")},
      {"no command", {"--file", "x.dat"}, 2, "", Refusal(tool, "не названа команда")},
      {"control bytes", {"\x1b[2J"}, 2, "", Refusal(tool, "неизвестная команда «?[2J»")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir workdir;
    e2e::PipeResult piped = e2e::RunWithPipes(Options(tool, c.args, workdir.Path()), "");
    EXPECT_EQ(piped.status, c.status);
    // The mark is cut off with substr(1) and the rest must open the output. The heading of the
    // exit codes may then stand anywhere, so the lines between can change without touching this
    // test. The version text has no mark and is compared whole.
    if (c.output.starts_with("=")) {
      EXPECT_TRUE(piped.output.starts_with(c.output.substr(1))) << piped.output;
      EXPECT_TRUE(piped.output.find("Коды завершения:") != std::string::npos) << piped.output;
    } else {
      EXPECT_EQ(piped.output, c.output);
    }
    EXPECT_EQ(piped.errors, c.errors);
    EXPECT_TRUE(IsEmptyDirectory(workdir.Path())) << "a file was made in the working directory";
  }
}

#endif

// The three programs answer the same malformed options in the same words,
// and take the same abbreviations.
TEST(CommandLine, AllProgramsAnswerOptionsInOneManner) {
  std::vector<std::string> programs = {"readercard", "matrixtrim"};
#ifdef WITH_READERCARD_TOOL
  // The tool joins the list only in builds that have it; without the macro the other two are still
  // held to the same manners.
  programs.push_back("readercard-tool");
#endif
  struct Manner {
    std::vector<std::string> args;
    int status;
    std::string complaint;  // "" when the call is taken
  };
  // "-hx" is refused although h is a valid letter that comes first, so help must not be printed
  // before the whole line is parsed. A refusal leaves out the value of an unknown option, and
  // names a shortened one in full: "--vers=1" is answered about --version.
  const Manner manners[] = {
      {{"--bogus"}, 2, "неизвестный параметр «--bogus»"},
      {{"--bogus=1"}, 2, "неизвестный параметр «--bogus»"},
      {{"-x"}, 2, "неизвестный параметр «-x»"},
      {{"-hx"}, 2, "неизвестный параметр «-x»"},
      {{"--help=1"}, 2, "у --help не бывает значения"},
      {{"--vers=1"}, 2, "у --version не бывает значения"},
      {{"--hel"}, 0, ""},
      {{"--versio"}, 0, ""},
  };
  for (const std::string& program : programs) {
    for (const Manner& m : manners) {
      SCOPED_TRACE(program + " " + testing::PrintToString(m.args));
      support::TempDir workdir;
      e2e::PipeResult piped = e2e::RunWithPipes(Options(program, m.args, workdir.Path()), "");
      EXPECT_EQ(piped.status, m.status);
      // An empty complaint means the call is accepted, and then standard error must be empty as
      // well.
      EXPECT_EQ(piped.errors, m.complaint.empty() ? "" : Refusal(program, m.complaint));
      // Only the version text has the same form for all the programs, so its output is compared
      // here; "--hel" is judged by its status and empty standard error.
      if (m.args[0] == "--versio") {
        EXPECT_EQ(piped.output, VersionOf(program));
      }
    }
  }
}

// "--" alone ends the options and leaves none: the program runs.
TEST(CommandLine, DoubleDashAloneStartsTheProgram) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    support::TempDir workdir;
    // With no option left the programs begin their dialogue, which needs a terminal, so pipes
    // would not do here.
    e2e::TerminalSession session(Options(program.name, {"--"}, workdir.Path()));
    const bool isMenu = program.name == "readercard";
    // The awaited text differs by program. ASSERT leaves the whole test at once, so no key is sent
    // to a program that never showed its prompt, and the next program is not tried.
    ASSERT_TRUE(session.WaitForText(isMenu ? "[Esc]." : "клавишу.")) << session.Screen();
    ASSERT_TRUE(session.WaitQuiet());
    // Esc leaves readercard's menu and "n" ends matrixtrim's dialogue; both must exit with 0.
    session.Type(isMenu ? "\x1b" : "n");
    EXPECT_EQ(session.WaitExit(), 0);
  }
}

TEST(CommandLine, TextThatCannotBeWrittenEndsWithStatusOne) {
  // The first string of a call names the program, the rest are its arguments.
  const std::vector<std::vector<std::string>> calls = {
      {"readercard", "--help"},
      {"readercard", "--version"},
      {"matrixtrim", "-h"},
      {"matrixtrim", "--version"},
#ifdef WITH_READERCARD_TOOL
      {"readercard-tool", "--help"},
      {"readercard-tool", "--version"},
      {"readercard-tool", "import", "--help"},
#endif
  };
  for (const std::vector<std::string>& call : calls) {
    SCOPED_TRACE(testing::PrintToString(call));
    e2e::SessionOptions options;
    options.program = "/bin/sh";
    // Every write to /dev/full fails as if the disk were full. After -c and its script, the shell
    // takes the next argument as $0, here the program's path, and the others as "$@", quoted so
    // that each stays whole. exec replaces the shell, so the status is the program's own. Only
    // standard output is redirected, which leaves the message on standard error readable.
    options.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", e2e::ProgramPath(call[0])};
    options.args.insert(options.args.end(), call.begin() + 1, call.end());
    e2e::PipeResult piped = e2e::RunWithPipes(options, "");
    EXPECT_EQ(piped.status, 1);
    // The message starts with the bare name, although the program was started by its path.
    EXPECT_EQ(piped.errors, call[0] + ": ошибка записи в стандартный вывод\n");
  }
}

// The line settings a program leaves when it touches none.
termios UntouchedModes() {
  // /bin/true changes no settings, so what is read after its exit is how a session's terminal
  // starts out. That serves as the measure for the other programs.
  e2e::SessionOptions options;
  options.program = "/bin/true";
  e2e::TerminalSession session(options);
  EXPECT_EQ(session.WaitExit(), 0);
  return session.Modes();
}

// Goes field by field, so a failure shows which group of settings differs. The control characters
// are turned into strings by range, which keeps zero bytes and compares the whole array at once.
void ExpectSameModes(const termios& got, const termios& want) {
  EXPECT_EQ(got.c_iflag, want.c_iflag);
  EXPECT_EQ(got.c_oflag, want.c_oflag);
  EXPECT_EQ(got.c_cflag, want.c_cflag);
  EXPECT_EQ(got.c_lflag, want.c_lflag);
  EXPECT_EQ(std::string(std::begin(got.c_cc), std::end(got.c_cc)),
            std::string(std::begin(want.c_cc), std::end(want.c_cc)));
}

TEST(CommandLine, InATerminalOnlyTheTextIsWrittenAndTheModesStay) {
  const termios untouched = UntouchedModes();
  for (const Program& program : kPrograms) {
    // Only the top row is expected here, because the full texts are already compared through
    // pipes.
    struct TerminalCase {
      std::string option;
      int status;
      std::string firstRow;
    };
    // "--verbose" shares "--ver" with --version but is not a beginning of it, so it must be
    // refused as unknown and not taken as an abbreviation.
    const TerminalCase cases[] = {
        {"--help", 0, "Использование: " + program.name + " [-h | --help | --version]"},
        {"--version", 0, program.name + " " + std::string(project::kVersion)},
        {"--verbose", 2, program.name + ": неизвестный параметр «--verbose»"},
    };
    for (const TerminalCase& c : cases) {
      SCOPED_TRACE(program.name + " " + c.option);
      support::TempDir workdir;
      e2e::TerminalSession session(Options(program.name, {c.option}, workdir.Path()));
      EXPECT_EQ(session.WaitExit(), c.status);
      EXPECT_EQ(session.Row(1), c.firstRow);
      // Plain lines only: no clearing, no colour, no cursor moves.
      EXPECT_EQ(session.Output().find('\x1b'), std::string::npos)
          << testing::PrintToString(session.Output());
      // Read after the exit, so settings that a program changed and did not put back show up as a
      // difference.
      ExpectSameModes(session.Modes(), untouched);
      EXPECT_TRUE(IsEmptyDirectory(workdir.Path())) << "a file was made in the working directory";
    }
  }
}

}  // namespace
