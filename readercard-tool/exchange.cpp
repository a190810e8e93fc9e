/*
 * Writes reader records as CSV, JSON or SQL text added to the end of the caller's string, and
 * reads CSV or JSON back through a chain of byte sources into a sink. Stored texts become glyphs
 * on the way out and are encoded again on the way in, with dates brought to the card's form. An
 * SQL script needs its start, then the readers, then its end. Some writers keep scratch strings
 * between calls, so two threads must not write at the same time.
 */
#include "readercard-tool/exchange.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "readercard-tool/cardtext.h"
#include "readercard-tool/csv.h"
#include "readercard-tool/dateforms.h"
#include "readercard-tool/exchange_input.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/textinput.h"
#include "readercard/checks.h"

namespace exchange {

namespace {

using readers::ReaderRecord;

// AppendCsvHeader picks these by index, so their order must stay that of the cells in
// AppendCsvReader.
const std::vector<std::string> kCsvColumns = {fields::kNameKey, fields::kPhoneKey,
                                              fields::kBirthDateKey, fields::kBooksKey};

// A stored date in the form asked for.
std::string DateText(std::string_view cp866Date, const WriteForm& form) {
  // A text that is not dd.mm.yyyy passes through InIsoForm unchanged, so a malformed stored date
  // is exported as it stands.
  return form.isIsoDates ? dateforms::InIsoForm(cp866Date) : std::string(cp866Date);
}

// A stored book entry with its date in the form asked for.
std::string BookText(std::string_view entry, const WriteForm& form) {
  std::string_view title, taken;
  if (!form.isIsoDates || !checks::SplitBookEntry(entry, title, taken)) return std::string(entry);
  return std::string(title) + "/" + dateforms::InIsoForm(taken);
}

void AppendJoinedBooks(std::string& out, const ReaderRecord& record, const WriteForm& form) {
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    if (k > 1) cardtext::AppendGlyphs(out, readers::kBookSeparator);
    cardtext::AppendGlyphs(out, BookText(readers::BookOf(record, k), form));
  }
}

// A cell of the CSV forms: the glyphs, and the guard where one is due.
std::string& PutCell(std::string& cell, std::string_view cp866Text, const WriteForm& form) {
  cell.clear();
  cardtext::AppendGlyphs(cell, cp866Text);
  // The guard is judged on the finished glyphs. With isSpreadsheet set, a phone that begins +7 is
  // written as '+7.
  if (NeedsFormulaGuard(cell, form.isSpreadsheet)) cell.insert(0, 1, '\'');
  return cell;
}

char SeparatorOf(const WriteForm& form) { return form.isSpreadsheet ? ';' : ','; }

bool IsFormulaStart(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

// --- SQL ----------------------------------------------------------------

// A text as an SQL string: quotes doubled, nothing else escaped (the
// standard strings of both sqlite3 and PostgreSQL).
void AppendSqlText(std::string& out, std::string_view cp866Text) {
  static std::string glyphs;  // kept between calls: a reader costs no allocation
  glyphs.clear();
  cardtext::AppendGlyphs(glyphs, cp866Text);
  out += '\'';
  for (char c : glyphs) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// A date the calendar has, as an ISO literal; NULL for any other text.
void AppendSqlDate(std::string& out, std::string_view cp866Date) {
  // The shape test makes sure that InIsoForm will really convert the text, and the day is held
  // against its month: 31.02.2020 has the shape but goes out as NULL. An empty text fails on
  // shape, which is how a loan without a date gets its NULL.
  std::int16_t day = 0, month = 0, year = 0;
  checks::ParseDate(cp866Date, day, month, year);
  bool isDate = dateforms::HasCardForm(cp866Date) && year >= 1 && day >= 1 &&
                day <= checks::MonthLength(month, year);
  if (!isDate) {
    out += "NULL";
    return;
  }
  out += '\'';
  out += dateforms::InIsoForm(cp866Date);
  out += '\'';
}

// A JSON string of the glyphs of a stored text. Written here rather than
// through a document per reader: an export streams the whole file.
bool NeedsJsonEscape(char c) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // pass for control characters.
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void AppendJsonText(std::string& out, std::string_view cp866Text) {
  out += '"';
  // Marks where this text begins, so that the search for escapes leaves out the JSON already
  // written before it.
  std::size_t start = out.size();
  cardtext::AppendGlyphs(out, cp866Text);
  // Most texts need no escape: their glyphs stay where they were put.
  auto first =
      std::find_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), NeedsJsonEscape);
  if (first == out.end()) {
    out += '"';
    return;
  }
  static std::string glyphs;  // kept between calls: a reader costs no allocation
  // The glyphs are copied aside and cut from the output, then put back one by one, since escapes
  // make the text longer than the place it held.
  glyphs.assign(out, start);
  out.resize(start);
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

// The key is written without escaping, so it must hold no quote, backslash or control character.
void AppendJsonMember(std::string& out, std::string_view key, std::string_view cp866Text) {
  out += '"';
  out += key;
  out += "\":";
  AppendJsonText(out, cp866Text);
}

void AppendJsonBook(std::string& out, std::string_view entry, const WriteForm& form) {
  std::string_view title, taken;
  out += '{';
  // An entry that does not split goes out whole under a key of its own, so none of its text is
  // lost.
  if (checks::SplitBookEntry(entry, title, taken)) {
    AppendJsonMember(out, fields::kTitleKey, title);
    out += ',';
    AppendJsonMember(out, fields::kTakenKey, DateText(taken, form));
  } else {
    AppendJsonMember(out, fields::kEntryKey, entry);
  }
  out += '}';
}

// The text's bytes without a byte order mark at its start.
csv::ReadBytes WithoutByteOrderMark(const csv::ReadBytes& read) {
  return [read, isFirst = true](char* buffer, std::size_t capacity) mutable -> std::size_t {
    if (!isFirst) return read(buffer, capacity);
    isFirst = false;
    std::size_t taken = 0;
    // A source may give fewer bytes than asked for, so reading goes on until the three bytes of
    // the mark could be there or the input ends. The buffer must have room for those three.
    while (taken < kByteOrderMark.size()) {
      std::size_t got = read(buffer + taken, capacity - taken);
      if (got == 0) break;
      taken += got;
    }
    if (!std::string_view(buffer, taken).starts_with(kByteOrderMark)) return taken;
    taken -= kByteOrderMark.size();
    std::memmove(buffer, buffer + kByteOrderMark.size(), taken);
    // Zero bytes would mean the end of the input. When the first chunk held nothing but the mark,
    // the next one is read at once.
    return taken > 0 ? taken : read(buffer, capacity);
  };
}

// Whether an entry ends with a slash and a date in either form.
bool IsWholeEntry(std::string_view entry) {
  std::string_view title, taken;
  if (checks::SplitBookEntry(entry, title, taken)) return true;
  // BookInCardForm changes an entry only when it ends with a slash and a yyyy-mm-dd date, so a
  // changed result is the sign of that form.
  return dateforms::BookInCardForm(entry) != entry;
}

}  // namespace

bool NeedsFormulaGuard(std::string_view cell, bool isSpreadsheet) {
  // Quotes already there are looked past. Plain CSV leaves =A1 alone but makes '=A1 into ''=A1,
  // because import would otherwise take away a quote that belongs to the text. A cell that is
  // empty or all quotes needs no guard.
  std::size_t first = cell.find_first_not_of('\'');
  if (first == std::string_view::npos || !IsFormulaStart(cell[first])) return false;
  return isSpreadsheet || first > 0;
}

std::string_view WithoutFormulaGuard(std::string_view cell) {
  std::size_t first = cell.find_first_not_of('\'');
  if (first == std::string_view::npos || first == 0 || !IsFormulaStart(cell[first])) return cell;
  // Takes away one quote and no more, so ''=A1 comes back as '=A1. The result points into the
  // caller's text and must not outlive it.
  return cell.substr(1);
}

void AppendCsvHeader(std::string& out, const WriteForm& form) {
  if (form.rows == Rows::kLoans) {
    csv::AppendRow(out, {kCsvColumns[0], kCsvColumns[1], kCsvColumns[2], "title", "taken"},
                   SeparatorOf(form));
    return;
  }
  csv::AppendRow(out, {kCsvColumns[0], kCsvColumns[1], kCsvColumns[2], kCsvColumns[3]},
                 SeparatorOf(form));
}

void AppendCsvReader(std::string& out, const ReaderRecord& record, const WriteForm& form) {
  // Kept between calls: a row costs no allocation.
  static std::string name, phone, birthDate, books, title, taken;
  PutCell(name, runtime::TextOf(record.Name), form);
  PutCell(phone, runtime::TextOf(record.Phone), form);
  PutCell(birthDate, DateText(runtime::TextOf(record.BirthDate), form), form);
  char separator = SeparatorOf(form);
  if (form.rows == Rows::kReaders) {
    // The books are glyphs already, so PutCell would convert them a second time. The guard is put
    // on after joining, since only the start of the whole cell counts.
    books.clear();
    AppendJoinedBooks(books, record, form);
    if (NeedsFormulaGuard(books, form.isSpreadsheet)) books.insert(0, 1, '\'');
    csv::AppendRow(out, {name, phone, birthDate, books}, separator);
    return;
  }
  int held = readers::BooksHeld(record);
  // A reader without books still gets a row, or he would be missing from the loans form.
  // ReadLoanRow takes the two empty cells as no book.
  if (held == 0) csv::AppendRow(out, {name, phone, birthDate, "", ""}, separator);
  for (int k = 1; k <= held; ++k) {
    std::string_view entry = readers::BookOf(record, k), titleText = entry, takenText;
    if (!checks::SplitBookEntry(entry, titleText, takenText)) titleText = entry;
    PutCell(title, titleText, form);
    PutCell(taken, DateText(takenText, form), form);
    csv::AppendRow(out, {name, phone, birthDate, title, taken}, separator);
  }
}

bool AreBooksSplitAtTheirDates(const ReaderRecord& record) {
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    std::string_view title, taken;
    if (!checks::SplitBookEntry(readers::BookOf(record, k), title, taken)) return false;
  }
  return true;
}

