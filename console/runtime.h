// Run-time services shared by both programs: short texts, number conversion,
// the calendar date, random numbers, error codes and the fatal stop.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"

namespace runtime {

// A text of 0 to 255 code-page-866 bytes. Its layout is the 256-byte slot
// used in record files: the length byte, then the bytes.
constexpr std::size_t kShortTextLimit = 255;

struct ShortText {
  std::uint8_t length = 0;
  std::array<char, kShortTextLimit> bytes{};
};
static_assert(sizeof(ShortText) == 256 && alignof(ShortText) == 1);

// Keeps the first 255 bytes; the unused tail of the slot becomes zero.
ShortText MakeShortText(std::string_view text);
// Appends what still fits under 255 bytes.
void AppendText(ShortText& target, std::string_view text);
// Never looks past the slot, whatever its length byte says.
std::string_view TextOf(const ShortText& text);
bool AreTextsEqual(std::string_view a, std::string_view b);

// Converts leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits. On success errorPosition is 0; otherwise it is the
// 1-based position of the offending character and the value is 0.
std::int16_t TextToInt(std::string_view text, int& errorPosition);
// Decimal, right-aligned with blanks in a field of at least `width`.
std::string IntToText(long value, int width);
// Substring counted from 1; out-of-range arguments give what is left.
// Inline: the field judges take one character at a time through it.
inline std::string_view SubText(std::string_view text, int start, int count) {
  if (start < 1) start = 1;
  if (count < 0) count = 0;
  std::size_t from = static_cast<std::size_t>(start - 1);
  if (from >= text.size()) return {};
  return text.substr(from, static_cast<std::size_t>(count));
}

struct CalendarDate {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t day;
};
// The local date from the system clock.
CalendarDate Today();

void SeedRandom();
// Evenly spread over 0 .. n-1, for n >= 1.
int RandomBelow(int n);

// Where a failing step stands in the source; reported by the fatal stop.
// Taken as a default argument, current() names the caller's line: the
// compiler builtins answer for the call site, as std::source_location
// would where the standard library has it.
struct Place {
  const char* file = "";
  int line = 0;
  static constexpr Place current(const char* fileName = __builtin_FILE(),
                                 int lineNumber = __builtin_LINE()) {
    return {fileName, lineNumber};
  }
};

// Error codes beyond the system's own errno values.
using io::kNotOpen;
using io::kShortRead;
using io::kShortWrite;

// The failure test of every file and console step: a failure, with the
// file it was on when there is one, is the fatal stop at once.
void ReportFailure(int code, Place where, std::string_view file = {});

// After the terminal is restored: for a step on a file, one line on
// standard error that names the program, the file and the cause in
// Russian ("readercard: Report.txt: нет доступа"); then
// "Runtime error NNN at XXXX:XXXX." on standard output. Ends the process
// with the code as its status.
[[noreturn]] void FatalStop(int code, Place where, std::string_view file = {});
// The name that begins the fatal stop's line on standard error.
void SetProgramName(const char* name);
// The "XXXX:XXXX" of a place: the source file's number and the line.
std::string PlaceText(Place where);

using io::WriteAll;

// Set by the console: pushes pending screen output, then undoes every
// terminal change. Answers the error code of a failed push, or 0.
using ExitHook = int (*)();
void SetExitHook(ExitHook hook);

// Set by the files module: puts an open report in its place at a way out
// in the middle of it. Async-signal-safe, so that the fatal-signal handler
// runs it too; every way out below runs it first.
using LeaveHook = void (*)();
void SetLeaveHook(LeaveHook hook);
void RunLeaveHook();

// The status of a program ended by Ctrl-C.
constexpr int kBreakStatus = 255;

// The ways out. Each one finishes the console through the exit hook, once;
// a push of output that fails there is itself reported as a fatal stop.
// The normal end:
[[noreturn]] void EndProgram(int status, Place where = Place::current());
// Leaving main, registered with atexit by the console; returns when all is well.
void FinishAtExit();

}  // namespace runtime
