#include "console/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "console/editor.h"
#include "console/input.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "console/view.h"

namespace console {

namespace {

// Output waits for the next key read, unless it grows past this.
constexpr std::size_t kOutputLimit = 64 * 1024;
// While writing, a look at the keys typed meanwhile costs a system call: it
// is taken at every push of output, and at line ends once this long has
// passed since the last look.
constexpr std::chrono::milliseconds kLookInterval{10};

bool breaking = false;                             // the way out after Ctrl-C has begun
std::string outsideWaitText;                       // shown while a wait for the outside lasts
std::chrono::steady_clock::time_point lastLook{};  // at the keys, while writing
int pendingScanCode = -1;
editor::Line previousLine;

[[noreturn]] void BreakOffOutput();

// Pushes what waits. While the terminal takes it slowly (a slow link), the
// keys typed meanwhile are read: a Ctrl-C among them, or a break from
// outside, ends the program at once instead of after the whole output.
int PushOutput() {
  screen::SendChanges();
  for (;;) {
    std::size_t written = 0;
    int error = 0;
    terminal::WriteStatus status = terminal::WriteSome(screen::WaitingOutput(), written, error);
    screen::TakeSent(written);
    if (status == terminal::WriteStatus::kWritten) return 0;
    if (status == terminal::WriteStatus::kError) return error;
    if (breaking) BreakOffOutput();
    bool withInput = terminal::IsInteractive() && !input::HasEnded();
    terminal::Ready ready = terminal::WaitForRoom(withInput, error);
    if (ready == terminal::Ready::kError) return error;
    if (ready == terminal::Ready::kInput) {
      bool breakTyped = false;
      input::ReadInput(0, error, breakTyped);  // a failed read shows at the next wait for a key
      if (breakTyped || input::ScanPending().breakTyped) BreakOffOutput();
    }
    if (terminal::TakeBreakRequest()) BreakOffOutput();
  }
}

void Flush(Place where) { runtime::ReportFailure(PushOutput(), where); }

// ---------------------------------------------------------------------------
// The ways out

// Pushes what is pending, then undoes the terminal's modes; the screen
// stays, and the shell's prompt will start on a line of its own.
int FinishConsole() {
  screen::TakeDownOverLastRow();
  int code = PushOutput();
  bool isAtLineStart = view::IsScreenShown() && screen::Column() == 1;
  terminal::RestoreTerminal(terminal::IsInteractive() && !isAtLineStart);
  return code;
}

[[noreturn]] void Break() {
  breaking = true;
  screen::TakeDownOverLastRow();                       // the break shows where the program stood
  if (!view::IsScreenShown()) screen::Emit("^C\r\n");  // the notice stays; the break still shows
  screen::Put('^');
  screen::Put('C');
  screen::NewLine();
  runtime::EndProgram(runtime::kBreakStatus);
}

// A break while output still waits to go: what went out is ended at a whole
// line, the rest dropped, and "^C" and a line end written on the next row
// (erased of what it showed before). What the terminal already holds
// still arrives first; nothing else is waited for.
void BreakOffOutput() {
  breaking = true;
  screen::CutAtLineEnd();
  screen::StopFollowing();
  screen::Emit("\r^C\x1b[K\r\n");
  terminal::WriteAll(screen::WaitingOutput());
  screen::TakeSent(screen::WaitingOutput().size());
  terminal::RestoreTerminal(false);
  runtime::EndProgram(runtime::kBreakStatus);
}

// ---------------------------------------------------------------------------
// Console steps while writing, and the waits for a key

// What signal handlers recorded: a break, a stop, a continue, a resize.
void AttendSignals() {
  if (terminal::TakeBreakRequest()) Break();
  if (terminal::TakeStopRequest()) {
    PushOutput();  // what was drawn shows before the stop
    terminal::StopProcess();
  }
  bool resumed = terminal::TakeResumed();
  if (resumed) terminal::ResumeRawMode();
  if (terminal::TakeResized() || resumed) view::RefreshView();
}

void ReadInputOrBreak(int timeoutMs, terminal::ReadStatus& status, int& error) {
  bool breakTyped = false;
  status = input::ReadInput(timeoutMs, error, breakTyped);
  if (breakTyped) Break();
}

// A console step while writing: a look at keys typed meanwhile (a Ctrl-C
// among them ends the program here) and at the signals.
void AttendConsole() {
  if (breaking) return;
  lastLook = std::chrono::steady_clock::now();
  if (terminal::IsInteractive() && !input::HasEnded()) {
    int error = 0;
    terminal::ReadStatus status;
    ReadInputOrBreak(0, status, error);
    input::KeysScan ahead = input::ScanPending();
    input::EndStalledPaste(ahead.inPaste);
    if (ahead.breakTyped) Break();
  } else {
    terminal::AdmitSignals();
  }
  AttendSignals();
}

// A line end is a console step; the look is taken when it is due.
void AttendLineEnd() {
  if (std::chrono::steady_clock::now() - lastLook >= kLookInterval) AttendConsole();
}

// Output is pushed once it grows too large, which is a console step too.
void AttendOutputSize() {
  if (screen::PendingOutput() <= kOutputLimit) return;
  Flush(Place::current());
  AttendConsole();
}

// While the notice shows, keys are held; only a Ctrl-C among them counts.
// Answers the code of a failed read, or 0.
int HoldKeys(Place where) {
  input::KeysScan ahead = input::ScanPending();
  if (ahead.breakTyped) Break();
  bool inPaste = ahead.inPaste;
  Flush(where);
  int error = 0;
  terminal::ReadStatus status;
  ReadInputOrBreak(input::WaitLimitMs(false, inPaste), status, error);
  if (status == terminal::ReadStatus::kTimeout) input::EndStalledPaste(inPaste);
  return status == terminal::ReadStatus::kError ? error : 0;
}

// The next key event (0), or the code of the failure that leaves none: the
// end of input, a failed read.
int NextKey(input::KeyEvent& event, Place where) {
  // Every screen a key answers goes out, even when the key was typed ahead.
  screen::SendChanges();
  for (;;) {
    AttendSignals();
    if (view::IsNoticeShown()) {
      int failure = HoldKeys(where);
      if (failure != 0) return failure;
      continue;
    }
    input::Taken taken = input::TakeEvent(event);
    if (taken == input::Taken::kEvent) return 0;
    if (taken == input::Taken::kEnded) return runtime::kShortRead;
    Flush(where);
    bool escapePending = input::IsEscapeWaiting();
    int error = 0;
    terminal::ReadStatus status;
    ReadInputOrBreak(input::WaitLimitMs(escapePending, input::IsInPaste()), status, error);
    if (status == terminal::ReadStatus::kTimeout && escapePending) {
      if (input::SettleEscape(event)) return 0;
    } else if (status == terminal::ReadStatus::kTimeout) {
      input::EndStalledPaste(input::ScanPending().inPaste);
    } else if (status == terminal::ReadStatus::kError) {
      return error;
    }
  }
}

// Draws what an editing step changed at the end of the line.
void DrawEdit(const editor::EditStep& step) {
  for (std::size_t i = 0; i < step.erased; ++i) screen::EraseBack();
  const editor::Line& line = step.state.line;
  for (std::size_t i = line.length - step.appended; i < line.length; ++i) {
    screen::Put(static_cast<std::uint8_t>(line.text[i]));
  }
  AttendOutputSize();
}

}  // namespace

void StartConsole(int inputDescriptor, int outputDescriptor) {
  terminal::StartTerminal(inputDescriptor, outputDescriptor);
  std::atexit(runtime::FinishAtExit);  // leaving main: the same way out as every end
  runtime::SetExitHook(FinishConsole);
  view::StartView();
}

void ClearScreen() { screen::Clear(); }
void MoveCursor(int column, int row) { screen::MoveTo(column, row); }
void SetForeground(int color) { screen::SetForeground(color); }
void SetBackground(int color) { screen::SetBackground(color); }

void WriteText(std::string_view text, int width) {
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) screen::Put(' ');
  screen::PutText(text);
  AttendOutputSize();
}

