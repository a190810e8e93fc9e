#include "console/screen.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/cp866.h"
#include "console/terminal.h"
#include "console/view.h"

namespace screen {

namespace {

// The palette's colours in the order of the terminal's SGR numbers.
constexpr int kSgrOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kUnknownColour = -2;
// Blanks in a row from which one erase is shorter than writing each.
constexpr int kErasedRun = 8;

Terminal port{terminal::IsInteractive, terminal::WriteAll};
// Cells that are as shown, up to this many, are written again rather than
// passed over by a move: a word's blank costs one byte, a move four.
constexpr int kRewrittenGap = 4;
constexpr int kNotBlank = -1;

struct Cell {
  std::uint8_t code = ' ';
  std::int8_t foreground = kTerminalColour;
  std::int8_t background = kTerminalColour;
  // Put there by writing; a blank left by a clearing, a scroll or an erase
  // is not, and goes out as an erase before the written cells of its row.
  bool written = false;
};

bool IsSame(const Cell& a, const Cell& b) {
  return a.code == b.code && a.foreground == b.foreground && a.background == b.background;
}

bool IsErased(const Cell& cell) { return cell.code == ' ' && !cell.written; }

// Rows are kept as a ring starting at `first`: scrolling only moves it.
struct Model {
  int rows = kLeastRows;
  std::vector<Cell> cells = std::vector<Cell>(kColumns * kLeastRows);
  std::vector<char> changed = std::vector<char>(kLeastRows, 1);  // by stored row
  // By stored row: the colours of a row that holds only the blanks a
  // clearing or a scroll left, or kNotBlank. A clearing passes over the rows
  // already blank in its colours: a screen drawn again costs only its text.
  std::vector<int> blankIn = std::vector<int>(kLeastRows, kNotBlank);
  int first = 0;
  int column = 1;
  int row = 1;
  int foreground = kTerminalColour;
  int background = kTerminalColour;
};

enum class Following { kAsItComes, kByDifference, kNot };

// What the terminal shows of the model: `rows` rows from model row top + 1,
// as a ring of its own; its cursor (0: not known) and its colours.
struct Shown {
  Following following = Following::kAsItComes;
  int windowRows = kLeastRows;
  int rows = kLeastRows;
  int top = 0;
  std::vector<Cell> cells;
  int first = 0;
  int column = 0;
  int row = 0;
  int foreground = kUnknownColour;
  int background = kUnknownColour;
};

Model model;
Shown shown;
std::string output;
// What ShowOverLastRow put up: the window's last row, or (as it comes) the
// cursor's row; none.
enum class Over { kNone, kLastRow, kCursorRow };
Over over = Over::kNone;

// ---------------------------------------------------------------------------
// Cells of both grids

int StoredRow(int row) {
  int stored = model.first + row - 1;
  return stored >= model.rows ? stored - model.rows : stored;
}

Cell& CellAt(int column, int row) {
  return model.cells[static_cast<std::size_t>(StoredRow(row) * kColumns + column - 1)];
}

// A row written to: changed, and no longer only blanks.
void MarkChanged(int row) {
  auto stored = static_cast<std::size_t>(StoredRow(row));
  model.changed[stored] = 1;
  model.blankIn[stored] = kNotBlank;
}

// The current colours as one number, for a row of blanks.
int BlankColours() { return (model.foreground + 2) * 16 + model.background + 2; }
void MarkAllChanged() { std::fill(model.changed.begin(), model.changed.end(), 1); }

Cell& ShownAt(int column, int windowRow) {
  int stored = shown.first + windowRow - 1;
  if (stored >= shown.rows) stored -= shown.rows;
  return shown.cells[static_cast<std::size_t>(stored * kColumns + column - 1)];
}

Cell BlankCell() {
  return {' ', static_cast<std::int8_t>(model.foreground),
          static_cast<std::int8_t>(model.background), false};
}

bool IsAsItComes() { return shown.following == Following::kAsItComes; }
bool IsByDifference() { return shown.following == Following::kByDifference; }

// ---------------------------------------------------------------------------
// Colours and moves sent to the terminal

int SgrForeground(int colour) {
  if (colour == kTerminalColour) return 39;
  return kSgrOrder[colour & 7] + (colour < 8 ? 30 : 90);
}

int SgrBackground(int colour) { return colour == kTerminalColour ? 49 : 40 + kSgrOrder[colour]; }

void ShowPair(int foreground, int background) {
  if (foreground == shown.foreground && background == shown.background) return;
  Emit("\x1b[0;");
  EmitNumber(SgrForeground(foreground));
  Emit(";");
  EmitNumber(SgrBackground(background));
  Emit("m");
  shown.foreground = foreground;
  shown.background = background;
}

void ShowCurrentColours() { ShowPair(model.foreground, model.background); }

void EmitCursorTo(int column, int row) {
  Emit("\x1b[");
  EmitNumber(row);
  Emit(";");
  EmitNumber(column);
  Emit("H");
}

void EmitColumn(int column) {
  if (column == 1) {
    Emit("\r");
    return;
  }
  Emit("\x1b[");
  EmitNumber(column);
  Emit("G");
}

// The shortest move from where the terminal's cursor is known to stand.
void MoveTerminalCursor(int column, int row) {
  if (shown.row == row && shown.column == column) return;
  if (shown.row == row) {
    EmitColumn(column);
  } else if (shown.row > 0 && row == shown.row + 1) {
    Emit("\r\n");
    if (column > 1) EmitColumn(column);
  } else {
    EmitCursorTo(column, row);
  }
  shown.column = column;
  shown.row = row;
}

// ---------------------------------------------------------------------------
// The difference writer

void SendCell(int column, int windowRow, const Cell& cell) {
  MoveTerminalCursor(column, windowRow);
  ShowPair(cell.foreground, cell.background);
  Emit(cp866::GlyphOf(cell.code));
  ShownAt(column, windowRow) = cell;
  // Past the last column the terminal's cursor may wait to wrap: not known.
  shown.column = column < kColumns ? column + 1 : 0;
}

// Erases `count` cells from `column` in the colours of `cell`; the cursor stays.
void SendErase(int column, int windowRow, int count, const Cell& cell) {
  MoveTerminalCursor(column, windowRow);
  ShowPair(cell.foreground, cell.background);
  Emit("\x1b[");
  if (count > 1) EmitNumber(count);
  Emit("X");
  for (int i = 0; i < count; ++i) ShownAt(column + i, windowRow) = cell;
}

// The cells from `column` equal to it and to one another, as `accepts` tells.
template <typename Accepts>
int RunLength(int column, int row, Accepts accepts) {
  const Cell& start = CellAt(column, row);
  int end = column;
  while (end < kColumns && accepts(CellAt(end + 1, row)) && IsSame(CellAt(end + 1, row), start))
    ++end;
  return end - column + 1;
}

bool IsRunShown(int column, int row, int windowRow, int count) {
  for (int i = 0; i < count; ++i) {
    if (!IsSame(CellAt(column + i, row), ShownAt(column + i, windowRow))) return false;
  }
  return true;
}

// The cells between the terminal's cursor and `column` on its row, when
// they are as shown and in the colours in force, cheaper to write again
// than to move over.
bool IsGapRewritten(int column, int row, int windowRow) {
  if (shown.row != windowRow || shown.column == 0 || column <= shown.column ||
      column - shown.column > kRewrittenGap) {
    return false;
  }
  for (int gap = shown.column; gap < column; ++gap) {
    const Cell& cell = CellAt(gap, row);
    if (!IsSame(cell, ShownAt(gap, windowRow)) || cell.foreground != shown.foreground ||
        cell.background != shown.background) {
      return false;
    }
  }
  return true;
}

bool IsRowShown(int row, int windowRow) {
  const Cell* cells = &CellAt(1, row);
  const Cell* shownCells = &ShownAt(1, windowRow);
  // Mostly the very bytes (a screen drawn again as it was); the written
  // marks may differ where the cells do not.
  if (std::memcmp(cells, shownCells, kColumns * sizeof(Cell)) == 0) return true;
  return std::equal(cells, cells + kColumns, shownCells,
                    [](const Cell& a, const Cell& b) { return IsSame(a, b); });
}

// A row: first the blanks no writing put there, each run in one erase;
// then the written cells that differ, in order, so that text written in
// one go goes out in one go.
void SendRow(int row, int windowRow) {
  if (IsRowShown(row, windowRow)) return;  // redrawn as it was
  for (int column = 1; column <= kColumns;) {
    const Cell& cell = CellAt(column, row);
    if (!IsErased(cell)) {
      ++column;
      continue;
    }
    int count = RunLength(column, row, IsErased);
    if (!IsRunShown(column, row, windowRow, count)) SendErase(column, windowRow, count, cell);
    column += count;
  }
  for (int column = 1; column <= kColumns;) {
    const Cell& cell = CellAt(column, row);
    if (IsSame(cell, ShownAt(column, windowRow))) {
      ++column;
      continue;
    }
    int count = cell.code == ' ' ? RunLength(column, row, [](const Cell&) { return true; }) : 1;
    if (count >= kErasedRun) {
      SendErase(column, windowRow, count, cell);
      column += count;
    } else {
      if (IsGapRewritten(column, row, windowRow)) {
        for (int gap = shown.column; gap < column; ++gap)
          SendCell(gap, windowRow, CellAt(gap, row));
      }
      SendCell(column, windowRow, cell);
      ++column;
    }
  }
}

void SendRowsInView() {
  for (int windowRow = 1; windowRow <= shown.rows; ++windowRow) {
    int row = shown.top + windowRow;
    char& changed = model.changed[static_cast<std::size_t>(StoredRow(row))];
    if (changed == 0) continue;
    changed = 0;
    SendRow(row, windowRow);
  }
}

// One line end on the terminal's last row: its window scrolls up a row,
// blank in the current colours.
void ScrollWindow() {
  if (shown.row != shown.rows || shown.column == 0) {
    EmitCursorTo(1, shown.rows);
    shown.column = 1;
    shown.row = shown.rows;
  }
  ShowCurrentColours();
  Emit("\n");
  shown.first = (shown.first + 1) % shown.rows;
  for (int column = 1; column <= kColumns; ++column) ShownAt(column, shown.rows) = BlankCell();
}

// The rows in view that changed since they were last sent. When the view
// goes down the screen the terminal scrolls with it, so the rows that leave
// its top reach its history, as in a window of the screen's height.
void SendChangedRows() {
  int top = view::TopRow(model.row, shown.rows);
  if (top > shown.top && top - shown.top < shown.rows) {
    SendRowsInView();
    for (; shown.top < top; ++shown.top) {
      ScrollWindow();
      MarkChanged(shown.top + 1 + shown.rows);  // the row that comes in at the bottom
    }
  } else if (top != shown.top) {
    shown.top = top;
    MarkAllChanged();
  }
  SendRowsInView();
}

void FillShown(const Cell& blank) {
  over = Over::kNone;
  shown.rows = std::min(shown.windowRows, model.rows);
  shown.cells.assign(static_cast<std::size_t>(shown.rows * kColumns), blank);
  shown.first = 0;
  shown.top = view::TopRow(model.row, shown.rows);  // a fresh drawing scrolls nothing
  shown.column = 1;
  shown.row = 1;
  shown.following = Following::kByDifference;
  MarkAllChanged();
}

// The terminal scrolls its window too, after it has got every row, so the
// row that leaves the top is whole in its history.
void ScrollTerminal() {
  SendChangedRows();
  ScrollWindow();
}

// ---------------------------------------------------------------------------
// The model

// The top row goes, and comes back blank as the bottom one.
void ScrollModel() {
  for (int column = 1; column <= kColumns; ++column) CellAt(column, 1) = BlankCell();
  MarkChanged(1);
  model.blankIn[static_cast<std::size_t>(StoredRow(1))] = BlankColours();
  model.first = (model.first + 1) % model.rows;
}

// Rows go from the top when the cursor's row would be cut off, as a
// terminal does; new rows are blank.
void ResizeModel(int rows) {
  if (rows == model.rows) return;
  int dropped = std::max(0, model.row - rows);
  std::vector<Cell> cells(static_cast<std::size_t>(kColumns * rows));
  for (int row = 1; row <= std::min(rows, model.rows - dropped); ++row) {
    std::copy_n(&CellAt(1, row + dropped), kColumns,
                &cells[static_cast<std::size_t>((row - 1) * kColumns)]);
  }
  model.cells = std::move(cells);
  model.changed.assign(static_cast<std::size_t>(rows), 1);
  model.blankIn.assign(static_cast<std::size_t>(rows), kNotBlank);
  model.first = 0;
  model.rows = rows;
  model.row -= dropped;
}

// While writing goes out as it comes: the glyphs in the current colours.
void EmitAsItComes(std::string_view codes) {
  ShowCurrentColours();
  EmitCodes(codes);
}

// While writing goes out as it comes: one cell back at the terminal.
void StepBackAsItComes() {
  if (model.column > 1) {
    Emit("\b");
    return;
  }
  Emit("\x1b[A\x1b[");
  EmitNumber(kColumns);
  Emit("G");
}

}  // namespace

void UseTerminal(const Terminal& terminal) { port = terminal; }

void Clear() {
  model.column = 1;
  model.row = 1;
  const Cell blank = BlankCell();
  const int colours = BlankColours();
  for (int stored = 0; stored < model.rows; ++stored) {
    int& blankIn = model.blankIn[static_cast<std::size_t>(stored)];
    if (blankIn == colours) continue;
    auto first = model.cells.begin() + static_cast<std::ptrdiff_t>(stored * kColumns);
    std::fill(first, first + kColumns, blank);
    model.changed[static_cast<std::size_t>(stored)] = 1;
    blankIn = colours;
  }
  if (!IsAsItComes()) return;
  ShowCurrentColours();
  Emit("\x1b[H\x1b[2J");
  if (port.isInteractive()) FillShown(BlankCell());
}

void MoveTo(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > model.rows) return;
  model.column = column;
  model.row = row;
  if (IsAsItComes()) EmitCursorTo(column, row);
}