// A single empty entry joins to an empty text, which SplitBooks reads as no books at all. That is
// why such a record starts out as one that may differ.
bool AreCsvBooksSplitAsStored(const ReaderRecord& record) {
  int held = readers::BooksHeld(record);
  // With no ";" inside an entry the only question is whether each entry
  // before the last is whole; the full split is made only where it may differ.
  bool mayDiffer = held == 1 && readers::BookOf(record, 1).empty();
  for (int k = 1; k <= held && !mayDiffer; ++k) {
    std::string_view entry = readers::BookOf(record, k), title, taken;
    mayDiffer = entry.find(';') != std::string_view::npos ||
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
  // An equal count is not enough. The stored entries "A" and "B/01.01.2020; C/02.02.2020" split
  // back into two as well, but as "A; B/01.01.2020" and "C/02.02.2020".
  for (std::size_t i = 0; i < split.size(); ++i) {
    if (split[i] != readers::BookOf(record, static_cast<int>(i) + 1)) return false;
  }
  return true;
}

void AppendJsonReader(std::string& out, const ReaderRecord& record, const WriteForm& form) {
  out += '{';
  AppendJsonMember(out, fields::kNameKey, runtime::TextOf(record.Name));
  out += ',';
  AppendJsonMember(out, fields::kPhoneKey, runtime::TextOf(record.Phone));
  out += ',';
  AppendJsonMember(out, fields::kBirthDateKey, DateText(runtime::TextOf(record.BirthDate), form));
  // The key is written by hand because its value is an array, while AppendJsonMember writes only
  // strings.
  out += ",\"";
  out += fields::kBooksKey;
  out += "\":[";
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    if (k > 1) out += ',';
    AppendJsonBook(out, readers::BookOf(record, k), form);
  }
  out += "]}";
}

