/*
 * Draws a single line of progress on standard error from one step kept in `Current`, under the
 * mode kept in `Shown`. Begin starts the step if a line is wanted at all, Advance stores the
 * counts and now and then draws, and End erases the line. The mode is read only in Begin, so
 * SetMode has to come before the step it is meant for.
 */
#include "readercard-tool/progress.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "base/io.h"
#include "console/runtime.h"

namespace progress {

namespace {

constexpr double kQuietSeconds = 1.0;    // work shorter than this shows nothing
constexpr double kRedrawSeconds = 0.25;  // at most four lines a second
// The clock is read at every 64th Advance, so a step of fewer calls shows nothing, however long it
// takes.
constexpr std::int64_t kCallsPerLook = 64;

Mode Shown = Mode::kOnTerminal;

struct Step {
  bool isActive = false;
  bool isDrawn = false;
  std::string what, unit;
  // -1 stands for not known, here and in bytesDone.
  std::int64_t total = -1, bytesTotal = -1;
  std::int64_t done = 0, bytesDone = -1;
  std::int64_t callsSinceLook = 0;
  double start = 0, lastDrawn = 0;
};

Step Current;

// The monotonic clock, so setting the system's time cannot make the elapsed time jump.
double Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool IsWanted() {
  if (Shown == Mode::kAlways) return true;
  return Shown == Mode::kOnTerminal && ::isatty(STDERR_FILENO) == 1;
}

// Rounded to whole seconds: 59.6 gives "1:00", 3725 gives "1:02:05".
std::string Duration(double seconds) {
  auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// The share of the work done, from the count or the bytes; -1 when not known.
double ShareDone(const Step& step) {
  // A total of 0 is passed over, as it would divide by zero.
  if (step.total > 0) return static_cast<double>(step.done) / static_cast<double>(step.total);
  if (step.bytesTotal > 0 && step.bytesDone >= 0) {
    return static_cast<double>(step.bytesDone) / static_cast<double>(step.bytesTotal);
  }
  return -1;
}

// With 500 of 2000 done in 10 seconds the share is 0.25: 25%, 50 a second, and 10 * 0.75 / 0.25 =
// 30 seconds left.
std::string LineOf(const Step& step, double now) {
  std::string line = step.what + ": " + step.unit + " " + std::to_string(step.done);
  if (step.total >= 0) line += " из " + std::to_string(step.total);
  double elapsed = now - step.start;
  double share = ShareDone(step);
  if (share >= 0) line += " (" + std::to_string(static_cast<int>(share * 100)) + "%)";
  if (elapsed > 0) {
    line += ", " +
            std::to_string(static_cast<long long>(static_cast<double>(step.done) / elapsed)) +
            " в секунду";
  }
  if (share > 0 && share < 1) line += ", осталось " + Duration(elapsed * (1 - share) / share);
  return line;
}

void Write(const std::string& bytes) {
  io::WriteAll(STDERR_FILENO, bytes);  // a line lost to a failed write costs nothing
}

void Draw(double now) {
  // At the line's start, the rest of the old line erased after it.
  std::string bytes = "\r";
  bytes += LineOf(Current, now);
  bytes += "\x1b[K";
  Write(bytes);
  Current.isDrawn = true;
  Current.lastDrawn = now;
}

}  // namespace

void SetMode(Mode mode) { Shown = mode; }

void Begin(std::string_view what, std::string_view unit, std::int64_t total,
           std::int64_t bytesTotal) {
  // Erases the line of a step that was not ended, before its state is overwritten.
  End();
  if (!IsWanted()) return;
  Current = Step{};
  Current.isActive = true;
  Current.what = what;
  Current.unit = unit;
  Current.total = total;
  Current.bytesTotal = bytesTotal;
  Current.start = Now();
}

void Advance(std::int64_t done, std::int64_t bytesDone) {
  if (!Current.isActive) return;
  Current.done = done;
  Current.bytesDone = bytesDone;
  if (++Current.callsSinceLook < kCallsPerLook) return;
  Current.callsSinceLook = 0;
  double now = Now();
  if (now - Current.start < kQuietSeconds) return;
  if (Current.isDrawn && now - Current.lastDrawn < kRedrawSeconds) return;
  Draw(now);
}

void MakeRoom() {
  if (!Current.isDrawn) return;
  Write("\r\x1b[K");
  // The step stays active, and the next look at the clock draws without waiting out
  // kRedrawSeconds.
  Current.isDrawn = false;
}

void End() {
  MakeRoom();
  Current.isActive = false;
}

}  // namespace progress
