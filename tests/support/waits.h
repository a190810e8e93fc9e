// How long a test may wait for what a program does. Every limit in the
// suite is written for an idle machine and multiplied by one scale, taken
// from the environment's TEST_TIME_SCALE (a positive number; 4 when unset,
// room for a loaded laptop, the sanitizers and 2 cores at once). A wait ends
// as soon as what it waits for has happened, so a large scale costs nothing
// while the tests pass; only a failure takes the whole limit.
#pragma once

#include <chrono>

namespace support {

double TimeScale();
int ScaledMs(int ms);
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

}  // namespace support
