// What the READMEs tell a user to type and what they say the programs
// answer: every readercard-tool command of their code blocks is taken as
// written, every message of a damaged card file that the librarians'
// guide explains is one a program gives, and the names and lines they
// quote are the programs' own.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

#if !defined(README_PATH) || !defined(README_RU_PATH) || !defined(MAKEFILE_PATH)
#error "README_PATH, README_RU_PATH and MAKEFILE_PATH must name files of the source tree"
#endif

namespace {

const support::Reader kSomov{
    "Сомов Д.Д.", "89161234567", "01.09.1989", {"Война и мир/06.11.2006"}, {}};
const support::Reader kPetrova{"Петрова А.В.", "89031112233", "15.03.1945", {}, {}};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the README's fenced code blocks that run readercard-tool,
// cut before a comment, a redirection or a pipe; synopses with [...] or
// placeholders in capitals are no commands.
std::vector<std::string> ToolCommandsOf(const std::string& path) {
  std::vector<std::string> commands;
  bool isInBlock = false;
  for (std::string line : LinesOf(support::ReadFileBytes(path))) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.starts_with("```")) {
      isInBlock = !isInBlock;
      continue;
    }
    if (!isInBlock || !line.starts_with("readercard-tool ")) continue;
    line = line.substr(0, line.find_first_of("#>|;"));
    if (std::regex_search(line, std::regex(R"(\[|\b[A-Z]{4,}\b)"))) continue;
    commands.push_back(line);
  }
  return commands;
}

std::vector<std::string> WordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

e2e::PipeResult RunTool(const std::string& directory, const std::vector<std::string>& args) {
  return e2e::RunWithPipes(e2e::ProgramSession("readercard-tool", directory, {}, args), "");
}

// Each one in a directory of its own, with a healthy card file and the
// files that the guide exports and imports again: readers.csv, back.csv
// as a database gives it, and readers.xlsx as the tool wrote it. A tool
// built without workbooks skips the commands that name them.
TEST(ReadmeClaims, ToolCommandsInTheReadmesAreTakenAsWritten) {
  const std::string csv =
      "name,phone,birth_date,books\r\n"
      "Петрова А.В.,89031112233,15.03.1945,\r\n";
  for (const char* path : {README_PATH, README_RU_PATH}) {
    const std::vector<std::string> commands = ToolCommandsOf(path);
    EXPECT_FALSE(commands.empty()) << path;
    for (const std::string& command : commands) {
      SCOPED_TRACE(std::string(path) + ": " + command);
      support::TempDir directory;
      support::WriteCardFile(directory.Path(), {kSomov});
      support::WriteFileBytes(directory / "readers.csv", csv);
      support::WriteFileBytes(directory / "back.csv", csv);
      e2e::PipeResult book = RunTool(directory.Path(), {"export", "--format", "xlsx"});
      if (book.status == 0) {
        support::WriteFileBytes(directory / "readers.xlsx", book.output);
      } else if (command.find("xlsx") != std::string::npos) {
        continue;
      }
      std::vector<std::string> words = WordsOf(command);
      words.erase(words.begin());
      e2e::PipeResult result = RunTool(directory.Path(), words);
      EXPECT_EQ(result.status, 0) << result.errors;
    }
  }
}

