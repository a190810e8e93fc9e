// The menu of readercard as a person sees it: the frame, the colours, the
// keys that move the highlight or run an item, and the two ways out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using support::Repeat;

constexpr int kTerminalDefault = -1, kBlack = 0, kBlue = 1, kDarkGrey = 8, kLightBlue = 9,
              kYellow = 14;

const std::string kCaptions[5] = {
    " Ввод  данных о пользователях библиотеки    ", " Вывод данных о пользователях библиотеки    ",
    " Посетители пенсионного возраста(с 60  лет) ", " Задолжники                                 ",
    " Выход                                      ",
};
const char kHotKeys[5] = {'i', 'f', 'e', 'g', 'h'};

std::string ItemRow(int n) {
  return "║  " + std::to_string(n) + ". " + kCaptions[n - 1] + " [ " + kHotKeys[n - 1] + "]  ║";
}

const std::string kTopRow = "╔" + Repeat("═", 56) + "╗";
const std::string kDividerRow = "╟" + Repeat("─", 56) + "╢";
const std::string kHintRow = "║ Для выхода можно воспользоваться клавишей [Esc].       ║";
const std::string kBottomRow = "╚" + Repeat("═", 56) + "╝";

class MenuTest : public ::testing::Test {
 protected:
  e2e::SessionOptions Options() const { return e2e::ProgramSession("readercard", directory); }

  // Waits for the menu with item `selected` highlighted.
  static void ExpectMenu(e2e::TerminalSession& session, int selected) {
    ASSERT_TRUE(e2e::MenuShown(session, {selected}));
  }

  support::TempDir temp;
  const std::string directory = temp.Path();
};

// The menu's text and colours cell for cell with item `selected`
// highlighted; `blankBackground` is that of the blanks its clearing left.
void ExpectMenuCells(e2e::TerminalSession& session, int selected, int blankBackground) {
  EXPECT_TRUE(e2e::ShowsScreen(session, {kTopRow, ItemRow(1), ItemRow(2), ItemRow(3), ItemRow(4),
                                         ItemRow(5), kDividerRow, kHintRow, kBottomRow}));

  // The frame: blue on black wherever it stands.
  for (int column = 1; column <= 58; ++column) {
    for (int row : {1, 7, 9}) {
      auto cell = session.CellAt(column, row);
      EXPECT_EQ(std::make_pair(cell.fg, cell.bg), std::make_pair(kBlue, kBlack))
          << "frame at " << column << "," << row;
    }
  }
  for (int row = 2; row <= 8; ++row) {
    for (int column : {1, 58}) {
      auto cell = session.CellAt(column, row);
      EXPECT_EQ(std::make_pair(cell.fg, cell.bg), std::make_pair(kBlue, kBlack))
          << "side at " << column << "," << row;
    }
  }
  // Item lines run from column 2 to 56: yellow on blue when selected,
  // light blue on black otherwise; column 57 stays blank inside the frame.
  for (int row = 2; row <= 6; ++row) {
    bool isSelected = row - 1 == selected;
    for (int column = 2; column <= 56; ++column) {
      auto cell = session.CellAt(column, row);
      EXPECT_EQ(std::make_pair(cell.fg, cell.bg),
                isSelected ? std::make_pair(kYellow, kBlue) : std::make_pair(kLightBlue, kBlack))
          << "item cell " << column << "," << row;
    }
    EXPECT_EQ(session.CellAt(57, row).bg, blankBackground) << "row " << row;
  }
  for (int column = 2; column <= 50; ++column) {
    auto cell = session.CellAt(column, 8);
    EXPECT_EQ(std::make_pair(cell.fg, cell.bg), std::make_pair(kDarkGrey, kBlack))
        << "hint cell " << column;
  }
}

