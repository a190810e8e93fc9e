/*
 * Builds session options and turns screen states into gtest results, so that a failure carries the
 * screen it saw. ShowsScreen judges the screen as it stands, while MenuShown goes through
 * WaitForScreen, which first polls a condition and then waits for silence. Reading the screen does
 * not pump the terminal, so a test has to wait before it compares.
 */
#include "e2e/session_steps.h"

#include <cstddef>
#include <utility>

#include "support/text.h"

namespace e2e {

namespace {

// The palette index CellAt reports for ANSI bright yellow: index 11 becomes 6 + 8 = 14.
constexpr int kYellow = 14;

std::string Quoted(const std::string& row) { return ::testing::PrintToString(row); }

std::string NumberedScreen(const TerminalSession& session) {
  std::string screen;
  for (int row = 1; row <= session.Rows(); ++row) {
    std::string number = std::to_string(row);
    // Pads to three places, which holds for row numbers up to 999.
    screen.append(3 - number.size(), ' ').append(number).append("|");
    screen.append(session.Row(row)).append("\n");
  }
  return screen;
}

}  // namespace

const std::string kMenuBottom = "╚" + support::Repeat("═", 56) + "╝";

SessionOptions ProgramSession(std::string_view program, std::string workdir, std::string fakeDate,
                              std::vector<std::string> args) {
  SessionOptions options;
  options.program = ProgramPath(program);
  options.args = std::move(args);
  options.workdir = std::move(workdir);
  options.fakeDate = std::move(fakeDate);
  return options;
}

std::string Pasted(std::string_view text) { return "\x1b[200~" + std::string(text) + "\x1b[201~"; }

::testing::AssertionResult ShowsScreen(const TerminalSession& session,
                                       const std::vector<std::string>& rows) {
  std::string differences;
  for (int row = 1; row <= session.Rows(); ++row) {
    std::size_t index = static_cast<std::size_t>(row - 1);
    std::string expected = index < rows.size() ? rows[index] : "";
    std::string shown = session.Row(row);
    if (shown == expected) continue;
    differences += "row " + std::to_string(row) + ": expected " + Quoted(expected) + "\n" +
                   std::string(6 + std::to_string(row).size(), ' ') + "shown    " + Quoted(shown) +
                   "\n";
  }
  // An entry past the last row counts as a difference even when it is empty.
  for (std::size_t index = static_cast<std::size_t>(session.Rows()); index < rows.size(); ++index) {
    differences += "row " + std::to_string(index + 1) + " expected past the screen's last row\n";
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences << "the screen:\n" << NumberedScreen(session);
}

::testing::AssertionResult WaitForScreen(TerminalSession& session,
                                         const std::function<bool()>& drawn, std::string_view what,
                                         int timeoutMs) {
  // Both waits get the full timeout, so together they may take twice timeoutMs.
  if (auto shown = session.WaitUntil(drawn, what, timeoutMs); !shown) return shown;
  return session.WaitQuiet(150, timeoutMs);
}

::testing::AssertionResult MenuShown(TerminalSession& session, MenuWait wait) {
  // With the frame ending on row 9, item 1 is looked for on row 9 - 8 + 1 = 2, in column 3.
  auto drawn = [&] {
    if (session.Row(wait.bottomRow) != kMenuBottom) return false;
    return wait.selected == 0 ||
           session.CellAt(3, wait.bottomRow - 8 + wait.selected).fg == kYellow;
  };
  std::string what = wait.selected == 0
                         ? std::string("the menu drawn to its end")
                         : "the menu with item " + std::to_string(wait.selected) + " highlighted";
  return WaitForScreen(session, drawn, what, wait.timeoutMs);
}

}  // namespace e2e
