// The steps end-to-end tests share: a session of one of the project's
// programs, a paste as a terminal sends it, the whole screen compared row
// by row, and the waits for a screen to be drawn to its end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/terminal_session.h"

namespace e2e {

// The options of a session of the project's `program` as built, given
// `args`, run in `workdir` (the current directory when empty) on the clock's
// `fakeDate` ("YYYY-MM-DD hh:mm:ss"; the real clock when empty), in an 80x25
// window.
SessionOptions ProgramSession(std::string_view program, std::string workdir = {},
                              std::string fakeDate = {}, std::vector<std::string> args = {});

// `text` inside the marks of a bracketed paste.
std::string Pasted(std::string_view text);

// Every row of the screen is the one of `rows` at its place, trailing blanks
// trimmed; the rows past them are empty. A failure names each row that
// differs, as expected and as shown, then the whole screen.
::testing::AssertionResult ShowsScreen(const TerminalSession& session,
                                       const std::vector<std::string>& rows);

// `drawn` holds and the output has gone quiet, as after a drawing that may
// come in several pieces; `what` names the screen in the failure.
::testing::AssertionResult WaitForScreen(TerminalSession& session,
                                         const std::function<bool()>& drawn, std::string_view what,
                                         int timeoutMs = 5000);

// The bottom row of readercard's menu frame.
extern const std::string kMenuBottom;

struct MenuWait {
  int selected = 0;   // the item highlighted; 0 for any
  int bottomRow = 9;  // where the frame ends: lower in a window scrolled to the cursor
  int timeoutMs = 5000;
};

// readercard's menu drawn to its end, with the item asked highlighted, and
// the output quiet.
::testing::AssertionResult MenuShown(TerminalSession& session, MenuWait wait = {});

}  // namespace e2e
