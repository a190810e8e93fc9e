#include "readercard-tool/csv.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace csv {

namespace {

constexpr const char* kAfterQuoteError =
    "после закрывающей кавычки должна быть запятая или конец строки";

bool NeedsQuotes(std::string_view field, char separator) {
  for (char c : field) {
    if (c == separator || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

bool FillBuffer(RowReader& reader) {
  if (reader.isAtEnd) return false;
  reader.next = 0;
  reader.end = reader.read(reader.buffer.data(), reader.buffer.size());
  // A read of 0 bytes is final: the callback is not asked again.
  reader.isAtEnd = reader.end == 0;
  return !reader.isAtEnd;
}

// The next byte, or -1 at the end of the text; every line end read counts.
int TakeByte(RowReader& reader) {
  if (reader.next == reader.end && !FillBuffer(reader)) return -1;
  auto byte = static_cast<unsigned char>(reader.buffer[reader.next++]);
  // Counted once the LF is taken, so after a row's end this is already the next row's first line.
  // An LF inside quotes counts too; a lone CR does not.
  reader.line += byte == '\n';
  return byte;
}

// After a fault: the rest of the row's line is not read.
void SkipRestOfLine(RowReader& reader) {
  // The byte at fault is already taken and is not an LF, so this ends on the faulty line itself;
  // the 0 merely enters the loop.
  for (int byte = 0; byte != '\n' && byte >= 0;) byte = TakeByte(reader);
}

// The Return places hold back a CR until the next byte tells a line end from data. kQuoteInQuoted
// waits likewise: the quote just seen closes the field or is the first of a doubled pair.
enum class Place { kFieldStart, kPlain, kPlainReturn, kQuoted, kQuoteInQuoted, kQuoteReturn };

// One row as it stands in the text, with what is needed to tell a blank
// line: a single field, never quoted, of nothing but CRs.
struct RawRow {
  Row& row;
  Fault& fault;
  std::string field;
  std::size_t fieldsTaken = 0;  // of row.fields, whose strings are used again
  std::size_t bytes = 0;
  int quoteLine = 0;  // where the last quoted field opened
  bool isTooLong = false;
  bool isQuoted = false;
  bool isBlank = false;
};

// The field goes into the row's string of its place, left by the row
// before, so that a row of the usual size needs no new memory.
void EndField(RawRow& raw) {
  std::vector<std::string>& fields = raw.row.fields;
  if (!raw.isTooLong) {
    if (raw.fieldsTaken < fields.size()) {
      fields[raw.fieldsTaken].swap(raw.field);
    } else {
      fields.push_back(std::move(raw.field));
    }
    ++raw.fieldsTaken;
  }
  raw.field.clear();
}

Step EndRow(RawRow& raw, const RowReader& reader) {
  EndField(raw);
  if (raw.isTooLong) {
    raw.fault = {raw.row.line, TooLongText(reader.rowLimit)};
    return Step::kFault;
  }
  std::vector<std::string>& fields = raw.row.fields;
  fields.resize(raw.fieldsTaken);
  raw.isBlank =
      fields.size() == 1 && !raw.isQuoted && fields[0].find_first_not_of('\r') == std::string::npos;
  return Step::kRow;
}

// A row that cannot be read: a row past the limit is told as such, which
// it would be in any case.
Step FaultOfRow(RawRow& raw, RowReader& reader, const char* error) {
  // The fault is filled before the skip, which moves reader.line on to the next line.
  raw.fault =
      raw.isTooLong ? Fault{raw.row.line, TooLongText(reader.rowLimit)} : Fault{reader.line, error};
  SkipRestOfLine(reader);
  return Step::kFault;
}

// The last row needs no line end. Text ending in "a," still has an empty second field, a last CR
// without its LF stays in its plain field, and hasByte tells that from a text with no further row.
Step EndOfText(RawRow& raw, RowReader& reader, Place place, bool hasByte) {
  switch (place) {
    case Place::kFieldStart:
      if (!hasByte) return Step::kEnd;
      return EndRow(raw, reader);
    case Place::kPlainReturn:
      raw.field += '\r';
      return EndRow(raw, reader);
    case Place::kQuoted:
      reader.isLost = true;
      raw.fault = {raw.quoteLine, "кавычка не закрыта: остаток входа не прочитан"};
      return Step::kFault;
    case Place::kQuoteReturn:
      return FaultOfRow(raw, reader, kAfterQuoteError);
    case Place::kPlain:
    case Place::kQuoteInQuoted:
      return EndRow(raw, reader);
  }
  return Step::kEnd;
}

void KeepByte(RawRow& raw, char byte) {
  if (!raw.isTooLong) raw.field += byte;
}

// Past the limit the row is only followed to its end, not kept.
void CountByte(RawRow& raw, const RowReader& reader) {
  // Quotes, commas and the line end count as well: with a limit of 5, "abc" and CR LF just fit,
  // while "abcd" and CR LF are too long.
  if (++raw.bytes <= reader.rowLimit || raw.isTooLong) return;
  raw.isTooLong = true;
  // Swapping with an empty temporary frees the memory, which clear() would keep.
  std::string().swap(raw.field);
  std::vector<std::string>().swap(raw.row.fields);
}

// Whether a byte ends a run of a field's plain bytes: what the reading of
// the place acts on, and a line end, which is counted.
bool EndsRun(char c, Place place, char separator) {
  if (place == Place::kQuoted) return c == '"' || c == '\n';
  return c == separator || c == '"' || c == '\r' || c == '\n';
}

// The plain bytes of a field that lie in the buffer, kept as one run: most
// of a text, which then need not go byte by byte. A row past the limit is
// left to the byte steps to tell.
void TakeRun(RowReader& reader, RawRow& raw, Place place) {
  const char* start = reader.buffer.data() + reader.next;
  std::size_t room = std::min(reader.end - reader.next, reader.rowLimit - raw.bytes);
  std::size_t length = 0;
  while (length < room && !EndsRun(start[length], place, reader.separator)) ++length;
  raw.field.append(start, length);
  raw.bytes += length;
  reader.next += length;
}

Step ReadRawRow(RowReader& reader, RawRow& raw) {
  raw.row.line = reader.line;
  Place place = Place::kFieldStart;
  bool hasByte = false;
  for (;;) {
    if ((place == Place::kPlain || place == Place::kQuoted) && !raw.isTooLong) {
      TakeRun(reader, raw, place);
    }
    int byte = TakeByte(reader);
    if (byte < 0) return EndOfText(raw, reader, place, hasByte);
    hasByte = true;
    CountByte(raw, reader);
    char c = static_cast<char>(byte);
    switch (place) {
      case Place::kFieldStart:
        if (c == '"') {
          place = Place::kQuoted;
          raw.isQuoted = true;
          raw.quoteLine = reader.line;
          continue;
        }
        place = Place::kPlain;
        [[fallthrough]];
      case Place::kPlain:
        if (c == reader.separator) {
          EndField(raw);
          place = Place::kFieldStart;
        } else if (c == '\n') {
          return EndRow(raw, reader);
        } else if (c == '\r') {
          place = Place::kPlainReturn;
        } else if (c == '"') {
          return FaultOfRow(raw, reader, "кавычка внутри поля без кавычек");
        } else {
          KeepByte(raw, c);
        }
        continue;
      case Place::kPlainReturn:
        if (c == '\n') return EndRow(raw, reader);
        KeepByte(raw, '\r');
        if (c == '\r') continue;
        if (c == reader.separator) {
          EndField(raw);
          place = Place::kFieldStart;
          continue;
        }
        if (c == '"') return FaultOfRow(raw, reader, "кавычка внутри поля без кавычек");
        KeepByte(raw, c);
        place = Place::kPlain;
        continue;
      case Place::kQuoted:
        if (c == '"') {
          place = Place::kQuoteInQuoted;
        } else {
          KeepByte(raw, c);
        }
        continue;
      case Place::kQuoteInQuoted:
        if (c == '"') {
          KeepByte(raw, c);
          place = Place::kQuoted;
        } else if (c == reader.separator) {
          EndField(raw);
          place = Place::kFieldStart;
        } else if (c == '\n') {
          return EndRow(raw, reader);
        } else if (c == '\r') {
          place = Place::kQuoteReturn;
        } else {
          return FaultOfRow(raw, reader, kAfterQuoteError);
        }
        continue;
      case Place::kQuoteReturn:
        if (c == '\n') return EndRow(raw, reader);
        return FaultOfRow(raw, reader, kAfterQuoteError);
    }
  }
}

// The held row or fault after the blank lines before it.
Step TakeHeld(RowReader& reader, Row& row, Fault& fault) {
  reader.hasHeld = false;
  if (reader.isHeldRow) {
    std::swap(row, reader.held);
    return Step::kRow;
  }
  fault = std::move(reader.heldFault);
  return Step::kFault;
}

}  // namespace

void AppendField(std::string& out, std::string_view field, char separator) {
  if (!NeedsQuotes(field, separator)) {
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

void AppendRow(std::string& out, std::initializer_list<std::string_view> fields, char separator) {
  bool isFirst = true;
  for (std::string_view field : fields) {
    if (!isFirst) out += separator;
    AppendField(out, field, separator);
    isFirst = false;
  }
  out += "\r\n";
}

Step ReadRow(RowReader& reader, Row& row, Fault& fault) {
  for (;;) {
    if (reader.blanks > 0 && reader.hasHeld) {
      // Held blank lines follow one another without a gap, so the first number and the count are
      // enough to rebuild them.
      row.line = reader.blankLine++;
      row.fields.assign(1, std::string());
      --reader.blanks;
      return Step::kRow;
    }
    if (reader.hasHeld) return TakeHeld(reader, row, fault);
    if (reader.isLost) return Step::kEnd;
    bool isHolding = reader.blanks > 0;
    RawRow raw{isHolding ? reader.held : row, isHolding ? reader.heldFault : fault, {}};
    Step step = ReadRawRow(reader, raw);
    if (step == Step::kEnd) return step;  // blank lines at the end make no row
    if (step == Step::kRow && raw.isBlank) {
      if (reader.blanks++ == 0) reader.blankLine = raw.row.line;
      continue;
    }
    if (!isHolding) return step;
    reader.hasHeld = true;
    reader.isHeldRow = step == Step::kRow;
  }
}

Parsed ParseCsv(std::string_view text, std::size_t rowLimit) {
  // The reader carries its 64 KiB buffer inside itself, so it is put on the heap and not on the
  // stack.
  auto reader = std::make_unique<RowReader>();
  reader->rowLimit = rowLimit;
  reader->read = [&text](char* buffer, std::size_t capacity) {
    std::size_t taken = std::min(capacity, text.size());
    std::memcpy(buffer, text.data(), taken);
    text.remove_prefix(taken);
    return taken;
  };
  Parsed parsed;
  for (;;) {
    Row row;
    Fault fault;
    Step step = ReadRow(*reader, row, fault);
    if (step == Step::kEnd) return parsed;
    if (step == Step::kRow) {
      parsed.rows.push_back(std::move(row));
    } else {
      parsed.faults.push_back(std::move(fault));
    }
  }
}

std::string TooLongText(std::size_t rowLimit) {
  return "длиннее " + std::to_string(rowLimit) +
         " байт: столько текста у одного читателя не бывает";
}

}  // namespace csv