// The readers table comes first because loans refers to it. Both date columns allow NULL, which
// AppendSqlDate writes for a text that is no date. The INSERT statements name no columns, so a
// change of column order here must be made in AppendSqlReader too.
void AppendSqlStart(std::string& out) {
  out +=
      "BEGIN;\n"
      "CREATE TABLE readers (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  name TEXT NOT NULL,\n"
      "  phone TEXT NOT NULL,\n"
      "  birth_date DATE\n"
      ");\n"
      "CREATE TABLE loans (\n"
      "  reader_id INTEGER NOT NULL REFERENCES readers (id),\n"
      "  book INTEGER NOT NULL,\n"
      "  title TEXT NOT NULL,\n"
      "  taken DATE,\n"
      "  PRIMARY KEY (reader_id, book)\n"
      ");\n";
}

// The id must differ for each reader in the script: it is the primary key, and the loans point to
// it.
void AppendSqlReader(std::string& out, const ReaderRecord& record, std::int64_t id) {
  std::string number = std::to_string(id);
  out += "INSERT INTO readers VALUES (" + number + ", ";
  AppendSqlText(out, runtime::TextOf(record.Name));
  out += ", ";
  AppendSqlText(out, runtime::TextOf(record.Phone));
  out += ", ";
  AppendSqlDate(out, runtime::TextOf(record.BirthDate));
  out += ");\n";
  int held = readers::BooksHeld(record);
  // VALUES with no row after it is a syntax error, so a reader without books gets no loans
  // statement.
  if (held == 0) return;
  out += "INSERT INTO loans VALUES";
  for (int k = 1; k <= held; ++k) {
    std::string_view entry = readers::BookOf(record, k), title = entry, taken;
    if (!checks::SplitBookEntry(entry, title, taken)) title = entry;
    out += k > 1 ? ",\n  (" : "\n  (";
    out += number + ", " + std::to_string(k) + ", ";
    AppendSqlText(out, title);
    out += ", ";
    AppendSqlDate(out, taken);
    out += ')';
  }
  out += ";\n";
}