void SetForeground(int colour) { model.foreground = colour & 15; }
void SetBackground(int colour) { model.background = colour & 7; }

void Put(std::uint8_t code) { PutText({reinterpret_cast<const char*>(&code), 1}); }

void PutText(std::string_view codes) {
  // Every screen drawn puts hundreds of cells: the row's place is found
  // once for the cells that go on it.
  while (!codes.empty()) {
    auto stored = static_cast<std::size_t>(StoredRow(model.row));
    model.changed[stored] = 1;
    model.blankIn[stored] = kNotBlank;
    auto fit = std::min(codes.size(), static_cast<std::size_t>(kColumns - model.column + 1));
    Cell* cell = &model.cells[stored * kColumns + static_cast<std::size_t>(model.column - 1)];
    for (std::size_t i = 0; i < fit; ++i) {
      cell[i] = {static_cast<std::uint8_t>(codes[i]), static_cast<std::int8_t>(model.foreground),
                 static_cast<std::int8_t>(model.background), true};
    }
    if (IsAsItComes()) EmitAsItComes(codes.substr(0, fit));
    codes.remove_prefix(fit);
    model.column += static_cast<int>(fit);
    if (model.column > kColumns) NewLine();
  }
}

void NewLine() {
  if (IsAsItComes()) {
    ShowCurrentColours();
    Emit("\r\n");
  }
  model.column = 1;
  if (model.row < model.rows) {
    ++model.row;
    return;
  }
  if (IsByDifference()) ScrollTerminal();
  ScrollModel();
}

