// JSON as export writes it and as other programs do: an array of objects
// or one object a line (JSON Lines), the books an array or the one text of
// the CSV form, a phone a string or a number.
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <vector>

#include "readercard-tool/exchange_input.h"
#include "readercard-tool/fields.h"

namespace exchange_input {

namespace {

using exchange::InputReader;
using exchange::InputSink;
using exchange::Refusal;

// The input as the JSON parser takes it, a character at a time, telling
// the line and column it has come to and how far the element being read
// reaches.
class JsonSource : public std::streambuf {
 public:
  explicit JsonSource(const csv::ReadBytes& read) : read_(read) {}

  // The line of the last character taken, and its column in characters.
  int Line() {
    for (; counted_ < gptr(); ++counted_) {
      if (*counted_ == '\n') {
        ++line_;
        column_ = 0;
      } else if ((static_cast<unsigned char>(*counted_) & 0xC0) != 0x80) {
        ++column_;
      }
    }
    return line_;
  }
  int Column() {
    Line();
    return column_;
  }
  std::int64_t Taken() const { return chunkStart_ + (gptr() - eback()); }
  // From here on the element's bytes are counted, up to the limit.
  void StartElement() { elementStart_ = Taken(); }
  bool IsElementTooLong() const {
    return Taken() - elementStart_ > static_cast<std::int64_t>(exchange::kReaderBytesLimit);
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
  int column_ = 0;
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

// The readers of a JSON array, or of JSON Lines (one object a line, read
// as the elements of an array), each judged as it closes: the parser hands
// on the values one by one and nothing but the reader being read is held.
// Depths: 1 the array, 2 a reader, 3 its books, 4 a book.
class JsonReaders {
 public:
  using Json = nlohmann::json;

  JsonReaders(JsonSource& source, const InputSink& sink) : source_(source), sink_(sink) {}

  // JSON Lines: every value stands where an element of the array would.
  void TakeLines() {
    depth_ = 1;
    source_.StartElement();
  }

  // null is an empty field, and no books.
  bool null() {
    if (ignored_ > 0) return true;
    if (JsonText* text = TextAtKey()) {
      *text = {true, nullptr, ""};
      return true;
    }
    if (depth_ == 2 && key_ == fields::kBooksKey) return StartBooks({});
    return Scalar("null");
  }
  bool boolean(bool) { return Scalar("логическое значение"); }
  // A phone written as a number is its digits.
  bool number_integer(Json::number_integer_t value) { return Number(std::to_string(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Number(std::to_string(value)); }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar("число"); }
  bool binary(Json::binary_t&) { return Scalar("двоичные данные"); }
  bool string(std::string& value) {
    if (ignored_ > 0) return true;
    if (JsonText* text = TextAtKey()) {
      *text = {true, nullptr, std::move(value)};
      return true;
    }
    // The books as the one text of the CSV form.
    if (depth_ == 2 && key_ == fields::kBooksKey)
      return StartBooks({true, nullptr, std::move(value)});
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
      depth_ = 3;
      return StartBooks({});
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
    int line = source_.Line();
    sink_.takeRefusal({line, source_.Column(), 0, "", std::move(reason)});
    return false;
  }

 private:
  // The books given anew: an array to come, none, or the joined text.
  bool StartBooks(JsonText joined) {
    areBooksGiven_ = true;
    booksKind_ = nullptr;
    books_.clear();
    joinedBooks_ = std::move(joined);
    return true;
  }

  bool Number(std::string digits) {
    if (ignored_ == 0 && depth_ == 2 && key_ == fields::kPhoneKey) {
      phone_ = {true, nullptr, std::move(digits)};
      return true;
    }
    return Scalar("число");
  }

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
      int line = source_.Line();
      sink_.takeRefusal({line, source_.Column(), 0, "", "не массив читателей"});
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
    column_ = source_.Column();
    name_ = phone_ = birthDate_ = joinedBooks_ = {};
    areBooksGiven_ = false;
    booksKind_ = nullptr;
    books_.clear();
  }

  void Refuse(std::string field, std::string reason, int line) {
    sink_.takeRefusal({line, column_, element_, std::move(field), std::move(reason)});
  }
  void RefuseTooLong() {
    if (depth_ == 1) StartReader();  // the text between two elements is the next one's
    Refuse("", csv::TooLongText(exchange::kReaderBytesLimit) + "; остаток входа не прочитан",
           line_);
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
    if (!Encode(text.text, target, {line_, column_, element_, field}, sink_)) return false;
    if (key == std::string_view(fields::kBirthDateKey) ||
        key == std::string_view(fields::kTakenKey)) {
      target = CardDate(target);
    }
    if (key == std::string_view(fields::kEntryKey)) target = CardBook(target);
    return true;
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
    reader.column = column_;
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
    if (joinedBooks_.isGiven) {
      std::string joined;
      if (!Encode(joinedBooks_.text, joined, {line_, column_, element_, fields::kBooksKey},
                  sink_)) {
        return true;
      }
      for (const std::string& book : exchange::SplitBooks(joined)) {
        reader.books.push_back(CardBook(book));
      }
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
  int column_ = 0;
  JsonText name_, phone_, birthDate_, joinedBooks_;
  bool areBooksGiven_ = false;
  const char* booksKind_ = nullptr;
  std::vector<JsonBook> books_;
};

}  // namespace

void ReadJson(const csv::ReadBytes& read, const InputSink& sink) {
  std::string head = ReadHead(read, exchange::kReaderBytesLimit);
  char mark = FirstMark(head);
  if (mark != 0 && mark != '[' && mark != '{') {
    bool isCsv = head.find(fields::kNameKey) != std::string::npos;
    sink.takeRefusal({1, 1, 0, "",
                      isCsv ? "это CSV, а не JSON: загрузите с --format csv"
                            : "не JSON: ни массив, ни объект в строке"});
    return;
  }
  csv::ReadBytes bytes = AfterHead(std::move(head), read);
  auto source = std::make_unique<JsonSource>(bytes);
  std::istream stream(source.get());
  JsonReaders readers(*source, sink);
  if (mark != '{') {
    nlohmann::json::sax_parse(stream, &readers);
    return;
  }
  // One value at a time, each ending where its object closes.
  readers.TakeLines();
  for (;;) {
    int next = stream.peek();
    while (next == ' ' || next == '\t' || next == '\r' || next == '\n') {
      stream.get();
      next = stream.peek();
    }
    if (next == std::char_traits<char>::eof()) return;
    if (!nlohmann::json::sax_parse(stream, &readers, nlohmann::json::input_format_t::json, false)) {
      return;
    }
  }
}

}  // namespace exchange_input