// Closes the transaction that AppendSqlStart opened; without it the tables and rows are not kept.
void AppendSqlEnd(std::string& out) { out += "COMMIT;\n"; }

void ReadInput(const ReadForm& form, const csv::ReadBytes& read, const InputSink& sink) {
  csv::ReadBytes bytes = read;
  if (!form.encoding.empty()) bytes = textinput::FromEncoding(form.encoding, bytes);
  // The mark is compared as UTF-8 bytes, so it is looked for after the code page is converted and
  // before the check, which then sees the text without it.
  bytes = textinput::CheckedUtf8(WithoutByteOrderMark(bytes));
  try {
    if (form.format == Format::kJson) {
      exchange_input::ReadJson(bytes, sink);
    } else {
      // Any format other than kJson comes here, so the caller has to deal with the others
      // beforehand.
      exchange_input::ReadCsv(bytes, form, sink);
    }
  } catch (const textinput::NotUtf8& fault) {
    // The fault ends the reading, but readers handed to the sink before it stay there. A caller
    // that wants all or nothing must look at the refusals.
    sink.takeRefusal({fault.line, fault.column, 0, "", textinput::NotUtf8Text(fault)});
  }
}

Input ReadInput(Format format, std::string_view text) {
  Input input;
  // The CSV rows of the readers' form hand over the same InputReader again and again. Moving out
  // of it works because its fields are cleared or assigned before the next row is taken.
  InputSink sink{[&input](InputReader& reader) { input.readers.push_back(std::move(reader)); },
                 [&input](Refusal&& refusal) { input.refusals.push_back(std::move(refusal)); },
                 [&input](Refusal&& warning) { input.warnings.push_back(std::move(warning)); }};
  ReadForm form;
  form.format = format;
  ReadInput(
      form,
      [&text](char* buffer, std::size_t capacity) {
        // The view shrinks by what was handed out, so at the end of the text this gives 0, which
        // the readers take as the end of input.
        std::size_t taken = std::min(capacity, text.size());
        std::memcpy(buffer, text.data(), taken);
        text.remove_prefix(taken);
        return taken;
      },
      sink);
  return input;
}

