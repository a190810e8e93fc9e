#include "readercard-tool/exchange.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "readercard-tool/cardtext.h"
#include "readercard-tool/csv.h"
#include "readercard-tool/fields.h"
#include "readercard/checks.h"

namespace exchange {

namespace {

using readers::ReaderRecord;
using Json = nlohmann::ordered_json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
const std::vector<std::string> kCsvColumns = {"name", "phone", "birth_date", "books"};

void AppendJoinedBooks(std::string& out, const ReaderRecord& record) {
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    if (k > 1) cardtext::AppendGlyphs(out, readers::kBookSeparator);
    cardtext::AppendGlyphs(out, readers::BookOf(record, k));
  }
}

// A JSON string of the glyphs of a stored text. Written here rather than
// through a document per reader: an export streams the whole file.
void AppendJsonText(std::string& out, std::string_view cp866Text) {
  static std::string glyphs;  // kept between calls: a reader costs no allocation
  glyphs.clear();
  cardtext::AppendGlyphs(glyphs, cp866Text);
  out += '"';
  for (char c : glyphs) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {  // no glyph has one; kept valid all the same
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
      continue;
    }
    out += c;
  }
  out += '"';
}

void AppendJsonMember(std::string& out, std::string_view key, std::string_view cp866Text) {
  out += '"';
  out += key;
  out += "\":";
  AppendJsonText(out, cp866Text);
}

void AppendJsonBook(std::string& out, std::string_view entry) {
  std::string_view title, taken;
  out += '{';
  if (checks::SplitBookEntry(entry, title, taken)) {
    AppendJsonMember(out, "title", title);
    out += ',';
    AppendJsonMember(out, "taken", taken);
  } else {
    AppendJsonMember(out, "entry", entry);
  }
  out += '}';
}

// Puts the UTF-8 text into `target` in code page 866, or records why not.
bool Encode(std::string_view utf8, std::string& target, int line, const std::string& field,
            Input& input) {
  cardtext::Encoded encoded = cardtext::EncodeUtf8(utf8);
  if (!encoded.refusal.empty()) {
    input.refusals.push_back({line, field, encoded.refusal});
    return false;
  }
  target = std::move(encoded.bytes);
  return true;
}

void ReadCsvRow(const csv::Row& row, Input& input) {
  if (row.fields.size() != kCsvColumns.size()) {
    input.refusals.push_back({row.line, "", "полей " + std::to_string(row.fields.size()) +
                                                ", а нужно 4: name,phone,birth_date,books"});
    return;
  }
  InputReader reader;
  reader.line = row.line;
  std::string books;
  bool isEncoded = Encode(row.fields[0], reader.name, row.line, fields::kNameField, input);
  isEncoded &= Encode(row.fields[1], reader.phone, row.line, fields::kPhoneField, input);
  isEncoded &= Encode(row.fields[2], reader.birthDate, row.line, fields::kBirthDateField, input);
  isEncoded &= Encode(row.fields[3], books, row.line, fields::kBooksField, input);
  if (!isEncoded) return;
  reader.books = SplitBooks(books);
  input.readers.push_back(std::move(reader));
}

Input ReadCsv(std::string_view text) {
  Input input;
  csv::Parsed parsed = csv::ParseCsv(text);
  // Each fault is that row's refusal; the other rows are judged all the same.
  for (csv::Fault& fault : parsed.faults) input.refusals.push_back({fault.line, "", fault.error});
  // A header with a fault is told as one; no header at all is not this form.
  bool isHeaderRead = !parsed.rows.empty() && parsed.rows[0].line == 1;
  if (isHeaderRead ? parsed.rows[0].fields != kCsvColumns : parsed.faults.empty()) {
    input.refusals.push_back({1, "", "первая строка не name,phone,birth_date,books"});
    return input;
  }
  for (std::size_t i = isHeaderRead ? 1 : 0; i < parsed.rows.size(); ++i) {
    ReadCsvRow(parsed.rows[i], input);
  }
  return input;
}

int LineAtByte(std::string_view text, std::size_t byte) {
  std::string_view before = text.substr(0, std::min(byte, text.size()));
  return 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
}

// The line on which each element of the top-level array begins; the text
// has already been parsed, so it is well formed.
std::vector<int> ElementLines(std::string_view text) {
  std::vector<int> lines;
  int depth = 0, line = 1;
  bool inString = false, isEscaped = false, awaitsElement = false;
  for (char c : text) {
    if (c == '\n') ++line;
    if (inString) {
      if (isEscaped) isEscaped = false;
      else if (c == '\\') isEscaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    bool isBlank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (depth == 1 && awaitsElement && !isBlank && c != ']') {
      lines.push_back(line);
      awaitsElement = false;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') awaitsElement = ++depth == 1;
    else if (c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 1) awaitsElement = true;
  }
  return lines;
}

bool ReadJsonText(const Json& object, const char* key, std::string& target, int line,
                  const std::string& field, Input& input) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    input.refusals.push_back({line, field, std::string("нет строки \"") + key + "\""});
    return false;
  }
  return Encode(found->get_ref<const std::string&>(), target, line, field, input);
}