// A README fragment as a pattern: N, M and W stand for numbers, "..." for
// any text.
bool IsSaid(const std::string& fragment, const std::string& said) {
  std::string pattern;
  for (std::size_t i = 0; i < fragment.size(); ++i) {
    char c = fragment[i];
    bool isNumberMark = (c == 'N' || c == 'M' || c == 'W') &&
                        (i + 1 == fragment.size() || !std::isalnum(fragment[i + 1]));
    if (isNumberMark) {
      pattern += "[0-9]+";
    } else if (fragment.compare(i, 3, "...") == 0) {
      pattern += ".*";
      i += 2;
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex_search(said, std::regex(pattern));
}

// readercard's screen once `shown` is on it, after each answer typed
// when the screen before it went quiet.
std::string ReadercardScreen(const std::string& directory, const std::vector<std::string>& answers,
                             const std::string& shown) {
  e2e::TerminalSession session(e2e::ProgramSession("readercard", directory));
  for (const std::string& answer : answers) {
    EXPECT_TRUE(session.WaitQuiet());
    session.Type(answer);
  }
  EXPECT_TRUE(session.WaitForText(shown)) << session.Screen();
  return session.Screen();
}

// Each message the guide's table explains, made as the table says it
// comes about.
TEST(ReadmeClaims, TheGuideExplainsMessagesTheProgramsGive) {
  struct Message {
    std::string fragment;                                 // as README.ru.md quotes it
    std::function<std::string(const std::string&)> made;  // what a program said
  };
  auto check = [](const std::string& directory) { return RunTool(directory, {"check"}).errors; };
  auto repair = [](const std::string& directory) { return RunTool(directory, {"repair"}).errors; };
  const std::string journal = support::AppendJournalBytes(
      static_cast<std::int64_t>(support::CardFileBytes({kSomov}).size()),
      support::CardFileBytes({kPetrova}));
  const Message messages[] = {
      {"Runtime error 100 at ...",
       [](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov}, "tail");
         return ReadercardScreen(directory, {"f", "1", "Сомов Д.Д.\r"}, "Runtime error");
       }},
      {"Нет доступа к файлу базы данных.",
       [](const std::string& directory) {
         std::filesystem::create_directory(directory + "/DataCard.dat");
         return ReadercardScreen(directory, {}, "базы данных.");
       }},
      {"повреждённый хвост: N байт после целых записей (их W)",
       [&check](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov}, "tail");
         return check(directory);
       }},
      {"незаконченное добавление: ... по журналу DataCard.dat.journal, его уберёт repair",
       [&check, &journal](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov},
                                support::CardFileBytes({kPetrova}).substr(0, 99));
         support::WriteFileBytes(directory + "/DataCard.dat.journal", journal);
         return check(directory);
       }},
      {"DataCard.dat.journal: не журнал (чужой файл, ссылка, FIFO или каталог), ...",
       [&check](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov});
         std::filesystem::create_directory(directory + "/DataCard.dat.journal");
         return check(directory);
       }},
      {"запись N: телефон: ...",
       [&check](const std::string& directory) {
         support::Reader bad = kPetrova;
         bad.phone = "8123";
         support::WriteCardFile(directory, {kSomov, bad});
         return check(directory);
       }},
      {"запись N: тот же читатель, что в записи M",
       [&check](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov, kSomov});
         return check(directory);
       }},
      {"хвост не отрезан",
       [&repair](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov}, "tail");
         support::WriteFileBytes(directory + "/DataCard.dat.tail", "other");
         return repair(directory);
       }},
      {"DataCard.dat.tail: File exists",
       [&repair](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov}, "tail");
         support::WriteFileBytes(directory + "/DataCard.dat.tail", "other");
         return repair(directory);
       }},
      {"чинить нечего: повреждённого хвоста нет",
       [&repair](const std::string& directory) {
         support::WriteCardFile(directory, {kSomov});
         return repair(directory);
       }},
  };
  const std::string guide = support::ReadFileBytes(README_RU_PATH);
  for (const Message& message : messages) {
    SCOPED_TRACE(message.fragment);
    EXPECT_NE(guide.find(message.fragment), std::string::npos) << "README.ru.md does not quote it";
    support::TempDir directory;
    const std::string said = message.made(directory.Path());
    EXPECT_TRUE(IsSaid(message.fragment, said)) << "the program said:\n" << said;
  }
}

// The screen's "(файл: report.txt)" and the file Report.txt it writes are
// both named in both READMEs; the last line of make test is the one the
// README quotes.
TEST(ReadmeClaims, NameTheReportAndTheLastLineOfMakeTestAsTheyAre) {
  support::TempDir directory;
  support::WriteCardFile(directory.Path(), {kSomov});
  const std::string notice = "(файл: report.txt)";
  ReadercardScreen(directory.Path(), {"f", "1", "Сомов Д.Д.\r"}, notice);
  EXPECT_TRUE(std::filesystem::is_regular_file(directory / "Report.txt"));
  struct Said {
    const char* path;
    std::string notice, file;
  };
  const Said readmes[] = {
      {README_PATH, "\"" + notice + "\"", "`Report.txt`, with a capital R"},
      {README_RU_PATH, "«" + notice + "»", "`Report.txt`, с прописной R"},
  };
  for (const Said& said : readmes) {
    SCOPED_TRACE(said.path);
    const std::string readme = support::ReadFileBytes(said.path);
    EXPECT_NE(readme.find(said.notice), std::string::npos);
    EXPECT_NE(readme.find(said.file), std::string::npos);
  }
  const std::string makefile = support::ReadFileBytes(MAKEFILE_PATH);
  ASSERT_NE(makefile.find("\"make test: %d passed, %d skipped, %d failed\\n\""), std::string::npos);
  const std::string readme = support::ReadFileBytes(README_PATH);
  EXPECT_TRUE(std::regex_search(readme, std::regex("`make test: [0-9]+ passed, [0-9]+ skipped, "
                                                   "0 failed`")));
}

}  // namespace
