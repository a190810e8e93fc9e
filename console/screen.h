// The screen the programs draw on, and the terminal made to follow it.
//
// The model is 80 columns wide whatever the window, so a wrap never moves,
// and as high as the window but never under 25 rows. It holds every cell's
// code and colours, the cursor and the current colours.
//
// The terminal follows the model in one of two ways. Until the first
// clearing, what it shows is not known: writing goes out as it comes, at
// the terminal's own cursor. From the first clearing (or the first full
// drawing) on, a second grid records what the terminal shows, and each push
// of output sends only the cells that differ, with the moves and colours
// they need. A line end on the last row scrolls the terminal as well, so
// the lines that leave the top reach its history; nothing else does.
//
// Sequences sent (ECMA-48 and DEC, as every current terminal reads them):
//   SGR 0;3x/9x/39;4x/49  the colour pair, only when it changes; 39 and 49
//                         are the terminal's own colours, in force until a
//                         program sets one;
//   CUP, CHA, CR, CR LF   cursor moves;
//   CUU, BS               one cell back while writing goes out as it comes;
//   ECH                   a run of blanks erased in its colours;
//   ED 2                  only at the first clearing;
//   EL 2, CUD             a full drawing (resume after a stop, resize) and
//                         the notice of a small window blank the window
//                         row by row, which adds nothing to a history;
//   LF                    on the last row: the scroll;
//   BEL                   a typed character that code page 866 lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace screen {

// What the screen asks of the terminal: whether there is one (only a
// terminal is followed by difference), and the write of the output. The
// real one until another is given.
struct Terminal {
  bool (*isInteractive)();
  int (*writeAll)(std::string_view bytes);
};
void UseTerminal(const Terminal& terminal);

constexpr int kColumns = 80;
constexpr int kLeastRows = 25;
constexpr int kTerminalColour = -1;  // the terminal's own foreground or background

// The model. Writing past the last column goes on at the start of the next
// row; a line end on the last row scrolls.
void Clear();
void MoveTo(int column, int row);  // a place off the screen changes nothing
void SetForeground(int colour);
void SetBackground(int colour);
void Put(std::uint8_t code);
void PutText(std::string_view codes);
void NewLine();
// One cell back, across the start of a row to the end of the one above,
// left blank in the current colours.
void EraseBack();
int Column();
int Rows();

// The window's height: the model takes it, never under 25 rows, and shows
// that many rows from the top that keeps the cursor in sight.
void SetWindowRows(int rows);
// The terminal shows something else now (a notice, or another job's
// screen): nothing follows the model until it is drawn again.
void StopFollowing();
// The window cleared and drawn again whole from the model.
void Repaint();
// Blanks the window's rows in the terminal's own colours, with the programs'
// terminal modes turned on again (a stop or another program may have
// turned them off).
void ClearWindow(int windowRows);

// A line over the window's last row that the model never holds (what a
// wait for something outside is waiting for): `codes` in the colours given,
// put in the output at once. Taking it down brings the row back as the
// model has it at the next push; where the terminal is not yet followed
// by difference, the line was written over the cursor's row, which then
// gets back what the model wrote there. A drawing of the whole window
// takes it down too.
void ShowOverLastRow(std::string_view codes, int foreground, int background);
void TakeDownOverLastRow();
bool IsOverLastRowShown();

// Output waits in one buffer.
void Emit(std::string_view bytes);
void EmitNumber(int value);
void EmitCodes(std::string_view codes);  // code-page-866 text as glyphs
void RingBell();
std::size_t PendingOutput();
// Brings the terminal up to the model, in the output that waits.
void SendChanges();
// Sends the changes and writes all that waits; answers 0 or the error code.
int Flush();
// The output that waits to go, and its first `count` bytes gone out.
std::string_view WaitingOutput();
void TakeSent(std::size_t count);
// Keeps of the output that waits only what comes up to its first line end
// (all of it when there is none), so what went out ends on a whole line
// and no sequence is cut.
void CutAtLineEnd();

}  // namespace screen
