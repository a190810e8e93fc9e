// The text console of both programs: a colour screen of code-page-866
// glyphs, the window's size and at least 80x25, with a cursor, single keys
// and edited lines.
//
// The console keeps the whole screen itself, every cell's code and colours
// and the cursor; the terminal is only a view of it. It tells the terminal
// only these sequences (ECMA-48 and DEC, as every current terminal reads
// them):
//   SGR 0;3x/9x/39;4x/49  the colour pair, emitted only when it changes;
//                         39 and 49 are the terminal's own colours, in
//                         force until a program sets one;
//   CUP, CUU, CHA   cursor moves that the screen model has decided;
//   ED 2            clearing, in the current background;
//   ECH             erasing one character of an edited line;
//   CR LF           a line end, also right after the last column, so the
//                   terminal's deferred wrap never shows;
//   BEL             a typed character that code page 866 lacks;
//   DECSET 2004     bracketed paste, so pasted text is told from typing.
// Everything goes into one buffer that is written before each wait for a
// key. After a resize or a stop the whole screen is drawn again from the
// model in one write; a window under 80x25 shows a notice instead.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "console/runtime.h"

namespace console {

using runtime::Place;

// Starts the console on the given descriptors; the screen is not cleared.
void StartConsole(int input = STDIN_FILENO, int output = STDOUT_FILENO);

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
// the scan code of an extended key. A paste is passed over whole.
std::uint8_t GetKey(Place where = Place::current());
// A line of at most 126 characters, edited and echoed; Enter ends it.
// Pasted text is typed text without its line ends and control characters.
void ReadLine(runtime::ShortText& target, Place where = Place::current());

// Where the cursor stands, 1-based.
int CursorColumn();
int CursorRow();

}  // namespace console
