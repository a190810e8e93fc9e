#include "console/console.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "console/cp866.h"
#include "console/editor.h"
#include "console/keys.h"
#include "console/terminal.h"

namespace console {

namespace {

// The screen is the window's size, never under 80x25.
constexpr int kLeastColumns = 80;
constexpr int kLeastRows = 25;
constexpr int kTerminalColour = -1;  // the terminal's own foreground or background

// How long the rest of an escape sequence may take before a lone Esc counts.
// Terminals send a key's sequence in one write; 200 ms leaves room for a
// slow link that splits it, and is still short beside readline's 500 ms or
// ncurses' 1 s.
constexpr int kEscapeWaitMs = 200;
// A paste still open this long after the last byte came ends there. A
// terminal sends a paste as fast as the link carries it, so a pause this
// long means its end was lost (a broken link, a stray start) and keys,
// Ctrl-C too, must not stay pasted text.
constexpr std::chrono::milliseconds kPastePause{1000};
// Output waits for the next key read, unless it grows past this.
constexpr std::size_t kOutputLimit = 64 * 1024;
// While writing, a look at the keys typed meanwhile costs a system call: it
// is taken at every push of output, and at line ends once this long has
// passed since the last look.
constexpr std::chrono::milliseconds kLookInterval{10};
// Keys typed ahead are kept up to this; more are read and dropped. The
// room after it holds the end of a paste that never came.
constexpr std::size_t kInputLimit = 4096;

// The palette's colours in the order of the terminal's SGR numbers.
constexpr int kSgrOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr auto kNoticeTooSmall = cp866::Encode("Окно слишком мало.");
constexpr auto kNoticeNeeded = cp866::Encode("Нужно не меньше 80x25,");
constexpr auto kNoticeNow = cp866::Encode("сейчас ");

struct Cell {
  std::uint8_t code = ' ';
  std::int8_t foreground = kTerminalColour;
  std::int8_t background = kTerminalColour;
};

struct Screen {
  int columns = kLeastColumns;
  int rows = kLeastRows;
  // Row by row, starting at the row `top`: scrolling only moves the start.
  std::vector<Cell> cells = std::vector<Cell>(kLeastColumns * kLeastRows);
  int top = 0;
  int column = 1;
  int row = 1;
  int foreground = kTerminalColour;
  int background = kTerminalColour;
};

// What the terminal shows: the screen (kept up to date as it changes), the
// notice of a small window, or something else until it is drawn again.
enum class Showing { kScreen, kNotice, kStale };

struct View {
  Showing showing = Showing::kScreen;
  int columns = kLeastColumns;  // the window's size
  int rows = kLeastRows;
  int shownForeground = -2;  // what the terminal was last told; -2 unknown
  int shownBackground = -2;
  bool breaking = false;  // the way out after Ctrl-C has begun
  std::chrono::steady_clock::time_point lastLook{};  // at the keys, while writing
};

struct Input {
  std::array<std::uint8_t, kInputLimit + keys::kPasteEndSequence.size()> bytes{};
  std::size_t count = 0;
  bool lastWasCarriageReturn = false;
  bool inPaste = false;  // before the pending bytes
  std::chrono::steady_clock::time_point lastByteAt{};
  bool ended = false;  // the end of input was read ahead
  int pendingScanCode = -1;
};

struct KeyEvent {
  editor::Keystroke stroke;
  bool unmapped = false;  // a character without a code: rings the bell
};

Screen screen;
View view;
Input input;
editor::Line previousLine;
std::string output;

// ---------------------------------------------------------------------------
// Output

int FlushOutput() {
  if (output.empty()) return 0;
  int code = terminal::WriteAll(output);
  output.clear();
  return code;
}

void Flush(Place where) { runtime::ReportFailure(FlushOutput(), where); }

void Emit(std::string_view bytes) { output.append(bytes); }
void EmitNumber(int value) { output.append(std::to_string(value)); }

void EmitCursorTo(int column, int row) {
  Emit("\x1b[");
  EmitNumber(row);
  Emit(";");
  EmitNumber(column);
  Emit("H");
}

bool IsScreenShown() { return view.showing == Showing::kScreen; }

int SgrForeground(int colour) {
  if (colour == kTerminalColour) return 39;
  return kSgrOrder[colour & 7] + (colour < 8 ? 30 : 90);
}

int SgrBackground(int colour) { return colour == kTerminalColour ? 49 : 40 + kSgrOrder[colour]; }

void ShowPair(int foreground, int background) {
  if (foreground == view.shownForeground && background == view.shownBackground) return;
  Emit("\x1b[0;");
  EmitNumber(SgrForeground(foreground));
  Emit(";");
  EmitNumber(SgrBackground(background));
  Emit("m");
  view.shownForeground = foreground;
  view.shownBackground = background;
}

void ShowColours() { ShowPair(screen.foreground, screen.background); }

// ---------------------------------------------------------------------------
// The screen model, and the terminal following it while it shows the screen

Cell& CellAt(int column, int row) {
  int stored = screen.top + row - 1;
  if (stored >= screen.rows) stored -= screen.rows;
  return screen.cells[static_cast<std::size_t>(stored * screen.columns + column - 1)];
}

Cell& CellUnderCursor() { return CellAt(screen.column, screen.row); }

Cell BlankCell() {
  return {' ', static_cast<std::int8_t>(screen.foreground),
          static_cast<std::int8_t>(screen.background)};
}

// The top row goes, and comes back blank as the bottom one.
void ScrollModel() {
  for (int column = 1; column <= screen.columns; ++column) CellAt(column, 1) = BlankCell();
  screen.top = (screen.top + 1) % screen.rows;
}

// The screen takes the window's size: new cells are blank, and rows go
// from the top when the cursor's row would be cut off, as a terminal does.
void ResizeModel(int columns, int rows) {
  if (columns == screen.columns && rows == screen.rows) return;
  int dropped = std::max(0, screen.row - rows);
  std::vector<Cell> cells(static_cast<std::size_t>(columns * rows));
  for (int row = 1; row <= std::min(rows, screen.rows - dropped); ++row) {
    for (int column = 1; column <= std::min(columns, screen.columns); ++column) {
      cells[static_cast<std::size_t>((row - 1) * columns + column - 1)] = CellAt(column, row + dropped);
    }
  }
  screen.cells = std::move(cells);
  screen.top = 0;
  screen.columns = columns;
  screen.rows = rows;
  screen.row -= dropped;
  screen.column = std::min(screen.column, columns);
}

// Column 1 of the next row; the terminal scrolls in the current colours.
void AdvanceLine() {
  if (IsScreenShown()) {
    ShowColours();
    Emit("\r\n");
  }
  screen.column = 1;
  if (screen.row < screen.rows) {
    ++screen.row;
  } else {
    ScrollModel();
  }
}

void PutCode(std::uint8_t code) {
  CellUnderCursor() = {code, static_cast<std::int8_t>(screen.foreground),
                       static_cast<std::int8_t>(screen.background)};
  if (IsScreenShown()) {
    ShowColours();
    Emit(cp866::GlyphOf(code));
  }
  if (++screen.column > screen.columns) AdvanceLine();
}

// One cell back, across the start of a row to the end of the one above.
void StepBack() {
  if (screen.column > 1) {
    if (IsScreenShown()) Emit("\b");
    --screen.column;
    return;
  }
  if (IsScreenShown()) {
    Emit("\x1b[A\x1b[");
    EmitNumber(screen.columns);
    Emit("G");
  }
  if (screen.row > 1) --screen.row;
  screen.column = screen.columns;
}

void EraseLast() {
  StepBack();
  CellUnderCursor() = BlankCell();
  if (IsScreenShown()) {
    ShowColours();
    Emit("\x1b[X");
  }
}

void RingBell() {
  if (IsScreenShown()) Emit("\a");
}

// The modes again after a stop undid them, and a blank window in its own colours.
void ClearView() {
  if (terminal::IsInteractive()) Emit(terminal::kModesOnSequence);
  view.shownForeground = view.shownBackground = -2;
  ShowPair(kTerminalColour, kTerminalColour);
  Emit("\x1b[H\x1b[2J");
}

// The whole screen from the model, in one piece of output.
void Repaint() {
  ClearView();
  for (int row = 1; row <= screen.rows; ++row) {
    EmitCursorTo(1, row);
    for (int column = 1; column <= screen.columns; ++column) {
      const Cell& cell = CellAt(column, row);
      ShowPair(cell.foreground, cell.background);
      Emit(cp866::GlyphOf(cell.code));
    }
  }
  EmitCursorTo(screen.column, screen.row);
  ShowColours();
  view.showing = Showing::kScreen;
}

void EmitCodes(std::string_view codes) {
  for (char code : codes) Emit(cp866::GlyphOf(static_cast<std::uint8_t>(code)));
}

// In place of the screen: what the window must be, and what it is.
void ShowNotice() {
  ClearView();
  EmitCodes(kNoticeTooSmall);
  Emit("\r\n");
  EmitCodes(kNoticeNeeded);
  Emit("\r\n");
  EmitCodes(kNoticeNow);
  EmitNumber(view.columns);
  Emit("x");
  EmitNumber(view.rows);
  Emit(".");
  view.showing = Showing::kNotice;
}

bool IsWindowLargeEnough() { return view.columns >= kLeastColumns && view.rows >= kLeastRows; }

// After a resize or a continue: the screen again, or the notice.
void RefreshView() {
  if (!terminal::IsInteractive()) return;
  if (!terminal::IsForeground()) {
    view.showing = Showing::kStale;  // drawn when the job comes back to the foreground
    return;
  }
  terminal::ReadWindowSize(view.columns, view.rows);
  if (IsWindowLargeEnough()) {
    ResizeModel(view.columns, view.rows);
    Repaint();
  } else {
    ShowNotice();
  }
}

// ---------------------------------------------------------------------------
// The ways out

// Pushes what is pending, then undoes the terminal's modes; the screen
// stays, and the shell's prompt will start on a line of its own.
int FinishConsole() {
  int code = FlushOutput();
  bool isAtLineStart = IsScreenShown() && screen.column == 1;
  terminal::RestoreTerminal(terminal::IsInteractive() && !isAtLineStart);
  return code;
}

[[noreturn]] void Break() {
  view.breaking = true;
  if (!IsScreenShown()) Emit("^C\r\n");  // the notice stays; the break still shows
  PutCode('^');
  PutCode('C');
  AdvanceLine();
  runtime::EndProgram(255);
}

// ---------------------------------------------------------------------------
// Input

void Consume(std::size_t length) {
  length = std::min(length, input.count);
  std::copy(input.bytes.begin() + static_cast<std::ptrdiff_t>(length),
            input.bytes.begin() + static_cast<std::ptrdiff_t>(input.count), input.bytes.begin());
  input.count -= length;
}

// Without a terminal a line feed is Enter, and CR LF one Enter.
void TakeBytes(std::size_t count) {
  std::size_t end = input.count + count;
  std::size_t kept = input.count;
  for (std::size_t i = input.count; i < end; ++i) {
    std::uint8_t byte = input.bytes[i];
    if (!terminal::IsInteractive() && byte == '\n') {
      bool afterCarriageReturn = input.lastWasCarriageReturn;
      input.lastWasCarriageReturn = false;
      if (afterCarriageReturn) continue;
      byte = keys::kEnter;
    } else {
      input.lastWasCarriageReturn = byte == '\r';
    }
    input.bytes[kept++] = byte;
  }
  input.count = kept;
}

std::span<const std::uint8_t> Pending() { return {input.bytes.data(), input.count}; }

bool IsInputFull() { return input.count >= kInputLimit; }

struct KeysScan {
  bool inPaste;     // after the bytes
  bool breakTyped;  // a Ctrl-C outside a paste; one inside is pasted text
};

// A Ctrl-C typed outside a paste; one inside is pasted text.
bool IsBreak(const editor::Keystroke& key) {
  return key.code == keys::kCtrlBreak && !key.extended && !key.pasted;
}

KeysScan ScanKeys(std::span<const std::uint8_t> bytes, bool inPaste) {
  KeysScan scan{inPaste, false};
  while (!bytes.empty() && !scan.breakTyped) {
    keys::Decoded decoded = keys::DecodeKey(bytes);
    if (decoded.status == keys::Status::kNeedMore || decoded.length == 0) break;
    if (decoded.status == keys::Status::kPasteStart || decoded.status == keys::Status::kPasteEnd) {
      scan.inPaste = decoded.status == keys::Status::kPasteStart;
    } else if (decoded.status == keys::Status::kKey) {
      scan.breakTyped = IsBreak({decoded.code, decoded.extended, scan.inPaste});
    }
    bytes = bytes.subspan(decoded.length);
  }
  return scan;
}

KeysScan ScanPending() { return ScanKeys(Pending(), input.inPaste); }

// Reads what has come meanwhile, or waits for it, into the pending keys.
// When they fill the buffer, bytes are read and dropped, all but a Ctrl-C.
terminal::ReadStatus ReadInput(int timeoutMs, int& error) {
  std::size_t got = 0;
  terminal::ReadStatus status;
  if (IsInputFull()) {
    std::array<std::uint8_t, 256> dropped{};
    status = terminal::ReadSome(dropped.data(), dropped.size(), timeoutMs, got, error);
    if (ScanKeys({dropped.data(), got}, ScanPending().inPaste).breakTyped) Break();
  } else {
    status = terminal::ReadSome(input.bytes.data() + input.count, kInputLimit - input.count,
                                timeoutMs, got, error);
    if (status == terminal::ReadStatus::kData) TakeBytes(got);
  }
  if (status == terminal::ReadStatus::kData) input.lastByteAt = std::chrono::steady_clock::now();
  if (status == terminal::ReadStatus::kEnd) input.ended = true;
  return status;
}

std::chrono::steady_clock::duration SinceLastByte() {
  return std::chrono::steady_clock::now() - input.lastByteAt;
}

// A paste left open through the pause ends where the input stands, as if
// its end had come then; inPaste tells whether the pending input ends in one.
void EndStalledPaste(bool inPaste) {
  if (SinceLastByte() < kPastePause || !inPaste) return;
  for (char byte : keys::kPasteEndSequence) input.bytes[input.count++] = static_cast<std::uint8_t>(byte);
}

// How long a wait for input may last: without limit, or to the end of the
// lone-Esc pause or of the paste pause.
int WaitLimitMs(bool escapePending, bool inPaste) {
  if (escapePending) return kEscapeWaitMs;
  if (!inPaste) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(kPastePause - SinceLastByte());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// What signal handlers recorded: a break, a stop, a continue, a resize.
void AttendSignals() {
  if (terminal::TakeBreakRequest()) Break();
  if (terminal::TakeStopRequest()) {
    FlushOutput();  // what was drawn shows before the stop
    terminal::StopProcess();
  }
  bool resumed = terminal::TakeResumed();
  if (resumed) terminal::ResumeRawMode();
  if (terminal::TakeResized() || resumed) RefreshView();
}

// A console step while writing: a look at keys typed meanwhile (a Ctrl-C
// among them ends the program here) and at the signals.
void AttendConsole() {
  if (view.breaking) return;
  view.lastLook = std::chrono::steady_clock::now();
  if (terminal::IsInteractive() && !input.ended) {
    int error = 0;
    ReadInput(0, error);
    KeysScan scan = ScanPending();
    EndStalledPaste(scan.inPaste);
    if (scan.breakTyped) Break();
  } else {
    terminal::AdmitSignals();
  }
  AttendSignals();
}

// A line end is a console step; the look is taken when it is due.
void AttendLineEnd() {
  if (std::chrono::steady_clock::now() - view.lastLook >= kLookInterval) AttendConsole();
}

// Output is pushed once it grows too large, which is a console step too.
void AttendOutputSize() {
  if (output.size() <= kOutputLimit) return;
  Flush(Place::current());
  AttendConsole();
}

// While the notice shows, keys are held; only a Ctrl-C among them counts.
void HoldKeys(Place where) {
  KeysScan scan = ScanPending();
  if (scan.breakTyped) Break();
  Flush(where);
  int error = 0;
  terminal::ReadStatus status = ReadInput(WaitLimitMs(false, scan.inPaste), error);
  if (status == terminal::ReadStatus::kTimeout) EndStalledPaste(scan.inPaste);
  if (status == terminal::ReadStatus::kError) runtime::ReportFailure(error, where);
}

// Takes a decoded key's bytes from the pending input; true when they make a
// key event, false for a paste bracket (noted) or bytes swallowed.
bool TakeDecoded(const keys::Decoded& decoded, KeyEvent& event) {
  Consume(decoded.length);
  switch (decoded.status) {
    case keys::Status::kPasteStart: input.inPaste = true; return false;
    case keys::Status::kPasteEnd: input.inPaste = false; return false;
    case keys::Status::kKey:
    case keys::Status::kUnmapped: break;
    default: return false;
  }
  event.unmapped = decoded.status == keys::Status::kUnmapped;
  event.stroke = {decoded.code, decoded.extended, input.inPaste};
  return true;
}

// The next key event; false when the console cannot be read and the
// failure test is suspended.
bool NextKey(KeyEvent& event, Place where) {
  for (;;) {
    AttendSignals();
    if (view.showing == Showing::kNotice) {
      HoldKeys(where);
      continue;
    }
    keys::Decoded decoded = keys::DecodeKey(Pending());
    if (decoded.status == keys::Status::kNeedMore && input.count > 0 &&
        (IsInputFull() || input.ended)) {
      decoded = keys::SettleIncomplete(Pending());
    }
    if (decoded.status != keys::Status::kNeedMore) {
      if (TakeDecoded(decoded, event)) return true;
      continue;
    }
    if (input.ended) {
      runtime::ReportFailure(runtime::kShortRead, where);
      return false;
    }
    Flush(where);
    // Only a lone Esc waits out the pause; a character cut short waits for its rest.
    bool escapePending = keys::IsPendingEscape(Pending());
    int error = 0;
    terminal::ReadStatus status = ReadInput(WaitLimitMs(escapePending, input.inPaste), error);
    if (status == terminal::ReadStatus::kTimeout && escapePending) {
      if (TakeDecoded(keys::SettleIncomplete(Pending()), event)) return true;
    } else if (status == terminal::ReadStatus::kTimeout) {
      EndStalledPaste(ScanPending().inPaste);
    } else if (status == terminal::ReadStatus::kError) {
      runtime::ReportFailure(error, where);
      return false;
    }
  }
}

// Draws what an editing step changed at the end of the line.
void DrawEdit(const editor::EditStep& step) {
  for (std::size_t i = 0; i < step.erased; ++i) EraseLast();
  const editor::Line& line = step.state.line;
  for (std::size_t i = line.length - step.appended; i < line.length; ++i) {
    PutCode(static_cast<std::uint8_t>(line.text[i]));
  }
  AttendOutputSize();
}

}  // namespace

void StartConsole(int inputDescriptor, int outputDescriptor) {
  terminal::StartTerminal(inputDescriptor, outputDescriptor);
  std::atexit(runtime::FinishAtExit);  // leaving main: the same way out as every end
  runtime::SetExitHook(FinishConsole);
  output.reserve(kOutputLimit + 16 * 1024);
  if (!terminal::IsInteractive()) return;
  Emit(terminal::kModesOnSequence);
  terminal::ReadWindowSize(view.columns, view.rows);
  if (IsWindowLargeEnough()) {
    ResizeModel(view.columns, view.rows);
  } else {
    ShowNotice();
  }
}

void ClearScreen() {
  screen.column = 1;
  screen.row = 1;
  std::fill(screen.cells.begin(), screen.cells.end(), BlankCell());
  if (!IsScreenShown()) return;
  ShowColours();
  Emit("\x1b[H\x1b[2J");
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > screen.columns || row < 1 || row > screen.rows) return;
  screen.column = column;
  screen.row = row;
  if (IsScreenShown()) EmitCursorTo(column, row);
}

void SetForeground(int color) { screen.foreground = color & 15; }
void SetBackground(int color) { screen.background = color & 7; }

void WriteText(std::string_view text, int width) {
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) PutCode(' ');
  for (char code : text) PutCode(static_cast<std::uint8_t>(code));
  AttendOutputSize();
}