TEST_F(MenuTest, DrawsTheFramedMenuCellForCell) {
  e2e::TerminalSession session(Options());
  ExpectMenu(session, 1);
  // Cleared in the colours in force at the start: the terminal's own.
  ExpectMenuCells(session, 1, kTerminalDefault);
  EXPECT_TRUE(session.CursorVisible());
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(MenuTest, ArrowKeysAndTheirLettersMoveTheHighlightWithWrapAround) {
  struct Step {
    const char* keys;
    int selected;
  };
  const Step steps[] = {
      {"\x1b[A", 5},  // Up from the first item wraps to the last
      {"\x1b[B", 1},  // Down from the last wraps to the first
      {"\x1bOB", 2},  // the application-mode form of Down
      {"P", 3},       // typed P is the scan code of Down
      {"H", 2},       // typed H is the scan code of Up
      {"I", 2},       // keys are exact codes: I is not the hot key i
      {"\x1b[1;5A", 1}, {"x", 1},
  };
  e2e::TerminalSession session(Options());
  ExpectMenu(session, 1);
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(std::string(step.keys)));
    session.Type(step.keys);
    ExpectMenu(session, step.selected);
    // Each drawing after the first clears in the colours the menu ends in.
    ExpectMenuCells(session, step.selected, kBlack);
  }
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(MenuTest, HotKeyRunsItsItemWithoutMovingTheHighlight) {
  e2e::TerminalSession session(Options());
  ExpectMenu(session, 1);
  session.Type("\x1b[B");
  ExpectMenu(session, 2);
  session.Type("e");
  ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter]."));
  session.Type("\r");
  ExpectMenu(session, 2);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(MenuTest, EscEndsAtOnceLeavingTheMenuAndACookedTerminal) {
  e2e::TerminalSession session(Options());
  ExpectMenu(session, 1);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(session.Row(1), kTopRow);
  EXPECT_EQ(session.Row(9), kBottomRow);
  EXPECT_EQ(session.Screen().find("Работа завершена."), std::string::npos);
  termios modes = session.Modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(session.CursorVisible());
  // Nothing switched screens or cleared the screen at the end.
  EXPECT_EQ(session.Output().find("\x1b[?1049"), std::string::npos);
}

TEST_F(MenuTest, CtrlCEndsWithStatus255AndNoReport) {
  e2e::TerminalSession session(Options());
  ExpectMenu(session, 1);
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
  EXPECT_EQ(session.Row(9), kBottomRow + "^C");  // written at the cursor, right of the frame
  EXPECT_EQ(session.Cursor(), std::make_pair(1, 10));
  EXPECT_EQ(session.Output().find("Runtime error"), std::string::npos);
  EXPECT_TRUE(session.Modes().c_lflag & ICANON);
}

TEST_F(MenuTest, ExitItemSaysGoodbyeAndWaitsForEnter) {
  for (const char* keys : {"\x1b[A\r", "h", "\x1b[1;3P"}) {  // Enter on item 5, its hot key, Alt-F1
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    e2e::TerminalSession session(Options());
    ExpectMenu(session, 1);
    session.Type(keys);
    ASSERT_TRUE(session.WaitForRow(2, "Для продолжения нажмите [Enter]."));
    EXPECT_EQ(session.Row(1), "Работа завершена.");
    EXPECT_EQ(session.CellAt(1, 1).fg, kLightBlue);
    EXPECT_EQ(session.CellAt(1, 2).fg, kDarkGrey);
    EXPECT_EQ(session.Cursor(), std::make_pair(1, 3));
    // Typed text is echoed in black and thrown away; only Enter ends.
    session.Type("abc");
    ASSERT_TRUE(session.WaitQuiet());
    EXPECT_TRUE(session.Running());
    EXPECT_EQ(session.CellAt(1, 3).fg, kBlack);
    session.Type("\r");
    EXPECT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(session.Row(1), "Работа завершена.");
  }
}

TEST_F(MenuTest, StartInAnEmptyDirectoryCreatesAnEmptyDataFileSilently) {
  e2e::TerminalSession session(Options());
  ExpectMenu(session, 1);
  struct stat status {};
  ASSERT_EQ(stat((directory + "/DataCard.dat").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(session.Output().find("Нет доступа"), std::string::npos);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(MenuTest, UnavailableDataFileIsReportedAtStartAndAtExit) {
  ASSERT_EQ(mkdir((directory + "/DataCard.dat").c_str(), 0755), 0);
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(session.WaitForRow(1, "Нет доступа к файлу базы данных."));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_EQ(session.Cursor(), std::make_pair(1, 2));
  EXPECT_EQ(session.Row(9), "") << "no menu before Enter";
  session.Type("\r");
  ExpectMenu(session, 1);
  session.Type("h");
  ASSERT_TRUE(session.WaitForRow(3, "Для продолжения нажмите [Enter]."));
  EXPECT_EQ(session.Row(1), "Нет доступа к файлу базы данных.");
  EXPECT_EQ(session.Row(2), "Работа завершена.");
  session.Type("\r");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(MenuTest, ReadOnlyDataFileIsLeftUntouched) {
  const std::string path = directory + "/DataCard.dat";
  const std::string content(6402 + 17, '\x5A');
  e2e::WriteFileBytes(path, content);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  e2e::SessionOptions options = Options();
  if (!e2e::RunAsNobodyWhenRoot(options, directory)) {
    GTEST_SKIP() << "nobody cannot reach " << directory << " to run the program there";
  }
  e2e::TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(1, "Нет доступа к файлу базы данных."));
  session.Type("\r");
  ExpectMenu(session, 1);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(e2e::ReadFileBytes(path), content);
}

}  // namespace
