#include "readercard-tool/csv.h"

namespace csv {

namespace {

bool NeedsQuotes(std::string_view field) {
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Where the reader stands: the text left and the line it is on.
struct Cursor {
  std::string_view rest;
  int line = 1;
  bool isLost = false;  // a quote never closed: no row end can be trusted after it
};

bool IsAtRowEnd(const Cursor& cursor) {
  return cursor.rest.empty() || cursor.rest[0] == '\n' || cursor.rest.starts_with("\r\n");
}

void SkipRowEnd(Cursor& cursor) {
  if (cursor.rest.empty()) return;
  cursor.rest.remove_prefix(cursor.rest[0] == '\n' ? 1 : 2);
  ++cursor.line;
}

// A quoted field: doubled quotes stand for one; line ends inside are kept.
bool ReadQuoted(Cursor& cursor, std::string& field, std::string& error) {
  cursor.rest.remove_prefix(1);
  for (;;) {
    std::size_t quote = cursor.rest.find('"');
    if (quote == std::string_view::npos) {
      error = "кавычка не закрыта: остаток входа не прочитан";
      cursor.isLost = true;
      return false;
    }
    std::string_view part = cursor.rest.substr(0, quote);
    for (char c : part) cursor.line += c == '\n';
    field += part;
    cursor.rest.remove_prefix(quote + 1);
    if (!cursor.rest.starts_with('"')) break;
    field += '"';
    cursor.rest.remove_prefix(1);
  }
  if (cursor.rest.empty() || cursor.rest[0] == ',' || IsAtRowEnd(cursor)) return true;
  error = "после закрывающей кавычки должна быть запятая или конец строки";
  return false;
}

bool ReadPlain(Cursor& cursor, std::string& field, std::string& error) {
  std::size_t end = 0;
  while (end < cursor.rest.size() && cursor.rest[end] != ',' && cursor.rest[end] != '\n' &&
         !cursor.rest.substr(end).starts_with("\r\n")) {
    if (cursor.rest[end] == '"') {
      error = "кавычка внутри поля без кавычек";
      return false;
    }
    ++end;
  }
  field.assign(cursor.rest.substr(0, end));
  cursor.rest.remove_prefix(end);
  return true;
}

// After a fault: the rest of the row's line is not read.
void SkipRestOfLine(Cursor& cursor) {
  std::size_t end = cursor.rest.find('\n');
  cursor.rest.remove_prefix(end == std::string_view::npos ? cursor.rest.size() : end);
  SkipRowEnd(cursor);
}

// Blank lines after the last row, as editors and spreadsheets leave them.
bool IsOnlyLineEnds(std::string_view rest) {
  return rest.find_first_not_of("\r\n") == std::string_view::npos;
}

bool ReadRow(Cursor& cursor, Row& row, std::string& error) {
  row.line = cursor.line;
  for (;;) {
    std::string field;
    bool isRead = cursor.rest.starts_with('"') ? ReadQuoted(cursor, field, error)
                                                : ReadPlain(cursor, field, error);
    if (!isRead) return false;
    row.fields.push_back(std::move(field));
    if (!cursor.rest.starts_with(',')) break;
    cursor.rest.remove_prefix(1);
  }
  SkipRowEnd(cursor);
  return true;
}

}  // namespace

void AppendField(std::string& out, std::string_view field) {
  if (!NeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendRow(std::string& out, std::initializer_list<std::string_view> fields) {
  bool isFirst = true;
  for (std::string_view field : fields) {
    if (!isFirst) out += ',';
    AppendField(out, field);
    isFirst = false;
  }
  out += "\r\n";
}

Parsed ParseCsv(std::string_view text) {
  Parsed parsed;
  Cursor cursor{text, 1};
  while (!IsOnlyLineEnds(cursor.rest)) {
    Row row;
    std::string error;
    if (ReadRow(cursor, row, error)) {
      parsed.rows.push_back(std::move(row));
      continue;
    }
    parsed.faults.push_back({cursor.line, std::move(error)});
    if (cursor.isLost) break;
    SkipRestOfLine(cursor);
  }
  return parsed;
}

}  // namespace csv
