// readercard in a real terminal's ordinary troubles: the window resized
// under the menu or a field, a stop and a resume, a paste, Ctrl-C during a
// long listing, and the shell's prompt after the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

const std::string kPasteStart = "\x1b[200~";
const std::string kPasteOn = "\x1b[?2004h";
const std::string kPasteOff = "\x1b[?2004l";
const std::string kNamePrompt = "     Фамилия и инициалы (Пример: Сомов Д.Д.): ";
const std::string kPhonePrompt = "         Телефон (полностью): ";
constexpr int kYellow = 14;

// The notice in place of the screen while the window is too small: its
// three rows, and nothing else on the screen.
::testing::AssertionResult NoticeShown(e2e::TerminalSession& session, int columns, int rows) {
  std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  ::testing::AssertionResult shown = session.WaitForRow(3, "сейчас " + size + ".");
  if (!shown) return shown;
  std::string screen = session.Screen();
  std::string expected = "Окно слишком мало.\nНужно не меньше 80x10,\nсейчас " + size + ".";
  if (screen.substr(0, screen.find_last_not_of('\n') + 1) == expected) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not the notice alone:\n" << screen;
}

// The screen and the cursor as they were. A repaint reaches the terminal
// in pieces and moves the cursor last, so both are waited for together.
::testing::AssertionResult ScreenBack(e2e::TerminalSession& session, const std::string& screen,
                                      std::pair<int, int> cursor) {
  return session.WaitUntil([&] { return session.Screen() == screen && session.Cursor() == cursor; },
                           "the screen and the cursor as before");
}

class TerminalTest : public ::testing::Test {
 protected:
  e2e::SessionOptions Options() const { return e2e::ProgramSession("readercard", temp.Path()); }

  // The program run by a shell with job control, which says "stopped" and
  // reads a line of its own while the job is stopped, then brings it back.
  e2e::SessionOptions UnderJobControl() const {
    e2e::SessionOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "cd \"$1\" && set -m; \"$0\"; echo stopped; read line; fg",
                    e2e::ProgramPath("readercard"), temp.Path()};
    return options;
  }

  // Readers of pension age, each with one book.
  void WriteReaders(int count) const {
    std::vector<support::Reader> readers;
    for (int n = 1; n <= count; ++n) {
      readers.push_back({"Читатель" + std::to_string(n) + " А.Б.",
                         "81234567890",
                         "01.01.1930",
                         {"Война и мир/06.11.2006"},
                         std::nullopt});
    }
    support::WriteCardFile(temp.Path(), readers);
  }

  support::TempDir temp;
};