std::vector<std::string> SplitBooks(std::string_view joined) {
  bool isGlued = false;
  return SplitBooks(joined, isGlued);
}

std::vector<std::string> SplitBooks(std::string_view joined, bool& isGlued) {
  std::vector<std::string> books;
  isGlued = false;
  if (joined.empty()) return books;
  // start is where the current entry begins, search is where the next ";" is looked for. In "A;
  // B/01.02.2020; C/03.04.2021" the ";" at 1 follows no whole entry, so only search moves on; the
  // one at 15 ends "A; B/01.02.2020", and both move to 17.
  std::size_t start = 0, search = 0;
  for (;;) {
    std::size_t separator = joined.find(';', search);
    if (separator == std::string_view::npos) break;
    search = separator + 1;
    bool isBlankAfter = joined.substr(separator).starts_with(readers::kBookSeparator);
    // A ";" glued to the next entry splits only where something follows.
    if (!isBlankAfter && search == joined.size()) break;
    std::string_view entry = joined.substr(start, separator - start);
    if (!IsWholeEntry(entry)) continue;
    books.emplace_back(entry);
    isGlued |= !isBlankAfter;
    start = search = separator + (isBlankAfter ? readers::kBookSeparator.size() : 1);
  }
  // What is left becomes the last entry, whole or not. A text that ends with "; " after a whole
  // entry therefore gives an empty last one, just as an empty stored entry was joined.
  books.emplace_back(joined.substr(start));
  return books;
}

}  // namespace exchange

namespace exchange_input {

// The head may run past the line end and past the limit by less than one chunk. Those bytes are
// gone from the source, so the caller has to read on through AfterHead.
std::string ReadHead(const csv::ReadBytes& read, std::size_t limit) {
  std::string head;
  char chunk[4096];
  while (head.size() < limit && head.find('\n') == std::string::npos) {
    std::size_t got = read(chunk, sizeof chunk);
    if (got == 0) break;
    head.append(chunk, got);
  }
  return head;
}

csv::ReadBytes AfterHead(std::string head, const csv::ReadBytes& read) {
  return [head = std::move(head), next = std::size_t{0}, read](
             char* buffer, std::size_t capacity) mutable -> std::size_t {
    // The source is not asked until the head is used up, and an empty head goes straight to it.
    // The position lives in the returned function, so a copy of it counts on its own.
    if (next == head.size()) return read(buffer, capacity);
    std::size_t taken = head.copy(buffer, capacity, next);
    next += taken;
    return taken;
  };
}

char FirstMark(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? '\0' : text[first];
}

// On false the sink has already been told, and the target may not hold the whole text. Callers
// gather the results with &= rather than stopping, so one row can report a fault in each of its
// fields.
bool Encode(std::string_view utf8, std::string& target, const FieldPlace& where,
            const exchange::InputSink& sink) {
  target.clear();
  std::string refusal = cardtext::AppendEncoded(target, utf8, sink.mapped);
  if (refusal.empty()) return true;
  sink.takeRefusal(
      {where.line, where.column, where.element, std::string(where.field), std::move(refusal)});
  return false;
}

// Digits, "." and "-" are the same bytes in code page 866 as in ASCII, so the date test works on
// text already encoded.
std::string CardDate(std::string_view cp866Text) { return dateforms::InCardForm(cp866Text); }

std::string CardBook(std::string_view cp866Entry) { return dateforms::BookInCardForm(cp866Entry); }

}  // namespace exchange_input
