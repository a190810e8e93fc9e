// The text console of both programs: an 80-column colour screen of
// code-page-866 glyphs with a cursor, single keys and edited lines.
//
// The layer keeps the cursor and the colours itself and tells the terminal
// only these sequences (ECMA-48, as every current terminal reads them):
//   SGR 0;3x/9x;4x  the colour pair, emitted only when it changes;
//   CUP, CUU, CHA   cursor moves that the screen model has decided;
//   ED 2            clearing, in the current background;
//   ECH             erasing one character of an edited line;
//   CR LF           a line end, also right after the last column, so the
//                   terminal's deferred wrap never shows.
// Everything goes into one buffer that is written before each wait for a key.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/runtime.h"

namespace console {

using runtime::Place;

// Starts the console on the standard descriptors; the screen is not cleared.
void StartConsole();

void ClearScreen();
// A position off the screen leaves the cursor where it is.
void MoveCursor(int column, int row);
void SetForeground(int color);
// Only the low three bits count.
void SetBackground(int color);

// Writing pads on the left with blanks up to `width`.
void WriteText(std::string_view text, int width = 0);
void WriteChar(char code, int width = 0);
void WriteNumber(long value, int width = 0);
void EndLine();

// One key: a code-page-866 character, or 0 and then, at the next call,
// the scan code of an extended key.
std::uint8_t GetKey(Place where = Place::current());
// A line of at most 126 characters, edited and echoed; Enter ends it.
void ReadLine(runtime::ShortText& target, Place where = Place::current());

// Where the cursor stands, 1-based.
int CursorColumn();
int CursorRow();

}  // namespace console