bool ReadJsonBook(const Json& book, int k, InputReader& reader, Input& input) {
  std::string field = fields::BookFieldName(k);
  std::string title, taken, entry;
  if (book.is_object() && book.contains("entry")) {
    if (!ReadJsonText(book, "entry", entry, reader.line, field, input)) return false;
  } else if (book.is_object()) {
    if (!ReadJsonText(book, "title", title, reader.line, field, input) ||
        !ReadJsonText(book, "taken", taken, reader.line, field, input)) {
      return false;
    }
    entry = title + "/" + taken;
  } else {
    input.refusals.push_back({reader.line, field, "не объект"});
    return false;
  }
  reader.books.push_back(std::move(entry));
  return true;
}

void ReadJsonReader(const Json& object, int line, Input& input) {
  if (!object.is_object()) {
    input.refusals.push_back({line, "", "читатель не объект"});
    return;
  }
  InputReader reader;
  reader.line = line;
  bool isRead = ReadJsonText(object, "name", reader.name, line, fields::kNameField, input);
  isRead &= ReadJsonText(object, "phone", reader.phone, line, fields::kPhoneField, input);
  isRead &=
      ReadJsonText(object, "birth_date", reader.birthDate, line, fields::kBirthDateField, input);
  auto books = object.find("books");
  if (books == object.end() || !books->is_array()) {
    input.refusals.push_back({line, fields::kBooksField, "нет массива \"books\""});
    return;
  }
  int k = 0;
  for (const Json& book : *books) isRead &= ReadJsonBook(book, ++k, reader, input);
  if (isRead) input.readers.push_back(std::move(reader));
}

Input ReadJson(std::string_view text) {
  Input input;
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& error) {
    input.refusals.push_back({LineAtByte(text, error.byte), "", "не JSON"});
    return input;
  } catch (const Json::exception&) {  // a number too large for any type: no place is told
    input.refusals.push_back({1, "", "не JSON: число вне пределов"});
    return input;
  }
  if (!document.is_array()) {
    input.refusals.push_back({1, "", "не массив читателей"});
    return input;
  }
  std::vector<int> lines = ElementLines(text);
  for (std::size_t i = 0; i < document.size(); ++i) {
    ReadJsonReader(document[i], i < lines.size() ? lines[i] : 1, input);
  }
  return input;
}

}  // namespace

void AppendCsvHeader(std::string& out) {
  csv::AppendRow(out, {kCsvColumns[0], kCsvColumns[1], kCsvColumns[2], kCsvColumns[3]});
}

void AppendCsvReader(std::string& out, const ReaderRecord& record) {
  // Kept between calls: a row costs no allocation.
  static std::string name, phone, birthDate, books;
  for (std::string* field : {&name, &phone, &birthDate, &books}) field->clear();
  cardtext::AppendGlyphs(name, runtime::TextOf(record.Name));
  cardtext::AppendGlyphs(phone, runtime::TextOf(record.Phone));
  cardtext::AppendGlyphs(birthDate, runtime::TextOf(record.BirthDate));
  AppendJoinedBooks(books, record);
  csv::AppendRow(out, {name, phone, birthDate, books});
}

bool AreCsvBooksSplitAsStored(const ReaderRecord& record) {
  int held = readers::BooksHeld(record);
  // With no "; " inside an entry the only question is whether each entry
  // before the last is whole; the full split is made only where it may differ.
  bool mayDiffer = held == 1 && readers::BookOf(record, 1).empty();
  for (int k = 1; k <= held && !mayDiffer; ++k) {
    std::string_view entry = readers::BookOf(record, k), title, taken;
    mayDiffer = entry.find(readers::kBookSeparator) != std::string_view::npos ||
                (k < held && !checks::SplitBookEntry(entry, title, taken));
  }
  if (!mayDiffer) return true;
  std::string joined;
  for (int k = 1; k <= held; ++k) {
    if (k > 1) joined += readers::kBookSeparator;
    joined += readers::BookOf(record, k);
  }
  std::vector<std::string> split = SplitBooks(joined);
  if (split.size() != static_cast<std::size_t>(held)) return false;
  for (std::size_t i = 0; i < split.size(); ++i) {
    if (split[i] != readers::BookOf(record, static_cast<int>(i) + 1)) return false;
  }
  return true;
}

void AppendJsonReader(std::string& out, const ReaderRecord& record) {
  out += '{';
  AppendJsonMember(out, "name", runtime::TextOf(record.Name));
  out += ',';
  AppendJsonMember(out, "phone", runtime::TextOf(record.Phone));
  out += ',';
  AppendJsonMember(out, "birth_date", runtime::TextOf(record.BirthDate));
  out += ",\"books\":[";
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    if (k > 1) out += ',';
    AppendJsonBook(out, readers::BookOf(record, k));
  }
  out += "]}";
}

Input ReadInput(Format format, std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return format == Format::kCsv ? ReadCsv(text) : ReadJson(text);
}

std::vector<std::string> SplitBooks(std::string_view joined) {
  std::vector<std::string> books;
  if (joined.empty()) return books;
  std::size_t start = 0, search = 0;
  for (;;) {
    std::size_t separator = joined.find(readers::kBookSeparator, search);
    if (separator == std::string_view::npos) break;
    std::string_view entry = joined.substr(start, separator - start), title, taken;
    search = separator + 1;
    if (!checks::SplitBookEntry(entry, title, taken)) continue;
    books.emplace_back(entry);
    start = search = separator + readers::kBookSeparator.size();
  }
  books.emplace_back(joined.substr(start));
  return books;
}

}  // namespace exchange