void WriteChar(char code, int width) { WriteText({&code, 1}, width); }

void WriteNumber(long value, int width) { WriteText(runtime::IntToText(value, width)); }

void EndLine() {
  screen::NewLine();
  AttendOutputSize();
  AttendLineEnd();
}

void WriteLine(std::string_view text) {
  WriteText(text);
  EndLine();
}

std::uint8_t GetKey(Place where) {
  std::uint8_t key = 0;
  runtime::ReportFailure(TakeKey(key, where), where);
  return key;
}

int TakeKey(std::uint8_t& code, Place where) {
  code = 0;
  if (pendingScanCode >= 0) {
    code = static_cast<std::uint8_t>(pendingScanCode);
    pendingScanCode = -1;
    return 0;
  }
  input::KeyEvent event;
  int failure;
  while ((failure = NextKey(event, where)) == 0) {
    const editor::Keystroke& key = event.stroke;
    // A paste never runs an item or answers a question.
    if (event.kind == input::Kind::kPasteEnd || key.pasted) continue;
    if (event.kind == input::Kind::kUnmapped) {
      screen::RingBell();
      continue;
    }
    if (key.extended) {
      pendingScanCode = key.code;
      return 0;
    }
    if (input::IsBreak(key)) Break();
    code = key.code;
    return 0;
  }
  return failure;
}

