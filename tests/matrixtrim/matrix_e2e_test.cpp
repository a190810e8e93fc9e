// matrixtrim as a person sees it in a terminal: the questions and their
// keys, the messages for refused numbers, and whole passes whose random
// matrix is read off the screen and checked against the trimming rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/text.h"

namespace {

using support::CellCount;
using support::CellsOf;
using support::TrimmedRight;

// These texts are matched against whole screen rows, leading blanks included. The three prompts
// end in a blank that is trimmed before rows are compared but still counts for the cursor.
const std::string kQuestion = "                      Хотите поработать с матрицей?";
const std::string kQuestionKeys = "                  Если Да:[Y], Нет:любую другуюю клавишу.";
const std::string kSumPrompt = "   Введите максимальную сумму столбца: ";
const std::string kRowLengthPrompt = "   Введите размер строки матрицы: ";
const std::string kColumnLengthPrompt = "   Введите размер столбца матрицы: ";
const std::string kNotANumber = " Ошибка, повторите ввод:";
const std::string kSizeOutOfRange = " (размеры выбираются от одного до двадцати.):";
const std::string kNegativeSum =
    "  Максимальная сумма столбца не может быть отрицательной,повторите ввод:";
const std::string kFirstHeading = "                      Первоначальная Матрица:";
const std::string kRemovalHeading = "                 Удаляем следующие элементы матрицы: ";
const std::string kResultHeading = "                   Врезультате получили матрицу:";
const std::string kRepeatQuestion = "     Если хотите повторить нажмите [Y], нет любую клавишу.";

// Both the terminal's width and the width at which WrappedRows and RunPass expect a long removal
// text to wrap, so the two stay in step.
constexpr int kColumns = 80;

// A pass that prints more than 25 rows needs a taller terminal, because RunPass finds rows by
// number and cannot follow a scrolled screen.
e2e::SessionOptions Options(int rows = 25) {
  e2e::SessionOptions options = e2e::ProgramSession("matrixtrim");
  options.columns = kColumns;
  options.rows = rows;
  return options;
}

// Every row of the terminal exactly; rows past `expected` are empty.
void ExpectScreen(const e2e::TerminalSession& session, const std::vector<std::string>& expected) {
  EXPECT_TRUE(e2e::ShowsScreen(session, expected));
}

// Columns and rows count from 1. Cells are counted, not bytes, because a Cyrillic letter takes two
// bytes in UTF-8. Pass the untrimmed text: the sum prompt fills 39 cells with its final blank, so
// the cursor stands in column 40.
void ExpectCursorAfter(const e2e::TerminalSession& session, const std::string& text, int row) {
  EXPECT_EQ(session.Cursor(), std::make_pair(CellCount(text) + 1, row)) << session.Screen();
}

// Waits for the lower of the two rows and then for output to stop, so that a key typed next meets
// a finished question.
void AwaitFirstQuestion(e2e::TerminalSession& session) {
  ASSERT_TRUE(session.WaitForRow(2, kQuestionKeys));
  ASSERT_TRUE(session.WaitQuiet());
}

// A pass begins on a cleared screen with the sum prompt alone.
void AwaitPassStart(e2e::TerminalSession& session) {
  ASSERT_TRUE(session.WaitForRow(1, TrimmedRight(kSumPrompt)));
  ASSERT_TRUE(session.WaitQuiet());
  ExpectScreen(session, {TrimmedRight(kSumPrompt)});
  ExpectCursorAfter(session, kSumPrompt, 1);
}

void StartFirstPass(e2e::TerminalSession& session) {
  AwaitFirstQuestion(session);
  session.Type("y");
  AwaitPassStart(session);
}

// Waits for the last expected row, then checks them all.
void AwaitScreen(e2e::TerminalSession& session, const std::vector<std::string>& expected) {
  // Rows count from 1, so the size of `expected` is also the number of its last row. The list must
  // not be empty, since back() needs an element.
  ASSERT_TRUE(session.WaitForRow(static_cast<int>(expected.size()), expected.back()));
  ASSERT_TRUE(session.WaitQuiet());
  ExpectScreen(session, expected);
}

void EnterLine(e2e::TerminalSession& session, const std::string& line) {
  // A terminal sends Enter as a carriage return, not as a line feed.
  session.Type(line + "\r");
}

using Grid = std::vector<std::vector<int>>;  // grid[i-1][j-1]: row i, column j

// Right-aligns each number in three cells: 7 and 42 give "  7 42". RunPass relies on the same
// width when it cuts a screen row into fields.
std::string MatrixRowText(const std::vector<int>& values) {
  std::string text;
  for (int value : values) {
    std::string number = std::to_string(value);
    // The subtraction is unsigned: without the min, a number of four digits would ask for a huge
    // count of blanks instead of none.
    text += std::string(3 - std::min<std::size_t>(3, number.size()), ' ') + number;
  }
  return text;
}

// Positions count from 1, column before row as in the printed text; the value is the one the
// element had before it became 0.
struct Removed {
  int column;
  int row;
  int value;
};

// The trimming rule worked by hand, apart from the program's own code:
// column by column, the largest element (the topmost of equals) goes while
// the sum is over the maximum.
std::vector<Removed> TrimByHand(Grid& grid, int maxColumnSum) {
  // Works in place, so the caller's grid ends up as the expected result. With a maximum of 0 or
  // more the loop must end: a sum above it needs a positive element, and taking the largest lowers
  // the sum.
  std::vector<Removed> removed;
  std::size_t columns = grid.empty() ? 0 : grid[0].size();
  for (std::size_t j = 0; j < columns; ++j) {
    int sum = 0;
    for (const std::vector<int>& row : grid) sum += row[j];
    while (sum > maxColumnSum) {
      std::size_t top = 0;
      for (std::size_t i = 1; i < grid.size(); ++i) {
        // The strict comparison keeps the upper of two equal elements; with >= the lowest would go
        // first.
        if (grid[i][j] > grid[top][j]) top = i;
      }
      removed.push_back({static_cast<int>(j + 1), static_cast<int>(top + 1), grid[top][j]});
      // The sum has to drop by the old value before the cell is cleared. For 50 and 70 at a
      // maximum of 100, the sum 120 falls to 50 and the loop stops.
      sum -= grid[top][j];
      grid[top][j] = 0;
    }
  }
  return removed;
}

// " А[j,i]=v " for each removal, written here on its own so the program's
// formatting is checked against an independent one.
std::string RemovalsUtf8(const std::vector<Removed>& removals) {
  std::string text;
  for (const Removed& r : removals) {
    // With a blank on both sides of an entry, neighbours stand two blanks apart, and the text
    // starts and ends with one. All of these count towards the wrapping width.
    text += " А[" + std::to_string(r.column) + "," + std::to_string(r.row) +
            "]=" + std::to_string(r.value) + " ";
  }
  return text;
}

// The rows a text takes when the screen wraps it at its right edge.
std::vector<std::string> WrappedRows(const std::string& text) {
  std::vector<std::string> rows;
  // Splitting by cells keeps multi-byte letters whole. A text of 80 cells gives one row, 81 give
  // two, and an empty text gives none.
  std::vector<std::string> cells = CellsOf(text);
  for (std::size_t start = 0; start < cells.size(); start += kColumns) {
    std::string row;
    for (std::size_t k = start; k < std::min(cells.size(), start + kColumns); ++k) row += cells[k];
    rows.push_back(TrimmedRight(row));
  }
  return rows;
}

// Carries out of a pass what its caller can't know beforehand, since the matrix is random.
struct PassResult {
  Grid first;
  // Cells of the whole removal text before wrapping, outer blanks included; 0 when nothing was
  // removed.
  int removalWidth;
};

// Enters the three numbers, reads the first matrix off the screen and checks
// the whole screen against what the trimming rule makes of it.
PassResult RunPass(e2e::TerminalSession& session, int maxColumnSum, int rowLength,
                   int columnLength) {
  // The session must stand at the sum prompt, and the three numbers must be ones the program
  // accepts, since they are typed one after another without a look at the screen. The checks are
  // EXPECTs because an ASSERT cannot be used in a function that returns a value.
  PassResult result{{}, 0};
  EnterLine(session, std::to_string(maxColumnSum));
  EnterLine(session, std::to_string(rowLength));
  EnterLine(session, std::to_string(columnLength));
  // The repeat question is the last text of a pass, so once it shows and output is quiet the
  // matrices above it can be read.
  EXPECT_TRUE(session.WaitForText(TrimmedRight(kRepeatQuestion)));
  EXPECT_TRUE(session.WaitQuiet());

  // Heading and empty row take rows 1 and 2, so matrix row i is screen row 2 + i.
  std::vector<std::string> expected{kFirstHeading, ""};
  for (int i = 1; i <= columnLength; ++i) {
    std::string row = session.Row(2 + i);
    std::vector<int> values;
    for (int j = 1; j <= rowLength; ++j) {
      // Field j starts at byte 3 * (j - 1); bytes equal cells here because a matrix row holds only
      // digits and blanks. A row that is too short gives an empty field, where substr could throw.
      std::string field = row.size() >= static_cast<std::size_t>(3 * j)
                              ? row.substr(static_cast<std::size_t>(3 * (j - 1)), 3)
                              : "";
      // A field without digits becomes -1, which fails the range check below with the screen
      // shown, while std::stoi would throw.
      int value = field.find_first_of("0123456789") == std::string::npos ? -1 : std::stoi(field);
      EXPECT_TRUE(value >= 0 && value <= 98) << "row " << i << " column " << j << "\n"
                                             << session.Screen();
      values.push_back(value);
    }
    // The row is built again from the numbers read, so the final comparison also catches wrong
    // spacing.
    expected.push_back(MatrixRowText(values));
    result.first.push_back(values);
  }

  // Trimming changes its grid, and the matrix as drawn must survive for callers that compare
  // passes.
  Grid trimmed = result.first;
  std::string removals = RemovalsUtf8(TrimByHand(trimmed, maxColumnSum));
  result.removalWidth = CellCount(removals);
  expected.insert(expected.end(), {"", TrimmedRight(kRemovalHeading), ""});
  std::vector<std::string> removalRows = WrappedRows(removals);
  expected.insert(expected.end(), removalRows.begin(), removalRows.end());
  // Two line ends follow the removals; a text that filled its last row
  // already stands at the start of the next one.
  std::size_t headingRow = 2 + static_cast<std::size_t>(columnLength) + 3 +
                           static_cast<std::size_t>(result.removalWidth / kColumns) + 2;
  // Pads with empty rows up to the result heading. A 1 by 1 matrix with the removal " А[1,1]=42 "
  // of 11 cells gives 2 + 1 + 3 + 0 + 2 = 8 rows, so the heading stands in row 9; a text of
  // exactly 80 cells would push it to row 10.
  expected.resize(headingRow);
  expected.insert(expected.end(), {kResultHeading, ""});
  for (const std::vector<int>& values : trimmed) expected.push_back(MatrixRowText(values));
  expected.insert(expected.end(), {"", kRepeatQuestion});

  // A longer pass would scroll, and the rows read above would no longer be the matrix.
  EXPECT_LE(expected.size(), static_cast<std::size_t>(session.Rows()))
      << "the pass does not fit the terminal";
  ExpectScreen(session, expected);
  ExpectCursorAfter(session, kRepeatQuestion, static_cast<int>(expected.size()));
  return result;
}

// --- The two questions -----------------------------------------------------

struct KeyCase {
  const char* name;
  // What the terminal sends for one key press, which may be several bytes.
  std::string bytes;
};

// On the usual Russian keyboard layout н shares a key with Latin y, so the yes key works in both
// layouts.
const std::vector<KeyCase> kYesKeys = {{"Latin capital Y", "Y"},
                                       {"Latin small y", "y"},
                                       {"Cyrillic capital en", "Н"},
                                       {"Cyrillic small en", "н"}};

// Up arrow and F1 arrive as three bytes that begin with the byte of Esc. Latin H looks like the
// accepted Cyrillic Н but has another code.
const std::vector<KeyCase> kNoKeys = {{"n", "n"},          {"Esc", "\x1b"},
                                      {"Enter", "\r"},     {"Up arrow", "\x1b[A"},
                                      {"F1", "\x1bOP"},    {"Latin Н look-alike H", "H"},
                                      {"Cyrillic de", "д"}};

TEST(MatrixQuestions, EachYesKeyStartsAPassAtBothQuestions) {
  for (const KeyCase& key : kYesKeys) {
    SCOPED_TRACE(key.name);
    e2e::TerminalSession session(Options());
    AwaitFirstQuestion(session);
    ExpectScreen(session, {kQuestion, kQuestionKeys});
    ExpectCursorAfter(session, "", 3);

    session.Type(key.bytes);
    AwaitPassStart(session);
    // A single element is at most 98, so at 100 nothing is removed and the pass stays as short as
    // possible.
    RunPass(session, 100, 1, 1);

    session.Type(key.bytes);
    AwaitPassStart(session);
  }
}

TEST(MatrixQuestions, AnyOtherKeyAtTheFirstQuestionEndsWithTheScreenUnchanged) {
  for (const KeyCase& key : kNoKeys) {
    SCOPED_TRACE(key.name);
    e2e::TerminalSession session(Options());
    AwaitFirstQuestion(session);
    // Taken before the key, so that leaving may neither clear the screen nor print anything more.
    std::string before = session.Screen();

    session.Type(key.bytes);
    EXPECT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.Screen(), before);
  }
}

