// The manual pages as a reader meets them: rendered by man (groff) and by
// mandoc they keep program names and options whole, the Russian pages
// speak Russian typography, and what they state of ranges, keys, files
// and exit statuses is what the programs do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/runtime.h"
#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/temp_dir.h"

#ifndef MANUAL_DIR
#error "MANUAL_DIR must name the man/ directory of the source tree"
#endif

namespace {

struct Page {
  std::string program;
  std::string path;  // below MANUAL_DIR
  bool isRussian;
};
const Page kPages[] = {
    {"readercard", "readercard.1", false},
    {"readercard", "ru/readercard.1", true},
    {"matrixtrim", "matrixtrim.1", false},
    {"matrixtrim", "ru/matrixtrim.1", true},
    {"readercard-tool", "readercard-tool.1", false},
    {"readercard-tool", "ru/readercard-tool.1", true},
};

std::string SourceOf(const Page& page) {
  return e2e::ReadFileBytes(std::string(MANUAL_DIR) + "/" + page.path);
}

// The page as the terminal shows it, overstrikes taken out.
std::string Rendered(const Page& page, const std::string& renderer, int width) {
  e2e::SessionOptions options;
  options.program = "/bin/sh";
  const std::string path = std::string(MANUAL_DIR) + "/" + page.path;
  if (renderer == "man") {
    options.args = {"-c", "man -l \"$0\" | col -b", path};
    options.extraEnv = {"MANWIDTH=" + std::to_string(width),
                        "MAN_KEEP_FORMATTING=", "LANG=C.UTF-8"};
  } else {
    options.args = {"-c", "mandoc -T utf8 -O width=\"$1\" \"$0\" | col -b", path,
                    std::to_string(width)};
    options.extraEnv = {"LANG=C.UTF-8"};
  }
  e2e::PipeResult result = e2e::RunWithPipes(options, "", 30'000);
  EXPECT_EQ(result.status, 0) << result.errors;
  return result.output;
}

// The rendered page as one line, every run of blanks one blank: a stated
// sentence is found whatever the line breaks.
std::string Flattened(const std::string& text) {
  std::string flat;
  for (char c : text) {
    bool isBlank = c == ' ' || c == '\n' || c == '\t';
    if (isBlank && (flat.empty() || flat.back() == ' ')) continue;
    flat += isBlank ? ' ' : c;
  }
  return flat;
}

// A line that ends in a word broken by hyphenation, or in a name broken at
// its own hyphen: a letter, then "-" or U+2010.
bool EndsInBrokenWord(const std::string& line) {
  std::string rest = line;
  if (rest.ends_with("-")) {
    rest.pop_back();
  } else if (rest.ends_with("\u2010")) {
    rest.resize(rest.size() - 3);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  auto last = static_cast<unsigned char>(rest.back());
  return std::isalpha(last) || last >= 0x80;
}

// Two blanks or more after a sentence's end: the Russian pages keep one.
bool HasWideSentenceGap(const std::string& line) {
  for (std::string_view end : {".", "!", "?", ":", ";", "»"}) {
    for (std::size_t at = line.find(std::string(end) + "  "); at != std::string::npos;
         at = line.find(std::string(end) + "  ", at + 1)) {
      if (line.find_first_not_of(' ', at + end.size()) != std::string::npos) return true;
    }
  }
  return false;
}

bool IsNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ManualPages, RenderWithWholeWordsQuotesAndReferences) {
  for (const Page& page : kPages) {
    for (const char* renderer : {"man", "mandoc"}) {
      for (int width : {52, 66, 80}) {
        SCOPED_TRACE(page.path + " by " + std::string(renderer) + " at " + std::to_string(width));
        const std::string text = Rendered(page, renderer, width);
        for (const std::string& line : LinesOf(text)) {
          EXPECT_FALSE(EndsInBrokenWord(line)) << line;
          if (page.isRussian) {
            EXPECT_FALSE(HasWideSentenceGap(line)) << line;
          }
        }
        const std::string flat = Flattened(text);
        for (const char* other : {"readercard", "matrixtrim", "readercard-tool"}) {
          if (other != page.program) {
            EXPECT_NE(flat.find(std::string(other) + "(1)"), std::string::npos) << other;
          }
        }
        if (page.program == "readercard-tool") {
          EXPECT_NE(flat.find("{\"title\", \"taken\"}"), std::string::npos);
          EXPECT_NE(flat.find("{\"entry\"}"), std::string::npos);
        }
        if (page.isRussian) {
          EXPECT_TRUE(text.find("НАЗВАНИЕ\n") != std::string::npos) << "NAME is not translated";
          EXPECT_EQ(text.find("NAME\n"), std::string::npos);
          EXPECT_NE(text.find("«"), std::string::npos);
          EXPECT_EQ(text.find("“"), std::string::npos) << "English quotes in a Russian page";
        }
      }
    }
  }
}

// The statuses a page lists under its exit-status section: mdoc's ".It N"
// or man's ".TP" then "N", up to the next section.
std::set<std::string> StatedStatuses(const Page& page) {
  const std::string heading = page.isRussian ? ".SH \"КОДЫ ВОЗВРАТА\"" : ".Sh EXIT STATUS";
  std::set<std::string> statuses;
  std::vector<std::string> lines = LinesOf(SourceOf(page));
  auto at = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(at, lines.end()) << page.path << " has no " << heading;
  if (at == lines.end()) return statuses;
  bool isTag = false;
  for (++at; at != lines.end() && !at->starts_with(".Sh") && !at->starts_with(".SH"); ++at) {
    std::string_view item = *at;
    bool isItem = page.isRussian ? isTag : item.starts_with(".It ");
    if (!page.isRussian && isItem) item.remove_prefix(4);
    if (item.starts_with(page.isRussian ? ".I " : "Ar ")) item.remove_prefix(3);
    if (isItem && (IsNumber(item) || item == "NNN")) statuses.insert(std::string(item));
    isTag = at->starts_with(".TP");
  }
  return statuses;
}

e2e::SessionOptions Options(const std::string& program, const std::string& workdir,
                            const std::vector<std::string>& args = {}) {
  return e2e::ProgramSession(program, workdir, {}, args);
}

int StatusInTerminal(const e2e::SessionOptions& options, const std::string& waitFor,
                     const std::string& keys) {
  e2e::TerminalSession session(options);
  EXPECT_TRUE(session.WaitForText(waitFor)) << session.Screen();
  EXPECT_TRUE(session.WaitQuiet());
  session.Type(keys);
  return session.WaitExit();
}

int StatusWithPipes(const e2e::SessionOptions& options) {
  return e2e::RunWithPipes(options, "").status;
}

int StatusOfFullOutput(const std::string& program) {
  e2e::SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" --help >/dev/full", e2e::ProgramPath(program)};
  return e2e::RunWithPipes(options, "").status;
}

std::string HelpOf(const std::string& program) {
  support::TempDir directory;
  return e2e::RunWithPipes(Options(program, directory.Path(), {"--help"}), "").output;
}

// Each status a page lists is one the program ends with, by a way the
// page names, and the page and --help list every status the program has.
TEST(ManualPages, StateTheExitStatusesTheProgramsEndWith) {
  support::TempDir directory;
  const std::string dir = directory.Path();
  const support::Reader reader{"Сомов Д.Д.", "89161234567", "01.09.1989", {}, {}};
  std::map<std::string, std::map<std::string, int>> observed;
  observed["readercard"] = {
      {"0", StatusInTerminal(Options("readercard", dir), "[Esc].", "\x1b")},
      {"1", StatusOfFullOutput("readercard")},
      {"2", StatusWithPipes(Options("readercard", dir, {"--verbose"}))},
      {"255", StatusInTerminal(Options("readercard", dir), "[Esc].", "\x03")},
  };
  // A run-time error: a card file with a damaged tail meets a search.
  support::WriteCardFile(dir, {reader}, "tail");
  observed["readercard"]["NNN"] =
      StatusInTerminal(Options("readercard", dir), "[Esc].", "f1Сомов Д.Д.\r") == 100 ? 0 : -1;
  observed["matrixtrim"] = {
      {"0", StatusInTerminal(Options("matrixtrim", dir), "клавишу.", "n")},
      {"1", StatusOfFullOutput("matrixtrim")},
      {"2", StatusWithPipes(Options("matrixtrim", dir, {"-x"}))},
      {"255", StatusInTerminal(Options("matrixtrim", dir), "клавишу.", "\x03")},
      // The end of the input at a line wait.
      {"NNN", StatusWithPipes(Options("matrixtrim", dir)) == 100 ? 0 : -1},
  };
#ifdef WITH_READERCARD_TOOL
  support::TempDir toolDirectory;
  support::WriteCardFile(toolDirectory.Path(), {reader});
  const std::string tool = "readercard-tool";
  observed[tool] = {
      {"0", StatusWithPipes(Options(tool, toolDirectory.Path(), {"check"}))},
      {"1", StatusWithPipes(Options(tool, dir, {"check"}))},  // the damaged tail
      {"2", StatusWithPipes(Options(tool, dir, {"fix"}))},
      {"3", StatusWithPipes(Options(tool, dir, {"check", "--file", "nowhere/x.dat"}))},
  };
#endif
  const std::map<std::string, int> kWanted = {{"0", 0}, {"1", 1},     {"2", 2},
                                              {"3", 3}, {"255", 255}, {"NNN", 0}};
  for (const Page& page : kPages) {
    if (!observed.contains(page.program)) continue;
    SCOPED_TRACE(page.path);
    std::set<std::string> known;
    for (const auto& [status, got] : observed[page.program]) {
      known.insert(status);
      EXPECT_EQ(got, kWanted.at(status)) << "status " << status;
    }
    EXPECT_EQ(StatedStatuses(page), known);
    // --help lists the same statuses, a run-time error's as "N".
    const std::string help = HelpOf(page.program);
    const std::string statuses = help.substr(std::min(help.find("Коды завершения:"), help.size()));
    for (const std::string& status : known) {
      const std::string word = status == "NNN" ? " N " : " " + status + " ";
      EXPECT_NE(Flattened(statuses).find(word), std::string::npos)
          << "--help lacks status " << status << ":\n"
          << help;
    }
  }
}

// What a registration answers to one typed birth date or book count, on
// 21.12.2026: "refused" when the field reader asks again.
std::string RegistrationAnswer(const std::string& birthDate, const std::string& bookCount) {
  support::TempDir directory;
  e2e::SessionOptions options = Options("readercard", directory.Path());
  options.fakeDate = "2026-12-21 12:00:00";
  e2e::TerminalSession session(options);
  EXPECT_TRUE(session.WaitForText("[Esc]."));
  for (const std::string& answer : {std::string("i"), std::string("Сомов Д.Д.\r"),
                                    std::string("89161234567\r"), birthDate + "\r"}) {
    EXPECT_TRUE(session.WaitQuiet());
    session.Type(answer);
  }
  EXPECT_TRUE(session.WaitQuiet());
  if (session.Screen().find("Ваша дата не корректна") != std::string::npos) return "refused";
  if (bookCount.empty()) return "taken";
  session.Type(bookCount + "\r");
  EXPECT_TRUE(session.WaitQuiet());
  std::string screen = session.Screen();
  if (screen.find("He корректно") != std::string::npos) return "refused";
  return screen.find("книга:") != std::string::npos ? "taken" : "unknown: " + screen;
}

// The ranges and keys each page states, and the program holding to them.
// Every source file of the programs with the number a fatal stop names it by.
struct SourceNumber {
  std::string_view path;
  unsigned number;
};
constexpr SourceNumber kSourceNumbers[] = {
#include "project/source_numbers.inc"
};

// The DIAGNOSTICS table's rows: ".It 0013 Ta readercard/readers.cpp" in
// the English pages, "0013  readercard/readers.cpp" in the Russian ones.
std::map<std::string, std::string> SourceRowsOf(const Page& page) {
  std::map<std::string, std::string> rows;
  for (std::string line : LinesOf(SourceOf(page))) {
    if (line.starts_with(".It ")) line = line.substr(4);
    std::istringstream words(line);
    std::string number, middle, path;
    words >> number >> middle;
    if (middle == "Ta") {
      words >> path;
    } else {
      path = middle;
    }
    bool isRow = number.size() == 4 && path.ends_with(".cpp") &&
                 number.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    if (isRow) rows[path] = number;
  }
  return rows;
}

TEST(ManualPages, NumberTheSourceFilesAsAFatalStopDoes) {
  for (const Page& page : kPages) {
    if (page.program == "readercard-tool") continue;
    std::map<std::string, std::string> rows = SourceRowsOf(page);
    EXPECT_FALSE(rows.empty()) << page.path;
    for (const auto& [path, number] : rows) {
      std::string place = runtime::PlaceText({("./" + path).c_str(), 1});
      EXPECT_EQ(place, number + ":0001") << page.path << ": " << path;
    }
    // The program's own files are all there.
    for (const SourceNumber& source : kSourceNumbers) {
      if (!source.path.starts_with(page.program + "/")) continue;
      EXPECT_TRUE(rows.count(std::string(source.path))) << page.path << " lacks " << source.path;
    }
  }
}

TEST(ManualPages, StateTheRangesKeysAndFilesOfReadercard) {
  const std::string english = Flattened(Rendered(kPages[0], "mandoc", 1000));
  const std::string russian = Flattened(Rendered(kPages[1], "mandoc", 1000));
  struct Claim {
    std::string english, russian;
  };
  const Claim kClaims[] = {
      {"the birth date as dd.mm.yyyy (a real date from 01.01.1900 up to today)",
       "дату рождения в виде дд.мм.гггг (настоящая дата от 01.01.1900 до сегодняшней)"},
      {"the number of books held (0 to 20)", "число взятых книг (от 0 до 20)"},
      {"i f e g h run their item at once", "i f e g h сразу выполнить свой пункт"},
  };
  for (const Claim& claim : kClaims) {
    EXPECT_NE(english.find(claim.english), std::string::npos) << claim.english;
    EXPECT_NE(russian.find(claim.russian), std::string::npos) << claim.russian;
  }
  struct Answer {
    std::string birthDate, bookCount, answer;
  };
  const Answer kAnswers[] = {
      {"01.01.1900", "", "taken"},     {"31.12.1899", "", "refused"},
      {"21.12.2026", "", "taken"},     {"22.12.2026", "", "refused"},
      {"01.09.1989", "20", "taken"},   {"01.09.1989", "21", "refused"},
      {"01.09.1989", "-1", "refused"},
  };
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(a.birthDate + " " + a.bookCount);
    EXPECT_EQ(RegistrationAnswer(a.birthDate, a.bookCount), a.answer);
  }

