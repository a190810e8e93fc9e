#include "console/view.h"

#include "console/cp866.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace view {

namespace {

constexpr auto kNoticeTooSmall = cp866::Encode("Окно слишком мало.");
constexpr auto kNoticeNeeded = cp866::Encode("Нужно не меньше ");
constexpr auto kNoticeNow = cp866::Encode("сейчас ");

// What the terminal shows: the screen (kept up to date as it changes), the
// notice of a small window, or something else until it is drawn again.
enum class Showing { kScreen, kNotice, kStale };

Showing showing = Showing::kScreen;
int windowColumns = kLeastColumns;
int windowRows = screen::kLeastRows;

bool IsWindowLargeEnough() { return windowColumns >= kLeastColumns && windowRows >= kLeastRows; }

// In place of the screen: what the window must be, and what it is.
void ShowNotice() {
  screen::StopFollowing();
  screen::ClearWindow(windowRows);
  screen::EmitCodes(kNoticeTooSmall);
  screen::Emit("\r\n");
  screen::EmitCodes(kNoticeNeeded);
  screen::EmitNumber(kLeastColumns);
  screen::Emit("x");
  screen::EmitNumber(kLeastRows);
  screen::Emit(",\r\n");
  screen::EmitCodes(kNoticeNow);
  screen::EmitNumber(windowColumns);
  screen::Emit("x");
  screen::EmitNumber(windowRows);
  screen::Emit(".");
  showing = Showing::kNotice;
}

}  // namespace

void StartView() {
  if (!terminal::IsInteractive()) return;
  screen::Emit(terminal::kBracketedPasteOn);
  terminal::ReadWindowSize(windowColumns, windowRows);
  if (IsWindowLargeEnough()) {
    screen::SetWindowRows(windowRows);
  } else {
    ShowNotice();
  }
}

void RefreshView() {
  if (!terminal::IsInteractive()) return;
  if (!terminal::IsForeground()) {
    showing = Showing::kStale;  // drawn when the job comes back to the foreground
    screen::StopFollowing();
    return;
  }
  terminal::ReadWindowSize(windowColumns, windowRows);
  if (IsWindowLargeEnough()) {
    screen::SetWindowRows(windowRows);
    screen::Repaint();
    showing = Showing::kScreen;
  } else {
    ShowNotice();
  }
}

bool IsScreenShown() { return showing == Showing::kScreen; }
bool IsNoticeShown() { return showing == Showing::kNotice; }

}  // namespace view