// The wait's line in white on red, so that it is not taken for the
// program's own text.
constexpr int kOutsideWaitForeground = 15;
constexpr int kOutsideWaitBackground = 4;

void BeginOutsideWait(std::string_view text) {
  outsideWaitText = text;
  screen::ShowOverLastRow(outsideWaitText, kOutsideWaitForeground, kOutsideWaitBackground);
  Flush(Place::current());
}

void AttendOutsideWait() {
  AttendConsole();
  // A drawing of the whole window (a resize, a continue) took it down.
  if (!screen::IsOverLastRowShown()) {
    screen::ShowOverLastRow(outsideWaitText, kOutsideWaitForeground, kOutsideWaitBackground);
  }
  Flush(Place::current());
}

void EndOutsideWait() {
  screen::TakeDownOverLastRow();
  Flush(Place::current());
}

void ReadLine(runtime::ShortText& target, Place where) {
  runtime::ReportFailure(TakeLine(target, where), where);
}

int TakeLine(runtime::ShortText& target, Place where) {
  pendingScanCode = -1;  // the second half of a key already passed over
  editor::EditorState state;
  state.previous = previousLine;
  input::KeyEvent event;
  int failure = 0;
  while (!state.finished && (failure = NextKey(event, where)) == 0) {
    if (event.kind == input::Kind::kPasteEnd) {
      state = editor::EndPaste(state);
      continue;
    }
    if (event.kind == input::Kind::kUnmapped) {
      screen::RingBell();
      continue;
    }
    if (input::IsBreak(event.stroke)) Break();
    editor::EditStep step = editor::ApplyKey(state, event.stroke);
    state = step.state;
    DrawEdit(step);
  }
  if (state.finished) EndLine();
  previousLine = state.line;
  target = runtime::MakeShortText(editor::TextOf(state.line));
  return failure;
}

namespace {

termios KeysBeforeBreaking{};
bool IsKeysBreaking = false;

}  // namespace

void LetKeysBreak() {
  if (!terminal::IsInteractive() || ::tcgetattr(STDIN_FILENO, &KeysBeforeBreaking) != 0) return;
  termios withBreaks = KeysBeforeBreaking;
  withBreaks.c_lflag |= ISIG;
  IsKeysBreaking = ::tcsetattr(STDIN_FILENO, TCSANOW, &withBreaks) == 0;
}

bool IsBreakAfterPause(long nanoseconds) {
  sigset_t waiting;
  ::sigprocmask(SIG_BLOCK, nullptr, &waiting);
  sigdelset(&waiting, SIGINT);
  timespec pause{0, nanoseconds};
  ::ppoll(nullptr, 0, &pause, &waiting);
  if (!terminal::TakeBreakRequest()) return false;
  ::raise(SIGINT);  // blocked again: pending
  return true;
}

void StopKeysBreaking() {
  if (IsKeysBreaking) ::tcsetattr(STDIN_FILENO, TCSANOW, &KeysBeforeBreaking);
  IsKeysBreaking = false;
}

}  // namespace console
