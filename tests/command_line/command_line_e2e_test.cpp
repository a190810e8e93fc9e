// The command line of readercard and matrixtrim as a person meets it: what
// --help and --version print, how any other argument is refused, and that
// none of it touches the terminal or the working directory.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/terminal_session.h"
#include "project/version.h"
#include "support/temp_dir.h"

namespace {

const std::string kReadercardHelp =
    "Использование: readercard [--help | --version]\n"
    "Картотека читателей библиотеки: регистрация, поиск по фамилии, телефону\n"
    "и дате рождения, списки пенсионеров и должников. Без аргументов открывает\n"
    "меню; нужен терминал UTF-8 не меньше 80x25. Картотека DataCard.dat и отчет\n"
    "Report.txt лежат в текущем каталоге, в кодовой странице 866.\n"
    "\n"
    "  --help     показать эту справку и выйти\n"
    "  --version  показать версию и выйти\n";
const std::string kMatrixtrimHelp =
    "Использование: matrixtrim [--help | --version]\n"
    "Случайная матрица от 1x1 до 20x20 из чисел от 0 до 98: в каждом столбце,\n"
    "сумма которого больше заданной, наибольшие элементы обнуляются, пока сумма\n"
    "не уложится. Без аргументов начинает диалог; нужен терминал UTF-8 не меньше\n"
    "80x25.\n"
    "\n"
    "  --help     показать эту справку и выйти\n"
    "  --version  показать версию и выйти\n";

struct Program {
  std::string name, help;
};
const Program kPrograms[] = {{"readercard", kReadercardHelp}, {"matrixtrim", kMatrixtrimHelp}};

std::string Refusal(const std::string& program, const std::string& complaint) {
  return program + ": " + complaint + "\nСправка: " + program + " --help\n";
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string output, errors;  // "=help" stands for the program's help
};

std::vector<Case> CasesFor(const std::string& program) {
  const std::string version = program + " " + std::string(project::kVersion) + "\n";
  return {
      {"help", {"--help"}, 0, "=help", ""},
      {"version", {"--version"}, 0, version, ""},
      {"unknown option", {"--verbose"}, 2, "", Refusal(program, "неизвестный аргумент «--verbose»")},
      {"short form", {"-h"}, 2, "", Refusal(program, "неизвестный аргумент «-h»")},
      {"a file name", {"DataCard.dat"}, 2, "", Refusal(program, "неизвестный аргумент «DataCard.dat»")},
      {"empty argument", {""}, 2, "", Refusal(program, "неизвестный аргумент «»")},
      {"help with more", {"--help", "--version"}, 2, "",
       Refusal(program, "лишний аргумент «--version»")},
      // Control bytes of an argument never reach the terminal.
      {"control bytes", {"\x1b[2J\a\x7f"}, 2, "", Refusal(program, "неизвестный аргумент «?[2J??»")},
  };
}

e2e::SessionOptions Options(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workdir) {
  e2e::SessionOptions options;
  options.program = e2e::ProgramPath(program);
  options.args = args;
  options.workdir = workdir;
  return options;
}

bool IsEmptyDirectory(const std::string& path) {
  return std::filesystem::is_empty(path);
}

TEST(CommandLine, HelpVersionAndRefusalsGoToTheirStreamsWithTheirStatus) {
  for (const Program& program : kPrograms) {
    for (const Case& c : CasesFor(program.name)) {
      SCOPED_TRACE(program.name + ": " + c.name);
      support::TempDir workdir;
      e2e::PipeResult piped = e2e::RunWithPipes(Options(program.name, c.args, workdir.Path()), "");
      EXPECT_EQ(piped.status, c.status);
      EXPECT_EQ(piped.output, c.output == "=help" ? program.help : c.output);
      EXPECT_EQ(piped.errors, c.errors);
      EXPECT_TRUE(IsEmptyDirectory(workdir.Path())) << "a file was made in the working directory";
    }
  }
}

TEST(CommandLine, TextThatCannotBeWrittenEndsWithStatusOne) {
  for (const Program& program : kPrograms) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(program.name + " " + option);
      e2e::SessionOptions options;
      options.program = "/bin/sh";
      options.args = {"-c", "exec \"$0\" \"$1\" >/dev/full", e2e::ProgramPath(program.name), option};
      e2e::PipeResult piped = e2e::RunWithPipes(options, "");
      EXPECT_EQ(piped.status, 1);
      EXPECT_EQ(piped.errors, program.name + ": ошибка записи в стандартный вывод\n");
    }
  }
}

// The line settings a program leaves when it touches none.
termios UntouchedModes() {
  e2e::SessionOptions options;
  options.program = "/bin/true";
  e2e::TerminalSession session(options);
  EXPECT_EQ(session.WaitExit(), 0);
  return session.Modes();
}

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
    struct TerminalCase {
      std::string option;
      int status;
      std::string firstRow;
    };
    const TerminalCase cases[] = {
        {"--help", 0, "Использование: " + program.name + " [--help | --version]"},
        {"--version", 0, program.name + " " + std::string(project::kVersion)},
        {"--verbose", 2, program.name + ": неизвестный аргумент «--verbose»"},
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
      ExpectSameModes(session.Modes(), untouched);
      EXPECT_TRUE(IsEmptyDirectory(workdir.Path())) << "a file was made in the working directory";
    }
  }
}

}  // namespace
