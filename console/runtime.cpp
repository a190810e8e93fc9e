/*
 * Converts short texts and numbers, reads the date, draws random numbers and ends the process.
 * FatalStop, EndProgram and FinishAtExit all go through Finish, which runs the leave hook, then
 * the exit hook, and only then writes a failure's report, so that it lands on a restored terminal.
 * The hooks, the program name and the random generator are unlocked globals; a hook counts only if
 * it is set before a way out is taken.
 */
#include "console/runtime.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace runtime {

namespace {

ExitHook exitHook = nullptr;
// The fixed seed gives the same sequence in each run until SeedRandom is called.
std::mt19937 randomSource{12345u};

bool IsBlank(char c) { return c == ' '; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Source files by number, so that a reported place names a file and a line.
struct SourceNumber {
  std::string_view suffix;
  unsigned number;
};
// From cmake/SourceNumbers.cmake, which every source of the programs is in.
constexpr SourceNumber kSourceNumbers[] = {
#include "project/source_numbers.inc"
};

// The first entry that matches wins, so a suffix that is the tail of another must stand after it.
// An unlisted file gets 0 and is reported as 0000.
unsigned SourceNumberOf(std::string_view fileName) {
  for (const SourceNumber& entry : kSourceNumbers) {
    if (fileName.ends_with(entry.suffix)) return entry.number;
  }
  return 0;
}

}  // namespace

ShortText MakeShortText(std::string_view text) {
  ShortText result;
  AppendText(result, text);
  return result;
}

void AppendText(ShortText& target, std::string_view text) {
  // Cannot wrap below zero, since a length byte is at most 255. With 250 bytes held and 10
  // offered, room is 5 and the last 5 are dropped.
  std::size_t room = kShortTextLimit - target.length;
  std::size_t taken = std::min(room, text.size());
  std::copy_n(text.data(), taken, target.bytes.data() + target.length);
  target.length = static_cast<std::uint8_t>(target.length + taken);
}

std::string_view TextOf(const ShortText& text) { return {text.bytes.data(), text.length}; }

bool AreTextsEqual(std::string_view a, std::string_view b) { return a == b; }

std::int16_t TextToInt(std::string_view text, int& errorPosition) {
  std::size_t i = 0;
  auto fail = [&](std::size_t index) -> std::int16_t {
    errorPosition = static_cast<int>(index) + 1;
    return 0;
  };
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Nothing after the blanks, sign or "$": the position is one past the end, so "" gives 1 and "-"
  // gives 2.
  if (i == text.size()) return fail(i);
  // The magnitude may reach 32768 only for a negative number.
  long limit = negative ? 32768 : 32767;
  long magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = base == 16 ? HexDigitValue(text[i])
                           : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return fail(i);
    magnitude = magnitude * base + digit;
    // Tested after each digit, so the magnitude cannot overflow however long the text is. "32768"
    // fails at position 5 while "-32768" passes; "$FFFF" also fails at 5 rather than becoming -1.
    if (magnitude > limit) return fail(i);
  }
  errorPosition = 0;
  return static_cast<std::int16_t>(negative ? -magnitude : magnitude);
}

std::string IntToText(long value, int width) {
  std::string digits = std::to_string(value);
  // The sign of width is tested before the cast, which would turn a negative one into a huge
  // field. A longer number is never cut.
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

CalendarDate Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<std::uint16_t>(local.tm_year + 1900),
          static_cast<std::uint16_t>(local.tm_mon + 1), static_cast<std::uint16_t>(local.tm_mday)};
}

void SeedRandom() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds make runs begun within the same second differ.
  std::seed_seq seed{static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_nsec)};
  randomSource.seed(seed);
}

int RandomBelow(int n) {
  // uniform_int_distribution rejects the uneven tail, so there is no modulo bias.
  std::uniform_int_distribution<int> spread(0, n - 1);
  return spread(randomSource);
}

void ReportFailure(int code, Place where, std::string_view file) {
  if (code != 0) FatalStop(code, where, file);
}

std::string PlaceText(Place where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", SourceNumberOf(where.file) & 0xFFFFu,
                static_cast<unsigned>(where.line) & 0xFFFFu);
  return text;
}

namespace {

LeaveHook volatile leaveHook = nullptr;
// Only the pointer is kept, so the name must stay alive until the process ends.
const char* programName = "";

int RunExitHook() {
  // Cleared before the call, so a fatal stop raised inside the hook does not enter it again.
  ExitHook hook = exitHook;
  exitHook = nullptr;  // the console is finished once, whichever way out
  return hook != nullptr ? hook() : 0;
}

void WriteReport(int code, Place where) {
  char report[64];
  // At most 41 characters even for the longest int, so the returned length always fits the buffer.
  int length = std::snprintf(report, sizeof report, "Runtime error %03d at %s.\r\n", code,
                             PlaceText(where).c_str());
  WriteAll(STDOUT_FILENO, {report, static_cast<std::size_t>(length)});
}

// What a person can act on: which file, and what went wrong with it.
void WriteCause(int code, std::string_view file) {
  std::string line = std::string(programName) + ": ";
  line.append(file);
  line += ": " + io::CauseOf(code) + "\n";
  WriteAll(STDERR_FILENO, line);
}

// The one way out: the console finished, and the report of a failure,
// be it the stop's own or a failed push of the last output. Answers the
// failure's code, or 0.
int Finish(int failure, Place where, std::string_view file = {}) {
  RunLeaveHook();
  int pushFailure = RunExitHook();
  // An earlier failure outranks a failed push, which would otherwise hide the cause of the stop.
  if (failure == 0) failure = pushFailure;
  if (failure != 0 && !file.empty()) WriteCause(failure, file);
  if (failure != 0) WriteReport(failure, where);
  return failure;
}

}  // namespace

void FatalStop(int code, Place where, std::string_view file) {
  Finish(code, where, file);
  // _Exit skips the atexit handlers, so FinishAtExit does not run after this.
  std::_Exit(code & 0xFF);
}

void SetExitHook(ExitHook hook) { exitHook = hook; }

void SetProgramName(const char* name) { programName = name; }

void SetLeaveHook(LeaveHook hook) { leaveHook = hook; }

void RunLeaveHook() {
  LeaveHook hook = leaveHook;
  if (hook != nullptr) hook();
}

void EndProgram(int status, Place where) {
  int failure = Finish(0, where);
  // A failed push replaces the status the caller asked for.
  std::_Exit(failure != 0 ? failure & 0xFF : status);
}

void FinishAtExit() {
  int failure = Finish(0, Place::current());
  // Returning instead leaves main's own exit status in force.
  if (failure != 0) std::_Exit(failure & 0xFF);
}

}  // namespace runtime
