#include "readercard/menu.h"

#include <algorithm>
#include <array>

#include "console/console.h"
#include "console/cp866.h"
#include "console/keys.h"
#include "console/screen.h"

namespace menu {

namespace {

// The caption is a copy without a terminator: only the first CaptionLength bytes count, and bytes
// beyond them may be left from a longer earlier caption.
struct MenuItem {
  std::array<char, kCaptionLimit> Caption{};
  std::size_t CaptionLength = 0;
  std::uint8_t HotKey = 0;
  Handler ItemHandler = nullptr;
};

std::array<MenuItem, kItemCount> MenuItems;
int ItemColor = 15;
int SelectedColor = 15;
int FrameColor = 15;
int SelectedBackground = 0;
bool ExitRequested = false;

// The menu's last drawing while the screen still holds it: the item it
// highlights (0: the screen holds something else) and the screen's height.
int ShownSelected = 0;
int ShownRows = 0;
// Its clearing left the blanks in the colours a drawing of the menu ends
// in, as the clearing of a new drawing would leave them again.
bool IsClearedInMenuColours = false;

constexpr int kHintColor = 8;

constexpr auto kExitHint = cp866::Encode("Для выхода можно воспользоваться клавишей [Esc].");
constexpr auto kContinuePrompt = cp866::Encode("Для продолжения нажмите [Enter].");

// Frame glyphs in code page 866.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kDoubleBar = '\xCD', kDoubleSide = '\xBA', kDividerLeft = '\xC7',
               kDividerRight = '\xB6', kSingleBar = '\xC4';
// Wide enough for the longest row: 4 columns of number, 2 for the dot and blank, 45 of caption and
// 6 around and including the hot key make 57, which leaves column 58 for the right side.
constexpr int kFrameWidth = 58;
// Follows from the rows of DrawMenu: items on 2 to 6, divider on 7, hint on 8. A sixth item would
// move the divider and the bottom down by one.
constexpr int kFrameBottom = 9;
constexpr int kDividerRow = 7;

// Items count from 1, the array from 0. The range is not checked, so n must be 1 to kItemCount.
MenuItem& Item(int n) { return MenuItems[static_cast<std::size_t>(n - 1)]; }

std::string_view CaptionOf(const MenuItem& item) {
  return {item.Caption.data(), item.CaptionLength};
}

void DrawItemLine(int n, bool isSelected) {
  const MenuItem& item = Item(n);
  console::SetForeground(isSelected ? SelectedColor : ItemColor);
  console::SetBackground(isSelected ? SelectedBackground : 0);
  console::WriteNumber(n, 4);
  console::WriteText(". ");
  console::WriteText(CaptionOf(item));
  if (item.HotKey != 0) {
    console::WriteText(" [ ");
    console::WriteChar(static_cast<char>(item.HotKey));
    console::WriteText("] ");
  } else {
    console::WriteText(" ");
  }
  console::EndLine();
}

void DrawRun(int row, char left, char middle, char right) {
  console::MoveCursor(1, row);
  console::WriteChar(left);
  for (int column = 2; column < kFrameWidth; ++column) console::WriteChar(middle);
  console::WriteChar(right);
}

// Drawn last, so its sides cover the first column of every line inside.
void DrawFrame() {
  console::SetForeground(FrameColor);
  DrawRun(1, kTopLeft, kDoubleBar, kTopRight);
  // The sides also cross the divider row; the divider is drawn afterwards so that its own end
  // pieces replace them there.
  for (int row = 2; row < kFrameBottom; ++row) {
    console::MoveCursor(1, row);
    console::WriteChar(kDoubleSide);
    console::MoveCursor(kFrameWidth, row);
    console::WriteChar(kDoubleSide);
  }
  DrawRun(kDividerRow, kDividerLeft, kSingleBar, kDividerRight);
  DrawRun(kFrameBottom, kBottomLeft, kDoubleBar, kBottomRight);
}

// The item's line and the frame's sides on its row, as a whole drawing
// leaves them.
void RedrawItem(int n, bool isSelected) {
  console::MoveCursor(1, n + 1);
  DrawItemLine(n, isSelected);
  console::SetForeground(FrameColor);
  console::SetBackground(0);
  console::MoveCursor(1, n + 1);
  console::WriteChar(kDoubleSide);
  console::MoveCursor(kFrameWidth, n + 1);
  console::WriteChar(kDoubleSide);
}

// A move of the highlight changes two lines of the menu: only they are
// drawn again, when the screen holds the menu just as a whole drawing
// would leave it but for them.
bool IsOnlyHighlightMoved() {
  return ShownSelected != 0 && IsClearedInMenuColours && ShownRows == screen::Rows() &&
         screen::IsFollowedByDifference();
}

void MoveHighlight(int selected) {
  if (selected != ShownSelected) {
    RedrawItem(ShownSelected, false);
    RedrawItem(selected, true);
  }
  console::MoveCursor(kFrameWidth + 1, kFrameBottom);
  console::SetForeground(0);
  console::SetBackground(0);
}

void DrawWholeMenu(int selected) {
  IsClearedInMenuColours = ShownSelected != 0;
  console::ClearScreen();
  console::EndLine();
  for (int n = 1; n <= kItemCount; ++n) DrawItemLine(n, n == selected);
  console::SetForeground(kHintColor);
  console::EndLine();
  console::SetBackground(0);
  console::WriteText(kExitHint, 50);
  console::EndLine();
  DrawFrame();
  console::SetForeground(0);
}

void DrawMenu(int selected) {
  if (IsOnlyHighlightMoved()) {
    MoveHighlight(selected);
  } else {
    DrawWholeMenu(selected);
  }
  ShownSelected = selected;
  ShownRows = screen::Rows();
}

void RunMenuItem(int n) {
  ShownSelected = 0;
  console::ClearScreen();
  Handler handler = Item(n).ItemHandler;
  if (handler == nullptr) return;
  console::SetForeground(ItemColor);
  handler();
  console::SetForeground(kHintColor);
  console::WriteText(kContinuePrompt);
  console::EndLine();
  console::SetForeground(0);
  runtime::ShortText ignored;
  console::ReadLine(ignored);
}

// Code 0 is ruled out first because items without a hot key store 0 and would otherwise match it.
bool IsInSet(const std::array<std::uint8_t, kItemCount>& set, std::uint8_t code) {
  return code != 0 && std::find(set.begin(), set.end(), code) != set.end();
}

}  // namespace

void InitMenu() {
  ItemColor = SelectedColor = FrameColor = 15;
  SelectedBackground = 0;
  MenuItems = {};
}

void SetMenuItem(int n, std::string_view caption, std::uint8_t hotKey, Handler handler) {
  MenuItem& item = Item(n);
  item.CaptionLength = std::min(caption.size(), kCaptionLimit);
  std::copy_n(caption.begin(), item.CaptionLength, item.Caption.begin());
  item.HotKey = hotKey;
  item.ItemHandler = handler;
}

void SetMenuColors(int itemColor, int selectedColor, int frameColor, int selectedBackground) {
  ItemColor = itemColor;
  SelectedColor = selectedColor;
  FrameColor = frameColor;
  SelectedBackground = selectedBackground;
}

void RequestExit() { ExitRequested = true; }

void RunMenu() {
  int selected = 1;
  ExitRequested = false;
  ShownSelected = 0;
  std::array<std::uint8_t, kItemCount> hotKeys{};
  for (int n = 1; n <= kItemCount; ++n) hotKeys[static_cast<std::size_t>(n - 1)] = Item(n).HotKey;
  do {
    DrawMenu(selected);
    std::uint8_t key = console::GetKey();
    if (key == keys::kEnter) {
      RunMenuItem(selected);
    } else if (key == keys::kUp) {
      selected = selected == 1 ? kItemCount : selected - 1;
    } else if (key == keys::kDown) {
      selected = selected == kItemCount ? 1 : selected + 1;
    } else if (key == keys::kEscape) {
      ExitRequested = true;
    } else if (IsInSet(hotKeys, key)) {
      // Every item whose key matches now, in order, each on its own screen.
      for (int n = 1; n <= kItemCount; ++n) {
        if (Item(n).HotKey == key) RunMenuItem(n);
      }
    }
  } while (!ExitRequested);
}

}  // namespace menu
