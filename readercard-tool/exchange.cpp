#include "readercard-tool/exchange.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "readercard-tool/cardtext.h"
#include "readercard-tool/csv.h"
#include "readercard-tool/fields.h"
#include "readercard/checks.h"

namespace exchange {

namespace {

using readers::ReaderRecord;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
const std::vector<std::string> kCsvColumns = {fields::kNameKey, fields::kPhoneKey,
                                              fields::kBirthDateKey, fields::kBooksKey};

void AppendJoinedBooks(std::string& out, const ReaderRecord& record) {
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    if (k > 1) cardtext::AppendGlyphs(out, readers::kBookSeparator);
    cardtext::AppendGlyphs(out, readers::BookOf(record, k));
  }
}

// A JSON string of the glyphs of a stored text. Written here rather than
// through a document per reader: an export streams the whole file.
bool NeedsJsonEscape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void AppendJsonText(std::string& out, std::string_view cp866Text) {
  out += '"';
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
    AppendJsonMember(out, fields::kTitleKey, title);
    out += ',';
    AppendJsonMember(out, fields::kTakenKey, taken);
  } else {
    AppendJsonMember(out, fields::kEntryKey, entry);
  }
  out += '}';
}

// Puts the UTF-8 text into `target` in code page 866, or tells why not.
bool Encode(std::string_view utf8, std::string& target, const Refusal& where,
            const InputSink& sink) {
  cardtext::Encoded encoded = cardtext::EncodeUtf8(utf8);
  if (!encoded.refusal.empty()) {
    Refusal refusal = where;
    refusal.reason = std::move(encoded.refusal);
    sink.takeRefusal(std::move(refusal));
    return false;
  }
  target = std::move(encoded.bytes);
  return true;
}

// The text's bytes without a byte order mark at its start.
csv::ReadBytes WithoutByteOrderMark(const csv::ReadBytes& read) {
  return [read, isFirst = true](char* buffer, std::size_t capacity) mutable -> std::size_t {
    if (!isFirst) return read(buffer, capacity);
    isFirst = false;
    std::size_t taken = 0;
    while (taken < kByteOrderMark.size()) {
      std::size_t got = read(buffer + taken, capacity - taken);
      if (got == 0) break;
      taken += got;
    }
    if (!std::string_view(buffer, taken).starts_with(kByteOrderMark)) return taken;
    taken -= kByteOrderMark.size();
    std::memmove(buffer, buffer + kByteOrderMark.size(), taken);
    return taken > 0 ? taken : read(buffer, capacity);
  };
}

// --- CSV ----------------------------------------------------------------

void ReadCsvRow(csv::Row& row, const InputSink& sink) {
  if (row.fields.size() != kCsvColumns.size()) {
    sink.takeRefusal({row.line, 0, "",
                      "полей " + std::to_string(row.fields.size()) +
                          ", а нужно 4: name,phone,birth_date,books"});
    return;
  }
  InputReader reader;
  reader.line = row.line;
  std::string books;
  auto at = [&row](const char* field) { return Refusal{row.line, 0, field, ""}; };
  bool isEncoded = Encode(row.fields[0], reader.name, at(fields::kNameField), sink);
  isEncoded &= Encode(row.fields[1], reader.phone, at(fields::kPhoneField), sink);
  isEncoded &= Encode(row.fields[2], reader.birthDate, at(fields::kBirthDateField), sink);
  isEncoded &= Encode(row.fields[3], books, at(fields::kBooksField), sink);
  if (!isEncoded) return;
  reader.books = SplitBooks(books);
  sink.takeReader(reader);
}

