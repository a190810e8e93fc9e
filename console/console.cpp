#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>

#include "console/cp866.h"
#include "console/keys.h"
#include "console/terminal.h"

namespace console {

namespace {

// How long the rest of an escape sequence may take before a lone Esc counts.
constexpr int kEscapeWaitMs = 50;
// Output waits for the next key read, unless it grows past this.
constexpr std::size_t kOutputLimit = 64 * 1024;
constexpr std::size_t kLineLimit = 126;

constexpr std::uint8_t kCtrlA = 1, kCtrlBreak = 3, kCtrlD = 4, kCtrlF = 6, kBackspace = 8,
                       kEnter = 13, kCtrlS = 19, kEsc = 27, kDelete = 127;

// The palette's colours in the order of the terminal's SGR numbers.
constexpr int kSgrOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Screen {
  int columns = 80;
  int rows = 25;
  int column = 1;
  int row = 1;
  int foreground = 7;
  int background = 0;
  int shownForeground = -1;  // what the terminal was last told; -1 unknown
  int shownBackground = -1;
};

struct Input {
  std::array<std::uint8_t, 64> bytes{};
  std::size_t count = 0;
  bool lastWasCarriageReturn = false;
  int pendingScanCode = -1;
};

struct Line {
  std::array<char, kLineLimit> text{};
  std::size_t length = 0;
};

Screen screen;
Input input;
Line previousLine;
std::string output;

int FlushOutput() {
  if (output.empty()) return 0;
  int code = terminal::WriteAll(output);
  output.clear();
  return code;
}

void Flush(Place where) { runtime::ReportFailure(FlushOutput(), where); }

void Emit(std::string_view bytes) {
  output.append(bytes);
  if (output.size() > kOutputLimit) Flush(Place::current());
}

void EmitNumber(int value) { output.append(std::to_string(value)); }

void ShowColours() {
  if (screen.foreground == screen.shownForeground && screen.background == screen.shownBackground) {
    return;
  }
  int foreground = kSgrOrder[screen.foreground & 7] + (screen.foreground < 8 ? 30 : 90);
  Emit("\x1b[0;");
  EmitNumber(foreground);
  Emit(";");
  EmitNumber(40 + kSgrOrder[screen.background]);
  Emit("m");
  screen.shownForeground = screen.foreground;
  screen.shownBackground = screen.background;
}

// Column 1 of the next row; the terminal scrolls in the current colours.
void AdvanceLine() {
  ShowColours();
  Emit("\r\n");
  screen.column = 1;
  if (screen.row < screen.rows) ++screen.row;
}

void PutCell(std::uint8_t code) {
  ShowColours();
  Emit(cp866::GlyphOf(code));
  if (++screen.column > screen.columns) AdvanceLine();
}

void StepBack() {
  if (screen.column > 1) {
    Emit("\b");
    --screen.column;
    return;
  }
  Emit("\x1b[A\x1b[");
  EmitNumber(screen.columns);
  Emit("G");
  if (screen.row > 1) --screen.row;
  screen.column = screen.columns;
}

int FinishConsole() {
  int code = FlushOutput();
  terminal::RestoreTerminal();
  return code;
}

[[noreturn]] void Break() {
  WriteText("^C");
  EndLine();
  runtime::EndProgram(255);
}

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
      byte = kEnter;
    } else {
      input.lastWasCarriageReturn = byte == '\r';
    }
    input.bytes[kept++] = byte;
  }
  input.count = kept;
}

std::span<const std::uint8_t> Pending() { return {input.bytes.data(), input.count}; }

