// RFC 4180 text: fields quoted where they hold a comma, a quote or a line
// end, rows ended by CR LF; the reader also takes rows ended by LF alone.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

void AppendField(std::string& out, std::string_view field);
// Fields separated by commas, then CR LF.
void AppendRow(std::string& out, std::initializer_list<std::string_view> fields);

struct Row {
  int line = 0;  // the input line on which the row starts, from 1
  std::vector<std::string> fields;
};
struct Fault {
  int line = 0;
  std::string error;
};
struct Parsed {
  std::vector<Row> rows;
  // A row with a fault makes no row; reading goes on at the next line,
  // save after a quote never closed, which takes the rest of the text.
  std::vector<Fault> faults;
};
// The whole text; a last line end is optional, and blank lines at the end
// make no row.
Parsed ParseCsv(std::string_view text);

}  // namespace csv
