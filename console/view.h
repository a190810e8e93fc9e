// What the window shows: the screen, through a view as high as the window
// when that is under the screen's 25 rows, or a notice when the window is
// too small for even that.
#pragma once

#include <algorithm>

#include "console/screen.h"

namespace view {

// The least window that shows the screen: its full width, and enough rows
// to keep a field or the menu in sight.
constexpr int kLeastColumns = screen::kColumns;
constexpr int kLeastRows = 10;

// The rows of the screen above the view of `windowRows` rows: as few as
// keep the cursor's row in sight, so the top of the screen shows whenever
// it can.
constexpr int TopRow(int cursorRow, int windowRows) { return std::max(0, cursorRow - windowRows); }

// At start: the window's size is read and the screen follows it, or the
// notice shows. The screen is not cleared.
void StartView();
// After a resize or a continue: the screen drawn again, or the notice.
void RefreshView();
bool IsScreenShown();
bool IsNoticeShown();

}  // namespace view