TEST_F(TerminalTest, MenuUnderASmallWindowGivesWayToANoticeAndComesBackExactly) {
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  ASSERT_TRUE(session.WaitQuiet());
  const std::string menu = session.Screen();
  const auto cursor = session.Cursor();

  struct Size {
    int columns, rows;
  };
  for (Size small : {Size{60, 25}, Size{80, 9}, Size{40, 10}}) {
    SCOPED_TRACE(std::to_string(small.columns) + "x" + std::to_string(small.rows));
    session.Resize(small.columns, small.rows);
    EXPECT_TRUE(NoticeShown(session, small.columns, small.rows));
  }
  // Keys typed meanwhile are held: Down and Down, then the window grows.
  session.Type("\x1b[B\x1b[B");
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_TRUE(NoticeShown(session, 40, 10));
  session.Resize(80, 25);
  ASSERT_TRUE(e2e::MenuShown(session, {3}));
  EXPECT_TRUE(ScreenBack(session, menu, cursor));
  EXPECT_EQ(session.CellAt(3, 2).fg, 9);  // item 1 no longer highlighted

  // A larger window shows the menu at its top left, and nothing else.
  const std::size_t before = session.Output().size();
  session.Resize(100, 30);
  ASSERT_TRUE(session.WaitUntil([&] { return session.Output().size() > before; }, "drawn again"));
  EXPECT_TRUE(ScreenBack(session, menu + std::string(5, '\n'), cursor));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(TerminalTest, StartInASmallWindowShowsTheNoticeUntilTheMenuFits) {
  e2e::SessionOptions options = Options();
  options.columns = 70;
  options.rows = 20;
  e2e::TerminalSession session(options);
  ASSERT_TRUE(NoticeShown(session, 70, 20));
  session.Resize(80, 25);
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  EXPECT_EQ(session.Row(8), "║ Для выхода можно воспользоваться клавишей [Esc].       ║");
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(TerminalTest, FieldBeingTypedComesBackWithTheKeysHeldMeanwhile) {
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Type("i");
  ASSERT_TRUE(session.WaitForText(kNamePrompt));
  session.Type("Сом");
  ASSERT_TRUE(session.WaitForText(kNamePrompt + "Сом"));
  ASSERT_TRUE(session.WaitQuiet());
  const std::string before = session.Screen();
  const auto [column, row] = session.Cursor();

  session.Resize(70, 30);
  ASSERT_TRUE(NoticeShown(session, 70, 30));
  session.Type("ов");
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_TRUE(NoticeShown(session, 70, 30));
  std::string expected = before;
  expected.insert(
      expected.find(kNamePrompt + "Сом") + kNamePrompt.size() + std::string("Сом").size(), "ов");
  session.Resize(80, 25);
  EXPECT_TRUE(ScreenBack(session, expected, {column + 2, row}));
  // The field goes on as if nothing had happened.
  session.Type(" Д.Д.\r");
  EXPECT_TRUE(session.WaitForText(kPhonePrompt));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST_F(TerminalTest, CtrlCHeldUnderTheNoticeStillEnds) {
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Resize(50, 20);
  ASSERT_TRUE(NoticeShown(session, 50, 20));
  session.Type("f\x03");
  EXPECT_EQ(session.WaitExit(), 255);
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
  EXPECT_TRUE(session.CursorVisible());
  EXPECT_EQ(session.Output().find("Runtime error"), std::string::npos);
}

TEST_F(TerminalTest, StopAndResumeDrawTheScreenAgain) {
  e2e::TerminalSession session(UnderJobControl());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  ASSERT_TRUE(session.WaitQuiet());
  const std::string menu = session.Screen();
  const auto cursor = session.Cursor();
  ASSERT_TRUE(session.WaitUntil([&] { return !e2e::IsCooked(session.Modes()); }, "raw mode"));
  // Stopped from outside: the shell takes the terminal and writes on it.
  pid_t program = support::ChildOf(session.Pid());
  ASSERT_GT(program, 0);
  ::kill(program, SIGTSTP);
  ASSERT_TRUE(session.WaitForText("stopped"));
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
  EXPECT_NE(session.Screen(), menu);
  session.Type("\r");
  ASSERT_TRUE(ScreenBack(session, menu, cursor));
  ASSERT_TRUE(session.WaitUntil([&] { return !e2e::IsCooked(session.Modes()); }, "raw mode again"));
  // Bracketed paste: off for the shell while stopped, on again after.
  const std::string& output = session.Output();
  EXPECT_GT(output.rfind(kPasteOn), output.rfind(kPasteOff));
  session.Type("\x1b[B");
  EXPECT_TRUE(e2e::MenuShown(session, {2}));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_GT(output.rfind(kPasteOff), output.rfind(kPasteOn));
}

TEST_F(TerminalTest, PasteAtTheMenuOrTheSearchChoiceRunsNothing) {
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  ASSERT_TRUE(session.WaitQuiet());
  const std::string menu = session.Screen();
  session.Type(e2e::Pasted("Some text: f, then 3\r\nand e, g, h\x1b[B\x1b"));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_EQ(session.Screen(), menu);
  EXPECT_EQ(session.CellAt(3, 2).fg, kYellow);
  // Typed keys act again after the paste.
  session.Type("f");
  ASSERT_TRUE(session.WaitForText("Выберите вариант поиска"));
  ASSERT_TRUE(session.WaitQuiet());
  const std::string choice = session.Screen();
  session.Type(e2e::Pasted("3"));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_EQ(session.Screen(), choice);
  session.Type("1");
  EXPECT_TRUE(session.WaitForText("Введите фамилию читателя"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST_F(TerminalTest, PasteWhoseEndNeverComesEndsAfterAPauseAndKeysActAgain) {
  struct Case {
    std::string name, key;
    int selected;  // the item highlighted after the key; 0 when it ends the program
    int status;
  };
  const Case cases[] = {
      {"Down", "\x1b[B", 2, 0},
      {"Esc", "\x1b", 0, 0},
      {"Ctrl-C", "\x03", 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TerminalSession session(Options());
    ASSERT_TRUE(e2e::MenuShown(session, {1}));
    const std::string menu = session.Screen();
    ASSERT_TRUE(support::WaitUntilWaitingForInput(session.Pid()));
    const long switches = support::VoluntarySwitches(session.Pid());
    // Inside the paste the key is pasted text, and nothing runs.
    session.Type(kPasteStart + "f" + c.key);
    // The paste's pause has run out once the program waits again without a
    // time limit: it read the bytes and waited with one first.
    ASSERT_TRUE(
        support::WaitUntilWaitingForInput(session.Pid(), switches + 1, support::WaitLimit::kNone));
    EXPECT_TRUE(session.Running());
    EXPECT_EQ(session.Screen(), menu);
    EXPECT_EQ(session.CellAt(3, 2).fg, kYellow);
    session.Type(c.key);
    if (c.selected > 0) {
      ASSERT_TRUE(e2e::MenuShown(session, {c.selected}));
      session.Type("\x1b");
    }
    EXPECT_EQ(session.WaitExit(), c.status);
  }
}

TEST_F(TerminalTest, PasteIntoAFieldIsItsTextWithoutTheLineEnd) {
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Type("i");
  ASSERT_TRUE(session.WaitForText(kNamePrompt));
  session.Type(e2e::Pasted("Сомов\t Д.Д.\r\n"));
  ASSERT_TRUE(session.WaitForText(kNamePrompt + "Сомов Д.Д."));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_EQ(session.Output().find("Телефон"), std::string::npos);  // never asked for
  session.Type("\r");
  EXPECT_TRUE(session.WaitForText(kPhonePrompt));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST_F(TerminalTest, CtrlCDuringALongListingEndsItAtTheNextLine) {
  constexpr int kReaders = 30000;
  WriteReaders(kReaders);
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Type("e");
  // Soon after the listing starts: the program can be only a little ahead
  // of what the terminal has read.
  ASSERT_TRUE(session.WaitUntil(
      [&] { return session.Output().find("Читатель100 А.Б.") != std::string::npos; },
      "the hundredth reader listed", 20000));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(20000), 255);
  EXPECT_NE(session.Screen().find("^C"), std::string::npos);
  EXPECT_EQ(session.Screen().find("отчет сформирован"), std::string::npos);
  EXPECT_EQ(session.Output().find("Runtime error"), std::string::npos);
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
  EXPECT_TRUE(session.CursorVisible());
  // Report.txt holds the lines written before the break: far from all.
  std::string report = e2e::ReadFileBytes(temp / "Report.txt");
  std::size_t lines = 0;
  for (std::size_t at = report.find("\r\n"); at != std::string::npos;
       at = report.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_LT(lines, static_cast<std::size_t>(kReaders) / 2);
}

TEST_F(TerminalTest, CtrlCInsideAPasteDuringAListingIsNoBreak) {
  WriteReaders(10000);
  e2e::TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Type("e");
  ASSERT_TRUE(session.WaitUntil(
      [&] { return session.Output().find("Читатель100 А.Б.") != std::string::npos; },
      "the hundredth reader listed", 20000));
  session.Type(
      e2e::Pasted("a\x03"
                  "b"));
  ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter].", 60000));
  EXPECT_TRUE(session.Running());
  EXPECT_NE(session.Output().find("Читатель10000 А.Б."), std::string::npos);
  // The pasted text, read at the prompt, is typed into its line.
  EXPECT_TRUE(session.WaitUntil(
      [&] { return session.Screen().find("[Enter].\nab") != std::string::npos; }, "ab typed"));
  session.Type("\r");
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(TerminalTest, ShellPromptAfterEscStartsOnALineOfItsOwn) {
  e2e::SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "cd \"$1\" && \"$0\"; printf 'prompt$ '", e2e::ProgramPath("readercard"),
                  temp.Path()};
  e2e::TerminalSession session(options);
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  const std::string bottom = session.Row(9);
  session.Type("\x1b");
  ASSERT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(session.Row(9), bottom);  // the menu stays as it was
  EXPECT_EQ(session.Row(10), "prompt$");
  EXPECT_EQ(session.Cursor(), std::make_pair(9, 10));
}

}  // namespace
