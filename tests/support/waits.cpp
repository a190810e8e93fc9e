/*
 * Stretches time limits by a factor read from the environment once, on first use; later changes to
 * the variable have no effect.
 */
#include "support/waits.h"

#include <cstdlib>
#include <limits>

namespace support {

namespace {

constexpr double kDefaultScale = 4;

double ReadScale() {
  const char* given = std::getenv("TEST_TIME_SCALE");
  if (given == nullptr || *given == '\0') return kDefaultScale;
  char* end = nullptr;
  double scale = std::strtod(given, &end);
  // The whole string must be a positive number: 2x, 0 or -1 gives the default.
  return end != given && *end == '\0' && scale > 0 ? scale : kDefaultScale;
}

}  // namespace

double TimeScale() {
  static const double scale = ReadScale();
  return scale;
}

int ScaledMs(int ms) {
  double scaled = ms * TimeScale();
  // Keeps the cast within int: 2000000000 ms at scale 4 becomes 1073741823.
  constexpr double kMost = std::numeric_limits<int>::max() / 2;
  return scaled > kMost ? static_cast<int>(kMost) : static_cast<int>(scaled);
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(limit.count()) * TimeScale()));
}

}  // namespace support
