// Column trimming over arbitrary matrices and maxima, against the rule
// written out here: while a column's sum is above the maximum, its largest
// element, the topmost among equals, becomes 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "matrixtrim/matrix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  int columns = data[0] % matrix::kLargestSize + 1;
  int rows = data[1] % matrix::kLargestSize + 1;
  auto maximum = static_cast<std::int16_t>((data[2] | data[3] << 8) % 2100);
  matrix::Matrix drawn{};
  std::vector<std::vector<int>> model(static_cast<std::size_t>(columns + 1),
                                      std::vector<int>(static_cast<std::size_t>(rows + 1), 0));
  std::size_t next = 4;
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= columns; ++j) {
      int value = next < size ? data[next++] % 99 : 0;
      matrix::Element(drawn, j, i) = static_cast<std::int16_t>(value);
      model[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = value;
    }
  }
  std::vector<matrix::Removal> expected;
  for (int j = 1; j <= columns; ++j) {
    std::vector<int>& column = model[static_cast<std::size_t>(j)];
    int sum = 0;
    for (int i = 1; i <= rows; ++i) sum += column[static_cast<std::size_t>(i)];
    while (sum > maximum) {
      int top = 1;
      for (int i = 2; i <= rows; ++i) {
        if (column[static_cast<std::size_t>(i)] > column[static_cast<std::size_t>(top)]) top = i;
      }
      int value = column[static_cast<std::size_t>(top)];
      if (value == 0) std::abort();  // a sum above a maximum of 0 or more has a positive element
      expected.push_back({j, top, static_cast<std::int16_t>(value)});
      column[static_cast<std::size_t>(top)] = 0;
      sum -= value;
    }
  }
  matrix::Matrix trimmed = drawn;
  std::vector<matrix::Removal> removals = matrix::TrimColumns(maximum, columns, rows, trimmed);
  if (removals != expected) std::abort();
  for (int j = 1; j <= columns; ++j) {
    for (int i = 1; i <= rows; ++i) {
      if (matrix::Element(trimmed, j, i) !=
          model[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)]) {
        std::abort();
      }
    }
  }
  return 0;
}