  // The menu's hot keys, in their order, are the ones the pages list.
  support::TempDir directory;
  e2e::TerminalSession session(Options("readercard", directory.Path()));
  ASSERT_TRUE(session.WaitForText("[Esc]."));
  std::string keys;
  for (int row = 2; row <= 6; ++row) {
    std::string line = session.Row(row);
    std::size_t mark = line.find("[ ");
    if (mark != std::string::npos && line.compare(mark + 3, 1, "]") == 0) {
      keys += (keys.empty() ? "" : " ") + line.substr(mark + 2, 1);
    }
  }
  EXPECT_EQ(keys, "i f e g h");

  // Every file a registration and a search leave is one the pages name.
  session.Type("iСомов Д.Д.\r");
  for (const std::string answer :
       {"89161234567\r", "01.09.1989\r", "0\r", "\r", "f", "1", "Сомов Д.Д.\r"}) {
    ASSERT_TRUE(session.WaitQuiet());
    session.Type(answer);
  }
  ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter]."));
  session.Type("\r\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
    made.push_back(entry.path().filename());
  }
  EXPECT_EQ(made.size(), 2u) << testing::PrintToString(made);
  const std::string englishFiles = english.substr(english.find("FILES"));
  const std::string russianFiles = russian.substr(russian.find("ФАЙЛЫ"));
  for (const std::string& name : made) {
    EXPECT_NE(englishFiles.find(name + " "), std::string::npos) << name;
    EXPECT_NE(russianFiles.find(name + " "), std::string::npos) << name;
  }
}

