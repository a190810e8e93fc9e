// How far long work has come, on a terminal: one line on standard error
// that rewrites itself (what is done, how many of how many, a rate, the
// time left) and is gone at the end. Shown only when standard error is a
// terminal and the work has lasted a second, unless forced on or off;
// never in a pipe, a file or a log.
#pragma once

#include <cstdint>
#include <string_view>

namespace progress {

enum class Mode { kOnTerminal, kAlways, kNever };

void SetMode(Mode mode);

// A step of the work begins: `what` names it, `unit` the things counted
// (in the genitive plural: "записей", "строк"), `total` is how many there
// will be, or -1 when not known; `bytesTotal` the input's size when the
// count is not known but the bytes are, else -1.
void Begin(std::string_view what, std::string_view unit, std::int64_t total,
           std::int64_t bytesTotal = -1);
// `done` things (and `bytesDone` bytes) so far. Cheap enough to call for
// every record: the clock is read once in a while and the line is drawn
// at most a few times a second.
void Advance(std::int64_t done, std::int64_t bytesDone = -1);
// The step is over: the line is erased.
void End();
// The line erased for a message; the next Advance draws it again.
void MakeRoom();

}  // namespace progress