void ReadCsv(const csv::ReadBytes& read, const InputSink& sink) {
  auto reader = std::make_unique<csv::RowReader>();
  reader->read = read;
  reader->rowLimit = kReaderBytesLimit;
  csv::Row row;
  csv::Fault fault;
  csv::Step step = csv::ReadRow(*reader, row, fault);
  // A header with a fault is told as one, and the rows after it are
  // judged; a first row that is not the header is not this form at all.
  if (step != csv::Step::kFault && (step == csv::Step::kEnd || row.fields != kCsvColumns)) {
    sink.takeRefusal({1, 0, "", "первая строка не name,phone,birth_date,books"});
    return;
  }
  for (;;) {
    // Each fault is that row's refusal; the other rows are judged all the same.
    if (step == csv::Step::kFault) sink.takeRefusal({fault.line, 0, "", std::move(fault.error)});
    step = csv::ReadRow(*reader, row, fault);
    if (step == csv::Step::kEnd) return;
    if (step == csv::Step::kRow) ReadCsvRow(row, sink);
  }
}

// --- JSON ---------------------------------------------------------------

// The input as the JSON parser takes it, a character at a time, telling
// the line it has come to and how far the element being read reaches.
class JsonSource : public std::streambuf {
 public:
  explicit JsonSource(const csv::ReadBytes& read) : read_(read) {}

  // The line of the last character taken.
  int Line() {
    for (; counted_ < gptr(); ++counted_) line_ += *counted_ == '\n';
    return line_;
  }
  std::int64_t Taken() const { return chunkStart_ + (gptr() - eback()); }
  // From here on the element's bytes are counted, up to the limit.
  void StartElement() { elementStart_ = Taken(); }
  bool IsElementTooLong() const {
    return Taken() - elementStart_ > static_cast<std::int64_t>(kReaderBytesLimit);
  }
  bool IsCutShort() const { return isCutShort_; }

 protected:
  int_type underflow() override {
    Line();
    // The parser would hold a string of any length: the text ends for it.
    if (IsElementTooLong()) {
      isCutShort_ = true;
      return traits_type::eof();
    }
    chunkStart_ = Taken();
    std::size_t got = read_(buffer_.data(), buffer_.size());
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    counted_ = buffer_.data();
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(buffer_[0]);
  }

 private:
  const csv::ReadBytes& read_;
  std::array<char, 64 * 1024> buffer_{};
  std::int64_t chunkStart_ = 0;
  std::int64_t elementStart_ = 0;
  const char* counted_ = nullptr;
  int line_ = 1;
  bool isCutShort_ = false;
};

// What a member was given: a string's text, or the kind of value it was.
struct JsonText {
  bool isGiven = false;
  const char* otherKind = nullptr;  // set when the value is not a string
  std::string text;
};

struct JsonBook {
  const char* otherKind = nullptr;  // set when the book is not an object
  JsonText title, taken, entry;
};

// The readers of a JSON array, each judged as it closes: the parser hands
// on the values one by one and nothing but the reader being read is held.
// Depths: 1 the array, 2 a reader, 3 its books, 4 a book.
class JsonReaders {
 public:
  using Json = nlohmann::json;

  JsonReaders(JsonSource& source, const InputSink& sink) : source_(source), sink_(sink) {}

