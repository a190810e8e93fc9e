// The framed five-item menu: arrow keys and Enter, hot keys, Esc to leave.
// It knows nothing of readers; the program fills in the items and colours.
#pragma once

#include <cstdint>
#include <string_view>

namespace menu {

constexpr int kItemCount = 5;
constexpr std::size_t kCaptionLimit = 45;

using Handler = void (*)();

// Start-up defaults: white on black, empty items without hot keys or handlers.
void InitMenu();
// Item n (1 to 5); the caption is cut to 45 characters. HotKey 0 means none.
void SetMenuItem(int n, std::string_view caption, std::uint8_t hotKey, Handler handler);
void SetMenuColors(int itemColor, int selectedColor, int frameColor, int selectedBackground);
// Ends the menu loop once the key being handled is done with.
void RequestExit();

// The program's main loop: draw, wait for a key, act, until exit is requested.
void RunMenu();

}  // namespace menu