TEST(ManualPages, StateTheRangesAndKeysOfMatrixtrim) {
  const std::string english = Flattened(Rendered(kPages[2], "mandoc", 1000));
  const std::string russian = Flattened(Rendered(kPages[3], "mandoc", 1000));
  for (const std::string claim : {"the number of columns, 1 to 20", "the number of rows, 1 to 20",
                                  "random integers from 0 to 98"}) {
    EXPECT_NE(english.find(claim), std::string::npos) << claim;
  }
  for (const std::string claim : {"число столбцов, от 1 до 20", "число строк, от 1 до 20",
                                  "случайными целыми числами от 0 до 98"}) {
    EXPECT_NE(russian.find(claim), std::string::npos) << claim;
  }
  EXPECT_NE(english.find(
                "the keys Y, y, Н and н (the Cyrillic letter en) answer yes, any other key ends"),
            std::string::npos);
  EXPECT_NE(russian.find(
                "клавиши Y, y, Н и н (кириллические) означают да, любая другая клавиша завершает"),
            std::string::npos);
  // Each yes key starts a pass; another key, even the Latin H, ends it.
  for (const std::string yes : {"Y", "y", "Н", "н"}) {
    SCOPED_TRACE(yes);
    support::TempDir directory;
    e2e::TerminalSession session(Options("matrixtrim", directory.Path()));
    ASSERT_TRUE(session.WaitForText("клавишу."));
    session.Type(yes);
    EXPECT_TRUE(session.WaitForText("Введите максимальную сумму столбца:")) << session.Screen();
  }
  {
    support::TempDir directory;
    EXPECT_EQ(StatusInTerminal(Options("matrixtrim", directory.Path()), "клавишу.", "H"), 0);
  }
  // Sizes 0 and 21 are asked for again, 20 by 20 is drawn, each number of
  // it within 0 to 98.
  support::TempDir directory;
  e2e::TerminalSession session(Options("matrixtrim", directory.Path()));
  ASSERT_TRUE(session.WaitForText("клавишу."));
  session.Type("y");
  for (const std::string answer : {"2000\r", "0\r", "21\r", "20\r", "20\r"}) {
    ASSERT_TRUE(session.WaitQuiet());
    session.Type(answer);
  }
  ASSERT_TRUE(session.WaitForText("любую клавишу."));
  const std::string output = session.Output();
  std::size_t refusals = 0;
  for (std::size_t at = output.find("от одного до двадцати"); at != std::string::npos;
       at = output.find("от одного до двадцати", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 2u);
  const std::string screen = session.Screen();
  std::size_t numbers = 0;
  for (const std::string& line : LinesOf(screen)) {
    if (line.find_first_not_of(" 0123456789") != std::string::npos || line.empty()) continue;
    std::istringstream in(line);
    for (int number = 0; in >> number; ++numbers) EXPECT_LE(number, 98);
  }
  EXPECT_GE(numbers, 400u);  // at least the resulting matrix of 20 by 20 is on the screen
  session.Type("n");
  EXPECT_EQ(session.WaitExit(), 0);
}

#ifdef WITH_READERCARD_TOOL
// The files the tool's pages name are the ones its repair leaves.
TEST(ManualPages, NameTheFilesReadercardToolLeaves) {
  support::TempDir directory;
  support::WriteCardFile(directory.Path(), {{"Сомов Д.Д.", "89161234567", "01.09.1989", {}, {}}},
                         "tail");
  e2e::PipeResult repaired =
      e2e::RunWithPipes(Options("readercard-tool", directory.Path(), {"repair"}), "");
  EXPECT_EQ(repaired.status, 0) << repaired.errors;
  const std::string english = Flattened(Rendered(kPages[4], "mandoc", 1000));
  const std::string russian = Flattened(Rendered(kPages[5], "mandoc", 1000));
  for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
    std::string name = entry.path().filename();
    SCOPED_TRACE(name);
    if (name == "DataCard.dat") continue;  // the default card file, named at its start
    ASSERT_TRUE(name.starts_with("DataCard.dat"));
    const std::string suffix = name.substr(std::string("DataCard.dat").size());
    EXPECT_NE(english.find("path" + suffix), std::string::npos);
    EXPECT_NE(russian.find("файл" + suffix), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(directory / "DataCard.dat.tail"));
}
#endif

}  // namespace