  bool null() { return Scalar("null"); }
  bool boolean(bool) { return Scalar("логическое значение"); }
  bool number_integer(Json::number_integer_t) { return Scalar("число"); }
  bool number_unsigned(Json::number_unsigned_t) { return Scalar("число"); }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar("число"); }
  bool binary(Json::binary_t&) { return Scalar("двоичные данные"); }
  bool string(std::string& value) {
    if (ignored_ > 0) return true;
    if (JsonText* text = TextAtKey()) {
      text->isGiven = true;
      text->otherKind = nullptr;
      text->text = std::move(value);
      return true;
    }
    return Scalar("строка");
  }
  bool key(std::string& name) {
    if (ignored_ == 0) key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) {
    if (ignored_ > 0 || (depth_ != 1 && depth_ != 3)) return Container("объект");
    if (depth_ == 1) StartReader();
    if (depth_ == 3) books_.emplace_back();
    ++depth_;
    key_.clear();
    return true;
  }
  bool end_object() {
    if (ignored_ > 0) {
      --ignored_;
      return true;
    }
    --depth_;
    return depth_ != 1 || EndReader();
  }
  bool start_array(std::size_t) {
    if (ignored_ == 0 && depth_ == 0) {
      depth_ = 1;
      source_.StartElement();
      return true;
    }
    if (ignored_ == 0 && depth_ == 2 && key_ == fields::kBooksKey) {
      areBooksGiven_ = true;
      booksKind_ = nullptr;
      books_.clear();
      depth_ = 3;
      return true;
    }
    return Container("массив");
  }
  bool end_array() {
    if (ignored_ > 0) {
      --ignored_;
    } else {
      --depth_;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (source_.IsCutShort()) {
      RefuseTooLong();
      return false;
    }
    // Not about one reader: the place in the text is what helps.
    std::string reason = error.id == 406 ? "не JSON: число вне пределов" : "не JSON";
    sink_.takeRefusal({source_.Line(), 0, "", std::move(reason)});
    return false;
  }

 private:
  JsonText* TextAtKey() {
    if (depth_ == 2 && key_ == fields::kNameKey) return &name_;
    if (depth_ == 2 && key_ == fields::kPhoneKey) return &phone_;
    if (depth_ == 2 && key_ == fields::kBirthDateKey) return &birthDate_;
    if (depth_ == 4 && key_ == fields::kTitleKey) return &books_.back().title;
    if (depth_ == 4 && key_ == fields::kTakenKey) return &books_.back().taken;
    if (depth_ == 4 && key_ == fields::kEntryKey) return &books_.back().entry;
    return nullptr;
  }

  // A value that is not a string where one is awaited, or not what an
  // element of the array or of the books must be.
  bool Misplaced(const char* kind) {
    if (JsonText* text = TextAtKey()) {
      text->isGiven = true;
      text->otherKind = kind;
    } else if (depth_ == 2 && key_ == fields::kBooksKey) {
      areBooksGiven_ = true;
      booksKind_ = kind;
    } else if (depth_ == 3) {
      books_.emplace_back().otherKind = kind;
    } else if (depth_ == 1) {
      StartReader();
      Refuse("", std::string(kind) + ", а нужен объект", line_);
      return EndElement();
    } else if (depth_ == 0) {
      sink_.takeRefusal({source_.Line(), 0, "", "не массив читателей"});
      return false;
    }
    return true;
  }
  bool Scalar(const char* kind) { return ignored_ > 0 || Misplaced(kind); }
  bool Container(const char* kind) {
    if (ignored_ == 0 && !Misplaced(kind)) return false;
    ++ignored_;
    return true;
  }

  void StartReader() {
    ++element_;
    line_ = source_.Line();
    name_ = phone_ = birthDate_ = {};
    areBooksGiven_ = false;
    booksKind_ = nullptr;
    books_.clear();
  }

  void Refuse(std::string field, std::string reason, int line) {
    sink_.takeRefusal({line, element_, std::move(field), std::move(reason)});
  }
  void RefuseTooLong() {
    if (depth_ == 1) StartReader();  // the text between two elements is the next one's
    Refuse("", csv::TooLongText(kReaderBytesLimit) + "; остаток входа не прочитан", line_);
  }

  bool EndElement() {
    bool isTooLong = source_.IsElementTooLong();
    source_.StartElement();
    if (!isTooLong) return true;
    RefuseTooLong();
    return false;
  }

  // A member of the reader (`owner` empty) or of one of its books.
  bool TakeText(const JsonText& text, const std::string& owner, const char* key,
                std::string& target) {
    if (!text.isGiven) {
      Refuse(owner, std::string("нет поля ") + key, line_);
      return false;
    }
    std::string field = owner.empty() ? key : owner + ": " + key;
    if (text.otherKind != nullptr) {
      Refuse(field, std::string(text.otherKind) + ", а нужна строка", line_);
      return false;
    }
    return Encode(text.text, target, {line_, element_, field, ""}, sink_);
  }

  bool TakeBook(const JsonBook& book, int k, InputReader& reader) {
    std::string field = fields::BookFieldName(k);
    if (book.otherKind != nullptr) {
      Refuse(field, std::string(book.otherKind) + ", а нужен объект", line_);
      return false;
    }
    std::string entry, title, taken;
    if (book.entry.isGiven) {
      if (!TakeText(book.entry, field, fields::kEntryKey, entry)) return false;
    } else {
      bool isTaken = TakeText(book.title, field, fields::kTitleKey, title);
      isTaken &= TakeText(book.taken, field, fields::kTakenKey, taken);
      if (!isTaken) return false;
      entry = title + "/" + taken;
    }
    reader.books.push_back(std::move(entry));
    return true;
  }

  bool EndReader() {
    key_.clear();
    if (!EndElement()) return false;
    InputReader reader;
    reader.line = line_;
    reader.element = element_;
    bool isRead = TakeText(name_, "", fields::kNameKey, reader.name);
    isRead &= TakeText(phone_, "", fields::kPhoneKey, reader.phone);
    isRead &= TakeText(birthDate_, "", fields::kBirthDateKey, reader.birthDate);
    if (!areBooksGiven_) {
      Refuse("", std::string("нет поля ") + fields::kBooksKey, line_);
      return true;
    }
    if (booksKind_ != nullptr) {
      Refuse(fields::kBooksKey, std::string(booksKind_) + ", а нужен массив", line_);
      return true;
    }
    for (std::size_t k = 0; k < books_.size(); ++k) {
      isRead &= TakeBook(books_[k], static_cast<int>(k) + 1, reader);
    }
    if (isRead) sink_.takeReader(reader);
    return true;
  }

  JsonSource& source_;
  const InputSink& sink_;
  int depth_ = 0;
  int ignored_ = 0;  // depth inside a value that is not looked at
  std::string key_;
  int element_ = 0;
  int line_ = 1;
  JsonText name_, phone_, birthDate_;
  bool areBooksGiven_ = false;
  const char* booksKind_ = nullptr;
  std::vector<JsonBook> books_;
};