TEST(MatrixQuestions, AnyOtherKeyAtTheRepeatQuestionEndsWithTheScreenUnchanged) {
  for (const KeyCase& key : kNoKeys) {
    SCOPED_TRACE(key.name);
    e2e::TerminalSession session(Options());
    StartFirstPass(session);
    RunPass(session, 50, 4, 3);
    std::string before = session.Screen();

    session.Type(key.bytes);
    EXPECT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.Screen(), before);
  }
}

// --- Refused numbers -------------------------------------------------------

enum class Prompt { kSum, kRowLength, kColumnLength };

struct LineCase {
  const char* name;
  // The enumerators follow the order in which the program asks, and the test uses their values as
  // indexes.
  Prompt prompt;
  std::string line;
  std::vector<std::string> messages;  // none: the line is accepted
};

// Sizes 0 and 21 lie just outside the range 1 to 20. A size that is no number draws both messages,
// a bad sum just one. 70000 does not fit in 16 bits and counts as no number.
const std::vector<LineCase> kLineCases = {
    {"size 7", Prompt::kRowLength, "7", {}},
    {"size 1", Prompt::kRowLength, "1", {}},
    {"size 20", Prompt::kRowLength, "20", {}},
    {"size 0", Prompt::kRowLength, "0", {kSizeOutOfRange}},
    {"size 21", Prompt::kRowLength, "21", {kSizeOutOfRange}},
    {"size -3", Prompt::kRowLength, "-3", {kSizeOutOfRange}},
    {"size abc", Prompt::kRowLength, "abc", {kNotANumber, kSizeOutOfRange}},
    {"size empty", Prompt::kRowLength, "", {kNotANumber, kSizeOutOfRange}},
    {"size 70000", Prompt::kRowLength, "70000", {kNotANumber, kSizeOutOfRange}},
    {"column size 21", Prompt::kColumnLength, "21", {kSizeOutOfRange}},
    {"column size abc", Prompt::kColumnLength, "abc", {kNotANumber, kSizeOutOfRange}},
    {"sum 0", Prompt::kSum, "0", {}},
    {"sum 500", Prompt::kSum, "500", {}},
    {"sum -1", Prompt::kSum, "-1", {kNegativeSum}},
    {"sum abc", Prompt::kSum, "abc", {kNotANumber}},
    {"sum empty", Prompt::kSum, "", {kNotANumber}},
    {"sum 70000", Prompt::kSum, "70000", {kNotANumber}},
};