void EraseBack() {
  if (IsAsItComes()) StepBackAsItComes();
  if (model.column > 1) {
    --model.column;
  } else {
    if (model.row > 1) --model.row;
    model.column = kColumns;
  }
  CellAt(model.column, model.row) = BlankCell();
  MarkChanged(model.row);
  if (IsAsItComes()) {
    ShowCurrentColours();
    Emit("\x1b[X");
  }
}

int Column() { return model.column; }
int Rows() { return model.rows; }

void SetWindowRows(int rows) {
  shown.windowRows = rows;
  ResizeModel(std::max(rows, kLeastRows));
}

void StopFollowing() {
  shown.following = Following::kNot;
  over = Over::kNone;
}

void ClearWindow(int windowRows) {
  over = Over::kNone;
  if (port.isInteractive()) Emit(terminal::kBracketedPasteOn);
  shown.foreground = shown.background = kUnknownColour;
  ShowPair(kTerminalColour, kTerminalColour);
  // Row by row: a clearing of the whole display is copied into the
  // history by some terminals (tmux), and a redraw must add nothing there.
  Emit("\x1b[H\x1b[2K");
  for (int row = 2; row <= windowRows; ++row) Emit("\x1b[B\x1b[2K");
  Emit("\x1b[H");
}

void ShowOverLastRow(std::string_view codes, int foreground, int background) {
  Cell cell{' ', static_cast<std::int8_t>(foreground & 15),
            static_cast<std::int8_t>(background & 7), true};
  if (IsByDifference()) {
    SendChanges();  // what waits to be sent would take the line down at once
    for (int column = 1; column <= kColumns; ++column) {
      cell.code = column <= static_cast<int>(codes.size())
                      ? static_cast<std::uint8_t>(codes[static_cast<std::size_t>(column - 1)])
                      : ' ';
      SendCell(column, shown.rows, cell);
    }
    MoveTerminalCursor(model.column, model.row - shown.top);
    over = Over::kLastRow;
  } else if (IsAsItComes() && port.isInteractive()) {
    Emit("\r");
    ShowPair(cell.foreground, cell.background);
    EmitCodes(codes.substr(0, kColumns - 1));  // the last column would wrap at once
    ShowPair(kTerminalColour, kTerminalColour);
    Emit("\x1b[K");
    over = Over::kCursorRow;
  }
}

