/*
 * Fills a matrix with random numbers, zeroes the largest elements of each column whose sum exceeds
 * a limit, and prints the matrix before, the removals and the matrix after. BuildAndTrimMatrix
 * drives a pass over one local matrix: it is printed while being filled, then TrimColumns changes
 * it in place and returns the removals, which RemovalsText joins into a single text. The second
 * print therefore shows 0 wherever an element was removed.
 */
#include "matrixtrim/matrix.h"

#include <cstddef>

#include "console/console.h"
#include "console/cp866.h"
#include "console/runtime.h"

namespace matrix {

namespace {

constexpr int kDrawnBound = 99;  // elements are drawn from 0 to 98
// Elements have at most two digits, so a width of 3 keeps a blank between neighbours.
constexpr int kFieldWidth = 3;

constexpr auto kFirstHeading = cp866::Encode("                      Первоначальная Матрица:");
constexpr auto kRemovalHeading =
    cp866::Encode("                 Удаляем следующие элементы матрицы: ");
constexpr auto kResultHeading = cp866::Encode("                   Врезультате получили матрицу:");
constexpr auto kRemovalOpening = cp866::Encode(" А[");

// Takes numbers from 1 to kLargestSize; 0 would wrap to a huge index, as the result is unsigned.
std::size_t Index(int number) { return static_cast<std::size_t>(number - 1); }

// The topmost row holding the largest element; an element counts only when
// strictly greater than the largest so far. A column above a maximum of 0 or
// more always holds an element above 0, so a row is always found.
int RowOfLargest(const Matrix& matrix, int j, int rowCount) {
  std::int16_t largest = 0;
  int row = 0;
  for (int i = 1; i <= rowCount; ++i) {
    if (Element(matrix, j, i) > largest) {
      largest = Element(matrix, j, i);
      row = i;
    }
  }
  return row;
}

void WriteHeading(std::string_view heading) {
  console::WriteText(heading);
  console::EndLine();
  console::EndLine();
}

void FillAndWriteMatrix(Matrix& matrix, int rowLength, int columnLength) {
  for (int i = 1; i <= columnLength; ++i) {
    for (int j = 1; j <= rowLength; ++j) {
      Element(matrix, j, i) = static_cast<std::int16_t>(runtime::RandomBelow(kDrawnBound));
      console::WriteNumber(Element(matrix, j, i), kFieldWidth);
    }
    console::EndLine();
  }
}

void WriteMatrix(const Matrix& matrix, int rowLength, int columnLength) {
  for (int i = 1; i <= columnLength; ++i) {
    for (int j = 1; j <= rowLength; ++j) console::WriteNumber(Element(matrix, j, i), kFieldWidth);
    console::EndLine();
  }
}

}  // namespace

std::int16_t& Element(Matrix& matrix, int j, int i) { return matrix[Index(j)][Index(i)]; }
std::int16_t Element(const Matrix& matrix, int j, int i) { return matrix[Index(j)][Index(i)]; }

// At most 20 elements of at most 98 add up to 1960, well within 16 bits.
std::int16_t ColumnSum(const Matrix& matrix, int j, int rowCount) {
  std::int16_t sum = 0;
  for (int i = 1; i <= rowCount; ++i) sum = static_cast<std::int16_t>(sum + Element(matrix, j, i));
  return sum;
}

void TrimColumn(std::int16_t maxColumnSum, std::int16_t sum, int j, int rowCount, Matrix& matrix,
                std::vector<Removal>& removals) {
  // The first removal is made without a test, so the sum passed in must be the column's own and
  // already above the maximum. With elements 50, 98, 98 and a maximum of 100 the sum goes 246,
  // 148, 50, clearing rows 2 and 3.
  do {
    int row = RowOfLargest(matrix, j, rowCount);
    // This refers into the matrix, so the value must be subtracted and recorded before it is set
    // to 0.
    std::int16_t& largest = Element(matrix, j, row);
    sum = static_cast<std::int16_t>(sum - largest);
    removals.push_back({j, row, largest});
    largest = 0;
  } while (sum > maxColumnSum);
}

std::vector<Removal> TrimColumns(std::int16_t maxColumnSum, int rowLength, int columnLength,
                                 Matrix& matrix) {
  std::vector<Removal> removals;
  for (int j = 1; j <= rowLength; ++j) {
    std::int16_t sum = ColumnSum(matrix, j, columnLength);
    if (sum > maxColumnSum) TrimColumn(maxColumnSum, sum, j, columnLength, matrix, removals);
  }
  return removals;
}

std::string RemovalsText(const std::vector<Removal>& removals) {
  std::string text;
  for (const Removal& removal : removals) {
    text += kRemovalOpening;
    // Column comes before row: 98 taken from column 3, row 2 ends in "[3,2]=98 ".
    text += std::to_string(removal.column) + "," + std::to_string(removal.row) +
            "]=" + std::to_string(removal.value) + " ";
  }
  return text;
}

void BuildAndTrimMatrix(const std::int16_t& rowLength, const std::int16_t& columnLength,
                        const std::int16_t& maxColumnSum) {
  Matrix matrix{};
  console::ClearScreen();
  runtime::SeedRandom();  // every pass draws a new matrix
  WriteHeading(kFirstHeading);
  FillAndWriteMatrix(matrix, rowLength, columnLength);
  console::EndLine();
  WriteHeading(kRemovalHeading);
  // The removals run on as one text; the screen wraps it at its right edge.
  console::WriteText(RemovalsText(TrimColumns(maxColumnSum, rowLength, columnLength, matrix)));
  console::EndLine();
  console::EndLine();
  WriteHeading(kResultHeading);
  WriteMatrix(matrix, rowLength, columnLength);
}

}  // namespace matrix