TEST(MatrixNumbers, RefusedLinesDrawTheirMessagesBelowAndAreAskedAgain) {
  // Must keep the order of Prompt, whose value picks the entry.
  const std::string prompts[] = {kSumPrompt, kRowLengthPrompt, kColumnLengthPrompt};
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    e2e::TerminalSession session(Options());
    StartFirstPass(session);
    std::vector<std::string> expected;
    // Two answers are enough: the column-size prompt comes last, and reaching it takes a sum and a
    // row size.
    const std::string answers[] = {"100", "5"};
    int promptIndex = static_cast<int>(c.prompt);
    for (int k = 0; k < promptIndex; ++k) {
      EnterLine(session, answers[k]);
      expected.push_back(prompts[k] + answers[k]);
    }
    ASSERT_TRUE(session.WaitForRow(promptIndex + 1, TrimmedRight(prompts[promptIndex])));

    EnterLine(session, c.line);
    // Trimmed after joining, because an empty line leaves the prompt's final blank at the end of
    // the row.
    expected.push_back(TrimmedRight(prompts[promptIndex] + c.line));
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    if (!c.messages.empty()) {
      // Neither a cleared screen nor a repeated prompt: the next try goes below.
      AwaitScreen(session, expected);
      ExpectCursorAfter(session, "", static_cast<int>(expected.size()) + 1);
      // 5 is valid at all three prompts. For a row size of 0 the screen then reads: sum line, size
      // line, message, "5", next prompt in row 5.
      EnterLine(session, "5");
      expected.push_back("5");
    }
    // The last accepted number starts the pass, which replaces the prompts with a random matrix,
    // so the rows gathered so far no longer apply.
    if (c.prompt == Prompt::kColumnLength) {
      EXPECT_TRUE(session.WaitForRow(1, kFirstHeading));
      continue;
    }
    expected.push_back(TrimmedRight(prompts[promptIndex + 1]));
    AwaitScreen(session, expected);
  }
}

