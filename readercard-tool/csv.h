// RFC 4180 text: fields quoted where they hold a comma, a quote or a line
// end, rows ended by CR LF; the reader also takes rows ended by LF alone.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

void AppendField(std::string& out, std::string_view field, char separator = ',');
// Fields separated by commas (or the separator given), then CR LF.
void AppendRow(std::string& out, std::initializer_list<std::string_view> fields,
               char separator = ',');

// Fills the buffer with the next bytes of the text; 0 at its end. A read
// that fails throws.
using ReadBytes = std::function<std::size_t(char* buffer, std::size_t capacity)>;

struct Row {
  int line = 0;  // the input line on which the row starts, from 1
  std::vector<std::string> fields;
};
struct Fault {
  int line = 0;
  std::string error;
};

// A text read a row at a time: only the row being read is held, and a row
// longer than `rowLimit` bytes is not held at all but told as a fault.
struct RowReader {
  ReadBytes read;
  std::size_t rowLimit = 0;
  char separator = ',';
  std::array<char, 64 * 1024> buffer{};
  std::size_t next = 0, end = 0;
  bool isAtEnd = false;  // the text has no more bytes
  bool isLost = false;   // a quote never closed: no row end can be trusted after it
  int line = 1;
  // Blank lines are held as a count until a row after them shows they are
  // not the text's last lines, which make no row.
  int blankLine = 0, blanks = 0;
  bool hasHeld = false;
  bool isHeldRow = false;
  Row held;
  Fault heldFault;
};

enum class Step { kRow, kFault, kEnd };
// The next row, or the fault of a row that cannot be read (reading goes on
// at the next line, save after a quote never closed, which takes the rest
// of the text), or the end.
Step ReadRow(RowReader& reader, Row& row, Fault& fault);

struct Parsed {
  std::vector<Row> rows;
  std::vector<Fault> faults;
};
// The whole text; a last line end is optional, and blank lines at the end
// make no row.
Parsed ParseCsv(std::string_view text, std::size_t rowLimit = 64 * 1024);

// The reason told for a row past the limit.
std::string TooLongText(std::size_t rowLimit);

}  // namespace csv
