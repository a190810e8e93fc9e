// Drives the console for its own end-to-end tests. The scenario is named by
// the first argument; each draws something, then waits for a key (or reads
// keys and lines and shows what it got) and ends normally.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "console/console.h"
#include "console/runtime.h"
#include "files/files.h"

namespace {

constexpr int kUnknownScenario = 2;

void WaitForKey() { console::GetKey(); }

// Every key code read, separated by blanks; a numbered new row after Enter.
void ShowKeys() {
  console::SetForeground(14);
  console::SetBackground(1);
  console::WriteText("keys");
  console::SetForeground(7);
  console::SetBackground(0);
  console::EndLine();
  int line = 1;
  console::WriteNumber(line);
  console::WriteText(": ");
  for (;;) {
    std::uint8_t code = console::GetKey();
    console::WriteNumber(code);
    console::WriteChar(' ');
    if (code == 13) {
      console::EndLine();
      console::WriteNumber(++line);
      console::WriteText(": ");
    }
  }
}

// Lines echoed in yellow on blue after a prompt, then shown in brackets,
// or as the decimal codes of their bytes.
void ShowLines(bool asCodes) {
  for (;;) {
    console::WriteText("> ");
    console::SetForeground(14);
    console::SetBackground(1);
    runtime::ShortText line;
    console::ReadLine(line);
    console::SetForeground(7);
    console::SetBackground(0);
    if (asCodes) {
      for (char byte : runtime::TextOf(line)) {
        console::WriteNumber(static_cast<std::uint8_t>(byte));
        console::WriteChar(' ');
      }
      console::WriteChar('#');
    } else {
      console::WriteText("[");
      console::WriteText(runtime::TextOf(line));
      console::WriteText("]");
    }
    console::EndLine();
  }
}

void DrawWrap() {
  console::ClearScreen();
  console::WriteText(std::string(80, 'x'));
  console::EndLine();
  console::WriteText("after");
  console::MoveCursor(78, 5);
  console::WriteText("abcde");
  WaitForKey();
}

// Three scrolls: two line ends on the last row, then a row written past its end.
void DrawScroll() {
  console::ClearScreen();
  for (int row = 1; row <= 24; ++row) {
    console::MoveCursor(1, row);
    console::WriteText("row ");
    console::WriteNumber(row);
  }
  console::SetForeground(14);
  console::SetBackground(1);
  console::MoveCursor(1, 25);
  console::WriteText("bottom");
  console::EndLine();
  console::SetBackground(5);
  console::EndLine();
  console::SetForeground(15);
  console::WriteText(std::string(80, '='));
  console::WriteText("end");
  WaitForKey();
}

// Text in colours, not cleared first.
void DrawPlain() {
  console::SetForeground(14);
  console::SetBackground(1);
  console::WriteText("plain");
  WaitForKey();
}

// Text before any colour is set, then with a foreground only.
void DrawNative() {
  console::WriteText("native");
  console::SetForeground(14);
  console::WriteText("set");
  WaitForKey();
}

void DrawMoves() {
  console::ClearScreen();
  console::MoveCursor(10, 5);
  console::WriteText("A");
  console::MoveCursor(0, 5);
  console::MoveCursor(81, 5);
  console::MoveCursor(10, 0);
  console::MoveCursor(10, 26);
  console::MoveCursor(-3, -3);
  console::WriteText("B");
  console::MoveCursor(80, 24);
  console::WriteText("C");
  console::WriteText("D");
  console::MoveCursor(80, 25);
  WaitForKey();
}

void DrawColours() {
  console::SetBackground(3);
  console::ClearScreen();
  console::SetBackground(0);
  for (int color = 0; color < 16; ++color) {
    console::SetForeground(color);
    console::WriteChar(static_cast<char>('a' + color));
  }
  console::MoveCursor(1, 2);
  console::SetForeground(7);
  for (int color = 0; color < 16; ++color) {
    console::SetBackground(color);
    console::WriteChar(static_cast<char>('A' + color));
  }
  console::MoveCursor(1, 3);
  console::SetBackground(4);
  console::SetForeground(14);
  console::WriteChar('x');
  console::SetForeground(1);
  console::WriteChar('y');
  console::SetBackground(9);
  console::WriteChar('z');
  WaitForKey();
}

void DrawAllCodes() {
  console::ClearScreen();
  for (int code = 0; code < 256; ++code) console::WriteChar(static_cast<char>(code));
  WaitForKey();
}

// 85 characters, wrapped at column 80 at start and after a
// clearing, once per key.
void DrawAgainstWidth() {
  console::WriteText(std::string(85, 'w'));
  console::EndLine();
  console::WriteText("x");
  WaitForKey();
  console::ClearScreen();
  console::WriteText(std::string(85, 'v'));
  console::EndLine();
  console::WriteText("y");
  WaitForKey();
}

// 24 full rows of box drawing in changing colours, and a last short row.
void DrawScreenful() {
  console::ClearScreen();
  std::string row;
  for (int i = 0; i < 80; ++i) row += static_cast<char>(i % 2 == 0 ? 0xC4 : 0xB3);
  for (int line = 1; line <= 24; ++line) {
    console::MoveCursor(1, line);
    console::SetForeground(line % 16);
    console::WriteText(row);
  }
  console::MoveCursor(1, 25);
  console::WriteText("drawn");
  WaitForKey();
}

// A record read from a file holding only a fragment of one: a short read
// and the fatal stop.
void StopOnShortRead() {
  console::WriteText("before");
  console::EndLine();
  int fragment = files::OpenFile("short.dat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fragment < 0 || io::WriteAll(fragment, "frag") != 0) runtime::EndProgram(kUnknownScenario);
  ::close(fragment);
  files::RecordFile file;
  files::Error error = files::OpenRecordFile(file, "short.dat", 16);
  if (!error) {
    files::Outcome<files::Scan> measured = files::MeasureForScan(file);
    error = measured.error;
    if (!error) error = files::NextRecord(measured.value).error;
  }
  runtime::ReportFailure(error.code, runtime::Place::current());
  console::WriteText("not reached");
  WaitForKey();
}

// Standard output a pipe nobody reads: the first push of output fails.
void WriteToClosedPipe(bool waitForKey) {
  int ends[2];
  if (::pipe(ends) != 0) runtime::EndProgram(kUnknownScenario);
  ::close(ends[0]);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  console::StartConsole();
  console::WriteText("lost");
  if (waitForKey) WaitForKey();
  runtime::EndProgram(0);
}

// The console on descriptors of its own, the standard ones led elsewhere.
void RunOnOtherDescriptors() {
  int input = ::dup(STDIN_FILENO);
  int output = ::dup(STDOUT_FILENO);
  int null = ::open("/dev/null", O_RDWR);
  if (input < 0 || output < 0 || null < 0) runtime::EndProgram(kUnknownScenario);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  console::StartConsole(input, output);
  ShowKeys();
}

struct Scenario {
  std::string_view name;
  void (*run)();
};

constexpr Scenario kScenarios[] = {
    {"keys", ShowKeys},
    {"lines", [] { ShowLines(false); }},
    {"linecodes", [] { ShowLines(true); }},
    {"wrap", DrawWrap},
    {"scroll", DrawScroll},
    {"plain", DrawPlain},
    {"native", DrawNative},
    {"moves", DrawMoves},
    {"colours", DrawColours},
    {"allcodes", DrawAllCodes},
    {"width", DrawAgainstWidth},
    {"screenful", DrawScreenful},
    {"fatal", StopOnShortRead},
};

}  // namespace

int main(int argc, char** argv) {
  std::string_view name = argc > 1 ? argv[1] : "";
  if (name == "closedpipe-key" || name == "closedpipe-end")
    WriteToClosedPipe(name == "closedpipe-key");
  if (name == "descriptors") RunOnOtherDescriptors();
  console::StartConsole();
  if (name == "return") {
    // Leaving main instead of the normal end: pending output must still show.
    console::WriteText("returned");
    return 0;
  }
  for (const Scenario& scenario : kScenarios) {
    if (scenario.name == name) {
      scenario.run();
      runtime::EndProgram(0);
    }
  }
  runtime::EndProgram(kUnknownScenario);
}