// --- Whole passes ----------------------------------------------------------

struct PassCase {
  const char* name;
  int maxColumnSum;
  int rowLength;
  int columnLength;
  int terminalRows;
  int leastRemovalWidth;  // a wider removal text is part of what the case shows
};

TEST(MatrixPasses, RemovalsAndResultFollowTheRuleForTheDrawnMatrix) {
  // 1960 is 20 times 98, the largest sum a column can reach. In the 8 by 6 case at 0, nine
  // non-zero elements of the 48 already pass 80 cells, as an entry takes at least ten.
  const PassCase cases[] = {
      {"3 by 2 at 100", 100, 3, 2, 25, 0},
      {"1 by 1 at 0", 0, 1, 1, 25, 0},
      {"8 by 6 at 0 wraps the removals", 0, 8, 6, 40, kColumns + 1},
      {"one row of 20 at 50", 50, 20, 1, 25, 0},
      {"one column of 20 at 500", 500, 1, 20, 70, 0},
      {"20 by 20 at 1960 keeps everything", 1960, 20, 20, 70, 0},
      {"20 by 20 at 32767 keeps everything", 32767, 20, 20, 70, 0},
      {"20 by 20 at 1000", 1000, 20, 20, 70, 0},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TerminalSession session(Options(c.terminalRows));
    StartFirstPass(session);
    PassResult pass = RunPass(session, c.maxColumnSum, c.rowLength, c.columnLength);
    EXPECT_GE(pass.removalWidth, c.leastRemovalWidth);
    if (c.maxColumnSum >= 1960) {
      EXPECT_EQ(pass.removalWidth, 0);
    }
  }
}

TEST(MatrixPasses, ThreePassesInARowAskAgainOnAClearedScreenAndDrawNewMatrices) {
  e2e::TerminalSession session(Options(30));
  StartFirstPass(session);
  PassResult first = RunPass(session, 100, 6, 4);

  session.Type("Y");
  AwaitPassStart(session);
  PassResult second = RunPass(session, 100, 6, 4);
  // 24 numbers from 0 to 98 are very unlikely to repeat by chance, so equal matrices point to a
  // generator that started over.
  EXPECT_NE(first.first, second.first) << "the second pass drew the same matrix";

  session.Type("н");
  AwaitPassStart(session);
  RunPass(session, 0, 2, 3);

  session.Type("n");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(MatrixPasses, EveryRunDrawsItsOwnMatrix) {
  Grid firsts[2];
  // A new session for each matrix starts the program afresh, so this catches a fixed random
  // sequence that passes within one run would not show.
  for (Grid& first : firsts) {
    e2e::TerminalSession session(Options());
    StartFirstPass(session);
    first = RunPass(session, 100, 6, 4).first;
  }
  EXPECT_NE(firsts[0], firsts[1]) << "two runs drew the same matrix";
}

}  // namespace