void ReadJson(const csv::ReadBytes& read, const InputSink& sink) {
  JsonSource source(read);
  std::istream stream(&source);
  JsonReaders readers(source, sink);
  nlohmann::json::sax_parse(stream, &readers);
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
  AppendJsonMember(out, fields::kNameKey, runtime::TextOf(record.Name));
  out += ',';
  AppendJsonMember(out, fields::kPhoneKey, runtime::TextOf(record.Phone));
  out += ',';
  AppendJsonMember(out, fields::kBirthDateKey, runtime::TextOf(record.BirthDate));
  out += ",\"";
  out += fields::kBooksKey;
  out += "\":[";
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    if (k > 1) out += ',';
    AppendJsonBook(out, readers::BookOf(record, k));
  }
  out += "]}";
}

void ReadInput(Format format, const csv::ReadBytes& read, const InputSink& sink) {
  csv::ReadBytes bytes = WithoutByteOrderMark(read);
  if (format == Format::kCsv) {
    ReadCsv(bytes, sink);
  } else {
    ReadJson(bytes, sink);
  }
}

Input ReadInput(Format format, std::string_view text) {
  Input input;
  InputSink sink{[&input](InputReader& reader) { input.readers.push_back(std::move(reader)); },
                 [&input](Refusal&& refusal) { input.refusals.push_back(std::move(refusal)); }};
  ReadInput(
      format,
      [&text](char* buffer, std::size_t capacity) {
        std::size_t taken = std::min(capacity, text.size());
        std::memcpy(buffer, text.data(), taken);
        text.remove_prefix(taken);
        return taken;
      },
      sink);
  return input;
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
