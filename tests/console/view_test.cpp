// The view of a window lower than the screen.

#include "console/view.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The view of a low window

// As high as it can be with the cursor's row in sight: the menu shows from
// the top, a field on the last rows pulls the view down.
TEST(ViewTopRow, KeepsTheCursorInSightAndTheTopOfTheScreenWhenItCan) {
  struct Case {
    int cursorRow, windowRows, top;
  };
  const Case cases[] = {
      {9, 24, 0},  {24, 24, 0},  {25, 24, 1}, {25, 23, 2}, {10, 10, 0},
      {11, 10, 1}, {25, 10, 15}, {1, 10, 0},  {30, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.cursorRow) + " in " + std::to_string(c.windowRows));
    EXPECT_EQ(view::TopRow(c.cursorRow, c.windowRows), c.top);
  }
}

}  // namespace
