// matrixtrim's questions in a real terminal: a paste answers neither of
// them, and the texts come in the terminal's own colours.
#include <gtest/gtest.h>

#include <string>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"

namespace {

const std::string kQuestionKeys = "                  Если Да:[Y], Нет:любую другуюю клавишу.";
const std::string kRepeatQuestion = "     Если хотите повторить нажмите [Y], нет любую клавишу.";

TEST(MatrixTerminal, PasteAnswersNeitherQuestionAndTextsKeepTheTerminalsColours) {
  e2e::SessionOptions options = e2e::ProgramSession("matrixtrim");
  e2e::TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(2, kQuestionKeys));
  // No colour is ever set: every cell in the terminal's own.
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(session.CellAt(column, 2).fg, -1);
    EXPECT_EQ(session.CellAt(column, 2).bg, -1);
  }
  ASSERT_TRUE(session.WaitQuiet());
  const std::string question = session.Screen();
  session.Type(e2e::Pasted("n"));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_TRUE(session.Running());
  session.Type(e2e::Pasted("Y"));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_EQ(session.Screen(), question);

  session.Type("Y");
  ASSERT_TRUE(session.WaitForText("Введите максимальную сумму столбца"));
  session.Type("0\r1\r1\r");
  ASSERT_TRUE(session.WaitForText(kRepeatQuestion));
  ASSERT_TRUE(session.WaitQuiet());
  const std::string result = session.Screen();
  session.Type(e2e::Pasted("y") + e2e::Pasted("q"));
  ASSERT_TRUE(session.WaitQuiet());
  EXPECT_EQ(session.Screen(), result);
  EXPECT_TRUE(session.Running());
  session.Type("q");
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(session.Screen(), result);
}

}  // namespace
