// The text console of both programs: a colour screen of code-page-866
// glyphs, 80 columns and at least 25 rows, with a cursor, single keys and
// edited lines.
//
// The screen and what the terminal shows of it are kept in screen.h, what
// part of it the window shows in view.h, and the keys read in input.h;
// this is the face the programs see, and the console steps: output pushed
// once before each wait for a key, and signals and a typed Ctrl-C attended
// at each wait and at line ends.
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
// The text, then EndLine.
void WriteLine(std::string_view text);

// One key: a code-page-866 character, or 0 and then, at the next call,
// the scan code of an extended key. A paste is passed over whole.
std::uint8_t GetKey(Place where = Place::current());
// GetKey answering the code of the failure that leaves no key to read (the
// end of input, a failed read) instead of stopping on it; 0 with a key.
int TakeKey(std::uint8_t& key, Place where = Place::current());
// A line of at most 126 characters, edited and echoed; Enter ends it.
// Pasted text is typed text; its line ends are blanks between its lines,
// and its other control characters count for nothing.
void ReadLine(runtime::ShortText& target, Place where = Place::current());
// ReadLine answering the failure that ended the line instead of stopping on
// it; the line holds what was typed up to there.
int TakeLine(runtime::ShortText& target, Place where = Place::current());

// A wait for something outside the program (another process's lock) that
// the person at the keyboard is to see and may end: `text` (code page 866,
// one line) over the window's last row while it lasts; every console step
// of the wait attends to the keys and signals, so a Ctrl-C ends the
// program as a break does. Once it ends, the screen is as it was.
void BeginOutsideWait(std::string_view text);
void AttendOutsideWait();
void EndOutsideWait();

// While a report waits for a FIFO's reader no key is read: a Ctrl-C typed
// then is made a break by the terminal itself, as in its cooked mode.
// LetKeysBreak before the wait, StopKeysBreaking after it; a pause of
// `nanoseconds` with a break let in answers whether one came (it is raised
// again, to be seen at the next console step).
void LetKeysBreak();
bool IsBreakAfterPause(long nanoseconds);
void StopKeysBreaking();

}  // namespace console
