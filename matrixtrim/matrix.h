// matrixtrim's work on one matrix: random filling, and the trimming of every
// column whose sum is above the maximum by removing its largest elements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace matrix {

constexpr int kLargestSize = 20;

// 20 columns of 20 rows; Element addresses them by column j and row i from 1.
using Matrix = std::array<std::array<std::int16_t, kLargestSize>, kLargestSize>;

std::int16_t& Element(Matrix& matrix, int j, int i);
std::int16_t Element(const Matrix& matrix, int j, int i);

// One removed element: where it stood and what it was.
struct Removal {
  int column;
  int row;
  std::int16_t value;
  bool operator==(const Removal&) const = default;
};

std::int16_t ColumnSum(const Matrix& matrix, int j, int rowCount);

// Sets the largest element of column j (the topmost among equals) to 0,
// again and again while the sum counted down stays above the maximum.
void TrimColumn(std::int16_t maxColumnSum, std::int16_t sum, int j, int rowCount, Matrix& matrix,
                std::vector<Removal>& removals);

// Trims the columns from left to right; a column not above the maximum is
// left alone.
std::vector<Removal> TrimColumns(std::int16_t maxColumnSum, int rowLength, int columnLength,
                                 Matrix& matrix);

// The removals as printed, " А[j,i]=v " each, one after another, in code page 866.
std::string RemovalsText(const std::vector<Removal>& removals);

// A pass of the program: a new random matrix of rowLength columns and
// columnLength rows, the removals and the resulting matrix, on a cleared screen.
void BuildAndTrimMatrix(const std::int16_t& rowLength, const std::int16_t& columnLength,
                        const std::int16_t& maxColumnSum);

}  // namespace matrix