// The next decoded key; false when the console cannot be read and the
// failure test is suspended.
bool NextKey(keys::Decoded& key, Place where) {
  for (;;) {
    if (terminal::TakeBreakRequest()) Break();
    if (terminal::TakeResumed()) screen.shownForeground = screen.shownBackground = -1;
    keys::Decoded decoded = keys::DecodeKey(Pending());
    if (decoded.status == keys::Status::kNeedMore && input.count == input.bytes.size()) {
      decoded = keys::SettleIncomplete(Pending());
    }
    if (decoded.status != keys::Status::kNeedMore) {
      Consume(decoded.length);
      if (decoded.status == keys::Status::kInvalid) continue;
      key = decoded;
      return true;
    }
    Flush(where);
    std::size_t got = 0;
    int error = 0;
    int timeout = input.count == 0 ? -1 : kEscapeWaitMs;
    terminal::ReadStatus status = terminal::ReadSome(
        input.bytes.data() + input.count, input.bytes.size() - input.count, timeout, got, error);
    switch (status) {
      case terminal::ReadStatus::kData:
        TakeBytes(got);
        break;
      case terminal::ReadStatus::kInterrupted:
        break;
      case terminal::ReadStatus::kTimeout:
      case terminal::ReadStatus::kEnd:
        if (input.count > 0) {
          decoded = keys::SettleIncomplete(Pending());
          Consume(decoded.length);
          if (decoded.status == keys::Status::kKey) {
            key = decoded;
            return true;
          }
        } else if (status == terminal::ReadStatus::kEnd) {
          runtime::ReportFailure(runtime::kShortRead, where);
          return false;
        }
        break;
      case terminal::ReadStatus::kError:
        runtime::ReportFailure(error, where);
        return false;
    }
  }
}

void EraseLast(Line& line) {
  if (line.length == 0) return;
  --line.length;
  StepBack();
  ShowColours();
  Emit("\x1b[X");
}

void AppendTyped(Line& line, std::uint8_t code) {
  if (line.length == kLineLimit) return;
  line.text[line.length++] = static_cast<char>(code);
  PutCell(code);
}

void RecallPrevious(Line& line, std::size_t count) {
  while (count-- > 0 && line.length < previousLine.length) {
    AppendTyped(line, static_cast<std::uint8_t>(previousLine.text[line.length]));
  }
}

void ApplyEditKey(Line& line, std::uint8_t code) {
  switch (code) {
    case kCtrlBreak: Break();
    case kBackspace:
    case kDelete:
    case kCtrlS: EraseLast(line); break;
    case kEsc:
    case kCtrlA:
      while (line.length > 0) EraseLast(line);
      break;
    case kCtrlD: RecallPrevious(line, 1); break;
    case kCtrlF: RecallPrevious(line, kLineLimit); break;
    default:
      if (code >= 32) AppendTyped(line, code);  // other control codes do nothing
      break;
  }
}

}  // namespace

void StartConsole() {
  terminal::StartTerminal(STDIN_FILENO, STDOUT_FILENO);
  std::atexit([] { FlushOutput(); });  // leaving main: before the terminal is restored
  terminal::ReadWindowSize(screen.columns, screen.rows);
  output.reserve(kOutputLimit + 256);
  runtime::SetExitHook(FinishConsole);
}

void ClearScreen() {
  terminal::ReadWindowSize(screen.columns, screen.rows);
  ShowColours();
  Emit("\x1b[H\x1b[2J");
  screen.column = 1;
  screen.row = 1;
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > screen.columns || row < 1 || row > screen.rows) return;
  Emit("\x1b[");
  EmitNumber(row);
  Emit(";");
  EmitNumber(column);
  Emit("H");
  screen.column = column;
  screen.row = row;
}

void SetForeground(int color) { screen.foreground = color & 15; }
void SetBackground(int color) { screen.background = color & 7; }

void WriteText(std::string_view text, int width) {
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) PutCell(' ');
  for (char code : text) PutCell(static_cast<std::uint8_t>(code));
}

void WriteChar(char code, int width) { WriteText({&code, 1}, width); }

void WriteNumber(long value, int width) { WriteText(runtime::IntToText(value, width)); }

void EndLine() { AdvanceLine(); }

std::uint8_t GetKey(Place where) {
  if (input.pendingScanCode >= 0) {
    auto scan = static_cast<std::uint8_t>(input.pendingScanCode);
    input.pendingScanCode = -1;
    return scan;
  }
  keys::Decoded key{};
  if (!NextKey(key, where)) return 0;
  if (key.extended) {
    input.pendingScanCode = key.code;
    return 0;
  }
  if (key.code == kCtrlBreak) Break();
  return key.code;
}

void ReadLine(runtime::ShortText& target, Place where) {
  input.pendingScanCode = -1;  // the second half of a key already passed over
  Line line;
  keys::Decoded key{};
  while (NextKey(key, where)) {
    if (key.extended) continue;
    if (key.code == kEnter) {
      EndLine();
      break;
    }
    ApplyEditKey(line, key.code);
  }
  previousLine = line;
  target = runtime::MakeShortText({line.text.data(), line.length});
}

int CursorColumn() { return screen.column; }
int CursorRow() { return screen.row; }

}  // namespace console