void TakeDownOverLastRow() {
  if (over == Over::kLastRow) {
    MarkChanged(shown.top + shown.rows);
  } else if (over == Over::kCursorRow) {
    Emit("\r\x1b[2K");
    for (int column = 1; column < model.column; ++column) {
      const Cell& cell = CellAt(column, model.row);
      ShowPair(cell.foreground, cell.background);
      Emit(cp866::GlyphOf(cell.code));
    }
    ShowCurrentColours();
  }
  over = Over::kNone;
}

bool IsOverLastRowShown() { return over != Over::kNone; }

void SendChanges() {
  if (!IsByDifference()) return;
  SendChangedRows();
  MoveTerminalCursor(model.column, model.row - shown.top);
}

void Repaint() {
  ClearWindow(shown.windowRows);
  FillShown(Cell{});
  SendChanges();
}

void Emit(std::string_view bytes) { output.append(bytes); }
void EmitNumber(int value) { output.append(std::to_string(value)); }

void EmitCodes(std::string_view codes) {
  for (char code : codes) Emit(cp866::GlyphOf(static_cast<std::uint8_t>(code)));
}

void RingBell() {
  if (shown.following != Following::kNot) Emit("\a");
}

std::size_t PendingOutput() { return output.size(); }

int Flush() {
  SendChanges();
  if (output.empty()) return 0;
  int code = port.writeAll(output);
  output.clear();
  return code;
}

std::string_view WaitingOutput() { return output; }

void TakeSent(std::size_t count) { output.erase(0, count); }

void CutAtLineEnd() {
  std::size_t end = output.find('\n');
  if (end != std::string::npos) output.resize(end + 1);
}

}  // namespace screen