void WriteChar(char code, int width) { WriteText({&code, 1}, width); }

void WriteNumber(long value, int width) { WriteText(runtime::IntToText(value, width)); }

void EndLine() {
  AdvanceLine();
  AttendOutputSize();
  AttendLineEnd();
}

std::uint8_t GetKey(Place where) {
  if (input.pendingScanCode >= 0) {
    auto scan = static_cast<std::uint8_t>(input.pendingScanCode);
    input.pendingScanCode = -1;
    return scan;
  }
  KeyEvent event;
  while (NextKey(event, where)) {
    const editor::Keystroke& key = event.stroke;
    if (key.pasted) continue;  // a paste never runs an item or answers a question
    if (event.unmapped) {
      RingBell();
      continue;
    }
    if (key.extended) {
      input.pendingScanCode = key.code;
      return 0;
    }
    if (IsBreak(key)) Break();
    return key.code;
  }
  return 0;
}

void ReadLine(runtime::ShortText& target, Place where) {
  input.pendingScanCode = -1;  // the second half of a key already passed over
  editor::EditorState state;
  state.previous = previousLine;
  KeyEvent event;
  while (!state.finished && NextKey(event, where)) {
    const editor::Keystroke& key = event.stroke;
    if (event.unmapped) {
      RingBell();
      continue;
    }
    if (IsBreak(key)) Break();
    editor::EditStep step = editor::ApplyKey(state, key);
    state = step.state;
    DrawEdit(step);
  }
  if (state.finished) EndLine();
  previousLine = state.line;
  target = runtime::MakeShortText(editor::TextOf(state.line));
}

int CursorColumn() { return screen.column; }
int CursorRow() { return screen.row; }

}  // namespace console
