// The trimming rule on given matrices: which elements go, in what order,
// how they are printed, and what stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.h"
#include "matrixtrim/matrix.h"

namespace matrix {
// Failures name the removal as the screen shows it.
void PrintTo(const Removal& r, std::ostream* out) {
  *out << "[" << r.column << "," << r.row << "]=" << r.value;
}
}  // namespace matrix

namespace {

using matrix::Matrix;
using matrix::Removal;
using Rows = std::vector<std::vector<std::int16_t>>;

// Rows as printed: rows[i-1][j-1] is column j, row i. Cells beyond the
// sizes hold `outside`, so a trim that strays past them shows.
Matrix MatrixOf(const Rows& rows, std::int16_t outside) {
  // The fill reaches all cells before the given rows are laid over them, so none is left unset.
  Matrix result;
  for (auto& column : result) column.fill(outside);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      // Element takes the column first, while the rows are indexed row first, so the two indexes
      // change places here.
      matrix::Element(result, static_cast<int>(j + 1), static_cast<int>(i + 1)) = rows[i][j];
    }
  }
  return result;
}

Rows Filled(int rowCount, int columnCount, std::int16_t value) {
  return Rows(static_cast<std::size_t>(rowCount),
              std::vector<std::int16_t>(static_cast<std::size_t>(columnCount), value));
}

// Works on its own copy and needs at least one non-empty row. On 11 rows of 12 it sets column 12,
// row 11.
Rows BottomRightOf(Rows rows, std::int16_t value) {
  rows.back().back() = value;
  return rows;
}

struct TrimCase {
  const char* name;
  std::int16_t maxColumnSum;
  Rows first;
  std::vector<Removal> removals;
  std::string text;  // code page 866
  Rows result;
  // A non-zero value fills the cells past the sizes, so summing or taking them would change the
  // outcome.
  std::int16_t outside = 0;
};

std::vector<TrimCase> TrimCases() {
  // In the worked example columns 1 and 2 both sum to 120: the first loses its 70, the second the
  // upper of two equal 60s, and column 3 stays at 15. In the last case column 1 sums to 40 and
  // stays, though one outside 98 would put it over 50.
  return {
      {"worked example",
       100,
       {{50, 60, 10}, {70, 60, 5}},
       {{1, 2, 70}, {2, 1, 60}},
       std::string(cp866::Encode(" А[1,2]=70  А[2,1]=60 ")),
       {{50, 0, 10}, {0, 60, 5}}},
      {"maximum 0 empties every non-zero column, largest then topmost first",
       0,
       {{5, 0, 7}, {9, 0, 7}, {5, 0, 3}},
       {{1, 2, 9}, {1, 1, 5}, {1, 3, 5}, {3, 1, 7}, {3, 2, 7}, {3, 3, 3}},
       std::string(cp866::Encode(" А[1,2]=9  А[1,1]=5  А[1,3]=5  А[3,1]=7  А[3,2]=7  А[3,3]=3 ")),
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"maximum 1960 keeps a full 20x20 of 98",
       1960,
       Filled(20, 20, 98),
       {},
       "",
       Filled(20, 20, 98)},
      {"maximum above every sum keeps everything",
       32767,
       {{98, 1}, {97, 0}},
       {},
       "",
       {{98, 1}, {97, 0}}},
      {"1x1 over the maximum becomes 0",
       10,
       {{42}},
       {{1, 1, 42}},
       std::string(cp866::Encode(" А[1,1]=42 ")),
       {{0}}},
      {"1x1 at the maximum stays", 42, {{42}}, {}, "", {{42}}},
      {"over by less than the largest loses only the largest",
       80,
       {{30}, {40}, {20}},
       {{1, 2, 40}},
       std::string(cp866::Encode(" А[1,2]=40 ")),
       {{30}, {0}, {20}}},
      {"equal largest elements go topmost first",
       100,
       {{60}, {60}, {60}},
       {{1, 1, 60}, {1, 2, 60}},
       std::string(cp866::Encode(" А[1,1]=60  А[1,2]=60 ")),
       {{0}, {0}, {60}}},
      {"two-digit positions and one-digit values at natural width",
       5,
       BottomRightOf(Filled(11, 12, 0), 7),
       {{12, 11, 7}},
       std::string(cp866::Encode(" А[12,11]=7 ")),
       Filled(11, 12, 0)},
      {"cells beyond the sizes are neither summed nor taken",
       50,
       {{10, 20}, {30, 40}},
       {{2, 2, 40}},
       std::string(cp866::Encode(" А[2,2]=40 ")),
       {{10, 20}, {30, 0}},
       98},
  };
}

TEST(TrimColumns, RemovesTheLargestElementsOfEveryOverfullColumn) {
  for (const TrimCase& c : TrimCases()) {
    SCOPED_TRACE(c.name);
    // The row length is the number of columns and is read from the first row, so a case needs at
    // least one row and rows of equal length.
    int rowLength = static_cast<int>(c.first.front().size());
    int columnLength = static_cast<int>(c.first.size());
    Matrix m = MatrixOf(c.first, c.outside);

    std::vector<Removal> removals = matrix::TrimColumns(c.maxColumnSum, rowLength, columnLength, m);

    EXPECT_EQ(removals, c.removals);
    EXPECT_EQ(matrix::RemovalsText(removals), c.text);
    // Compares the whole matrix, cells beyond the sizes included, so a stray write fails too.
    EXPECT_EQ(m, MatrixOf(c.result, c.outside));
  }
}

TEST(TrimColumn, CountsDownTheGivenSumAndAppendsToEarlierRemovals) {
  // Column 2 of 3 rows; rows 4 on and the other columns must stay as they are.
  Matrix m = MatrixOf({{9, 30, 9}, {9, 50, 9}, {9, 50, 9}, {9, 98, 9}}, 0);
  // Stands for the removal of an earlier column; it must stay in front of the new ones.
  std::vector<Removal> removals{{1, 1, 1}};

  // The sum of the first three rows is 130. Taking the upper 50 leaves 80, still above 60, and
  // taking the lower leaves 30. The 98 in row 4 would go first if the row count were ignored.
  matrix::TrimColumn(60, matrix::ColumnSum(m, 2, 3), 2, 3, m, removals);

  EXPECT_EQ(removals, (std::vector<Removal>{{1, 1, 1}, {2, 2, 50}, {2, 3, 50}}));
  EXPECT_EQ(m, MatrixOf({{9, 30, 9}, {9, 0, 9}, {9, 0, 9}, {9, 98, 9}}, 0));
}

}  // namespace
