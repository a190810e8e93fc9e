// The pure rules of readercard-tool: RFC 4180 text both ways, the books
// field of a CSV row, the two date forms, the formula guard, the CSV and
// JSON that other programs write, and texts between code page 866 and UTF-8.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp866.h"
#include "readercard-tool/cardtext.h"
#include "readercard-tool/csv.h"
#include "readercard-tool/dateforms.h"
#include "readercard-tool/exchange.h"

namespace {

using Fields = std::vector<std::string>;

// A comma, a double quote, CR or LF makes a field quoted. A semicolon does not, since rows are
// written with commas. Quotes inside are doubled, so the 8 characters of say "hi" become 12: two
// more for the doubled quotes and two for the outer pair.
TEST(Csv, FieldsAreQuotedOnlyWhereTheyMustBe) {
  struct Case {
    const char* field;
    const char* written;
  };
  for (const Case& c : {Case{"", ""}, Case{"Сомов Д.Д.", "Сомов Д.Д."}, Case{"a;b", "a;b"},
                        Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                        Case{"two\r\nlines", "\"two\r\nlines\""}, Case{"lf\n", "\"lf\n\""}}) {
    SCOPED_TRACE(c.field);
    std::string out;
    csv::AppendField(out, c.field);
    EXPECT_EQ(out, c.written);
  }
}

TEST(Csv, RowsAreReadWithTheLineEachStartsOn) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<Fields> rows;
    // Line numbers count from 1 and are indexed together with rows, so both lists of a case must
    // have the same length.
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"CR LF rows", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"LF rows, no last line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"empty fields", ",,\r\n", {{"", "", ""}}, {1}},
      {"quoted comma and quotes", "\"a,\"\"b\"\"\",c\r\n", {{"a,\"b\"", "c"}}, {1}},
      {"line ends inside quotes move the next row down",
       "\"x\r\ny\nz\",1\r\nnext,2\r\n",
       {{"x\r\ny\nz", "1"}, {"next", "2"}},
       {1, 4}},
      {"empty quoted field at the end", "a,\"\"\r\n", {{"a", ""}}, {1}},
      {"a blank line is a row of one empty field",
       "a\r\n\r\nb\r\n",
       {{"a"}, {""}, {"b"}},
       {1, 2, 3}},
      {"blank lines at the end make no row", "a,b\r\n\r\n\n\r\n", {{"a", "b"}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    csv::Parsed parsed = csv::ParseCsv(c.text);
    EXPECT_TRUE(parsed.faults.empty());
    // Stops the test on a wrong count, because the loop below indexes parsed.rows by the expected
    // size.
    ASSERT_EQ(parsed.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(parsed.rows[i].fields, c.rows[i]);
      EXPECT_EQ(parsed.rows[i].line, c.lines[i]);
    }
  }
}

// A fault confined to its row is told at its line and the next rows are
// read; a quote never closed takes the rest of the text.
TEST(Csv, MalformedRowsAreToldAtTheirLinesAndTheOthersRead) {
  struct Case {
    const char* text;
    std::vector<int> faultLines;
    std::vector<int> rowLines;
  };
  const Case cases[] = {
      {"a,b\r\n\"open\r\nstill open\r\nc,d\r\n", {2}, {1}},
      {"a,b\r\nc\"d,e\r\nf,g\r\n", {2}, {1, 3}},
      {"ok\r\n\"closed\"x,y\r\nok\r\nx\"\nlast", {2, 4}, {1, 3, 5}},
      {"\"multi\r\nline\"x,y\r\nok\r\n", {2}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    csv::Parsed parsed = csv::ParseCsv(c.text);
    std::vector<int> faultLines, rowLines;
    for (const csv::Fault& fault : parsed.faults) {
      EXPECT_NE(fault.error, "");
      faultLines.push_back(fault.line);
    }
    for (const csv::Row& row : parsed.rows) rowLines.push_back(row.line);
    EXPECT_EQ(faultLines, c.faultLines);
    EXPECT_EQ(rowLines, c.rowLines);
  }
}

// The rows of a text read a byte at a time, as a slow pipe gives them.
csv::Parsed ParseByteByByte(std::string_view text, std::size_t rowLimit) {
  auto reader = std::make_unique<csv::RowReader>();
  reader->rowLimit = rowLimit;
  // The lambda holds text by reference, so each call shortens the same view and the next call goes
  // on from there. Returning 0 tells the reader that the input has ended.
  reader->read = [&text](char* buffer, std::size_t) {
    if (text.empty()) return std::size_t{0};
    buffer[0] = text[0];
    text.remove_prefix(1);
    return std::size_t{1};
  };
  csv::Parsed parsed;
  // A fault does not end the loop; only kEnd does, so reading goes on past a bad row. Row and
  // fault are made anew on each turn because the previous ones were moved from.
  for (;;) {
    csv::Row row;
    csv::Fault fault;
    csv::Step step = csv::ReadRow(*reader, row, fault);
    if (step == csv::Step::kEnd) return parsed;
    if (step == csv::Step::kRow) parsed.rows.push_back(std::move(row));
    if (step == csv::Step::kFault) parsed.faults.push_back(std::move(fault));
  }
}

// A row longer than the limit is told at its line, not held, and the
// rows after it are read; line ends cut between two reads count the same.
TEST(Csv, ARowPastTheLimitIsToldAndTheRowsAfterItRead) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<int> faultLines;
    std::vector<Fields> rows;
  };
  const Case cases[] = {
      {"plain", "a,b\r\n0123456789,x\r\nc,d\r\n", {2}, {{"a", "b"}, {"c", "d"}}},
      {"quoted over lines",
       "a,b\r\n\"01\r\n23456789\"\r\n\r\nc,d",
       {2},
       {{"a", "b"}, {""}, {"c", "d"}}},
      {"just at the limit, its line end counted", "012345\r\n", {}, {{"012345"}}},
      {"blank lines held, then dropped at the end", "a\r\n\r\n\n\r\n", {}, {{"a"}}},
      {"a quote never closed past the limit", "a\r\n\"0123456789\r\nb\r\n", {2}, {{"a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both ways of reading must give the same rows and faults, so the result cannot depend on how
    // the input is cut into reads.
    for (csv::Parsed parsed : {csv::ParseCsv(c.text, 8), ParseByteByByte(c.text, 8)}) {
      std::vector<int> faultLines;
      for (const csv::Fault& fault : parsed.faults) faultLines.push_back(fault.line);
      EXPECT_EQ(faultLines, c.faultLines);
      std::vector<Fields> rows;
      for (const csv::Row& row : parsed.rows) rows.push_back(row.fields);
      EXPECT_EQ(rows, c.rows);
    }
  }
  // A row that is merely too long gets the limit's text. One that is too long and also never
  // closes its quote gets the unclosed quote's text, which says that the rest of the input was not
  // read.
  EXPECT_EQ(csv::ParseCsv("0123456789\r\n", 8).faults.at(0).error, csv::TooLongText(8));
  EXPECT_EQ(csv::ParseCsv("\"0123456789\r\n", 8).faults.at(0).error,
            "кавычка не закрыта: остаток входа не прочитан");
}

TEST(Csv, WrittenRowsReadBackAsTheyWere) {
  const std::vector<Fields> rows = {{"name", "phone"}, {"a,b", "\"q\""}, {"x\r\ny", ""}};
  std::string text;
  // Exactly two fields are passed on, so each row in the table above must have two.
  for (const Fields& row : rows) csv::AppendRow(text, {row[0], row[1]});
  csv::Parsed parsed = csv::ParseCsv(text);
  ASSERT_EQ(parsed.rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(parsed.rows[i].fields, rows[i]);
}

TEST(BooksField, SplitsOnlyAfterAWholeEntry) {
  struct Case {
    const char* joined;
    Fields books;
    // True when a semicolon without a space after it still divided two entries.
    bool isGlued = false;
  };
  // An entry is whole once it ends in a slash and a date in either form. In "Tom;
  // Jerry/01.01.2000; C/02.02.2001" the first semicolon follows no date and stays in the title,
  // while the second splits. A semicolon with nothing after it stays in the last entry, and dates
  // are not rewritten here.
  const Case cases[] = {
      {"", {}},
      {"A/01.01.2000", {"A/01.01.2000"}},
      {"A/01.01.2000; B/02.02.2001", {"A/01.01.2000", "B/02.02.2001"}},
      {"Tom; Jerry/01.01.2000; C/02.02.2001", {"Tom; Jerry/01.01.2000", "C/02.02.2001"}},
      {"no date; A/01.01.2000", {"no date; A/01.01.2000"}},
      {"A/01.01.2000; no date", {"A/01.01.2000", "no date"}},
      {"A/01.01.2000;B/02.02.2001", {"A/01.01.2000", "B/02.02.2001"}, true},
      {"A/2000-01-01; B/2001-02-02", {"A/2000-01-01", "B/2001-02-02"}},
      {"Tom;Jerry/01.01.2000", {"Tom;Jerry/01.01.2000"}},
      {"A/01.01.2000;", {"A/01.01.2000;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    bool isGlued = false;
    EXPECT_EQ(exchange::SplitBooks(c.joined, isGlued), c.books);
    EXPECT_EQ(isGlued, c.isGlued);
  }
}

TEST(DateForms, IsoDatesAreTakenInTheCardsFormAndNothingElseIsGuessed) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // Only four, two and two digits joined by hyphens are turned round. Anything else, such as a
  // two-digit year or a one-digit month, passes through unchanged.
  const Case cases[] = {
      {"1989-09-01", "01.09.1989"}, {"01.09.1989", "01.09.1989"}, {"01.09.89", "01.09.89"},
      {"1989/09/01", "1989/09/01"}, {"89-09-01", "89-09-01"},     {"1989-9-1", "1989-9-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(dateforms::InCardForm(c.given), c.stored);
  }
  // A book's date is converted only after a slash; with a space before it, the text is left alone.
  EXPECT_EQ(dateforms::BookInCardForm("Мир/2006-11-06"), "Мир/06.11.2006");
  EXPECT_EQ(dateforms::BookInCardForm("Мир 2006-11-06"), "Мир 2006-11-06");
  EXPECT_EQ(dateforms::InIsoForm("29.02.1960"), "1960-02-29");
  EXPECT_EQ(dateforms::InIsoForm("1.2.1960"), "1.2.1960");
}

// A cell that begins like a formula is guarded in the spreadsheet form;
// the plain form guards only a cell that already looks guarded, so that
// every cell comes back as it was.
TEST(FormulaGuard, EveryCellComesBackAsItWasInBothForms) {
  for (const char* cell :
       {"=Сидоров В.В.", "+7", "-x", "@home", "'=x", "''+x", "'plain", "plain", "", "'", "a=b"}) {
    SCOPED_TRACE(cell);
    for (bool isSpreadsheet : {false, true}) {
      std::string written = cell;
      // One apostrophe is put in front, and WithoutFormulaGuard takes one off without being told
      // the form. That is why '=x needs a guard even in the plain form: written bare, it would
      // come back as =x.
      if (exchange::NeedsFormulaGuard(written, isSpreadsheet)) written.insert(0, 1, '\'');
      EXPECT_EQ(exchange::WithoutFormulaGuard(written), cell);
    }
  }
  // The loop above would also pass if nothing were ever guarded or stripped, so these two pin down
  // where the guard appears.
  EXPECT_TRUE(exchange::NeedsFormulaGuard("=x", true));
  EXPECT_FALSE(exchange::NeedsFormulaGuard("=x", false));
}

// The separator and the columns come from the header, whatever their
// order or case; blank rows are passed over; a reader's loans rows make
// him one reader.
TEST(CsvInput, HeadersOfOtherProgramsAreRead) {
  const std::string somov = "Сомов Д.Д.";
  struct Case {
    const char* label;
    std::string text;
    std::vector<Fields> readers;  // name, phone, birth date, books...
    std::size_t warnings = 0;
  };
  // The tabs case has an extra column x and a row of nothing but tabs; it gives one warning and no
  // refusal. In the loans case title and taken are joined with a slash, two rows become one reader
  // with two books in row order, and a row with both empty still makes a reader, without books.
  const Case cases[] = {
      {"semicolons",
       "name;phone;birth_date;books\r\n" + somov + ";8;1989-09-01;A/2000-01-01\r\n",
       {{somov, "8", "01.09.1989", "A/01.01.2000"}}},
      {"tabs, any order and case",
       "BOOKS\tPhone\tName\tbirth_date\tx\n\t\t\t\t\nA/01.01.2000\t8\t" + somov +
           "\t01.09.1989\t1\n",
       {{somov, "8", "01.09.1989", "A/01.01.2000"}},
       1},
      {"loans",
       "name,phone,birth_date,title,taken\r\n" + somov + ",8,01.09.1989,A,2000-01-01\r\n" + somov +
           ",8,01.09.1989,B,02.02.2001\r\nБ В.В.,9,01.09.1989,,\r\n",
       {{somov, "8", "01.09.1989", "A/01.01.2000", "B/02.02.2001"}, {"Б В.В.", "9", "01.09.1989"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    exchange::Input input = exchange::ReadInput(exchange::Format::kCsv, c.text);
    // The streamed reason is evaluated only when the check fails, so an empty refusals list is not
    // indexed.
    EXPECT_TRUE(input.refusals.empty()) << input.refusals[0].reason;
    EXPECT_EQ(input.warnings.size(), c.warnings);
    std::vector<Fields> readers;
    for (const exchange::InputReader& reader : input.readers) {
      // Names and books are held as code page bytes and turned back into UTF-8 to be compared with
      // the literals.
      Fields fields{cardtext::GlyphsOf(reader.name), reader.phone, reader.birthDate};
      for (const std::string& book : reader.books) fields.push_back(cardtext::GlyphsOf(book));
      readers.push_back(fields);
    }
    EXPECT_EQ(readers, c.readers);
  }
}

TEST(JsonInput, ArraysAndJsonLinesOfOtherWritersAreRead) {
  // Both texts must give the same reader. The phone may be a string or a bare number, and books
  // may be a list of objects or one joined string; blank lines at the end are harmless.
  const char* texts[] = {
      R"([{"name": "А Б.В.", "phone": "81234567890", "birth_date": "1989-09-01",
           "books": [{"title": "A", "taken": "2000-01-01"}]}])",
      "{\"name\": \"А Б.В.\", \"phone\": 81234567890, \"birth_date\": \"01.09.1989\", "
      "\"books\": \"A/01.01.2000\"}\n\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    exchange::Input input = exchange::ReadInput(exchange::Format::kJson, text);
    ASSERT_TRUE(input.refusals.empty()) << input.refusals[0].reason;
    ASSERT_EQ(input.readers.size(), 1u);
    EXPECT_EQ(input.readers[0].phone, "81234567890");
    EXPECT_EQ(input.readers[0].birthDate, "01.09.1989");
    EXPECT_EQ(input.readers[0].books, (Fields{"A/01.01.2000"}));
  }
  exchange::Input broken =
      exchange::ReadInput(exchange::Format::kJson, "{\"name\": \"x\"}\n{\"a\" 1}");
  ASSERT_FALSE(broken.refusals.empty());
  // Only the last refusal is checked, which leaves open whether the first line, having just a
  // name, is refused too. In {"a" 1} the 1 is column 6, so reading stops at 7.
  EXPECT_EQ(broken.refusals.back().reason, "не JSON");
  EXPECT_EQ(broken.refusals.back().line, 2);
  EXPECT_EQ(broken.refusals.back().column, 7) << "where reading stopped: the end of the token";
}

// Every code that can be typed into readercard comes back from its glyph;
// no glyph of a control code can be brought in.
TEST(CardText, TypableCodesComeBackFromTheirGlyphs) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    std::string byte(1, static_cast<char>(code));
    std::string glyph = cardtext::GlyphsOf(byte);
    // Checking byte by byte is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
    // above.
    for (char c : glyph) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
    cardtext::Encoded encoded = cardtext::EncodeUtf8(glyph);
    bool isTypable = code >= 0x20 && code != 0x7F;
    if (isTypable) {
      EXPECT_EQ(encoded.bytes, byte);
      EXPECT_EQ(encoded.refusal, "");
    } else if (code != 0) {  // NUL shows as a blank, which is typable
      EXPECT_NE(encoded.refusal, "");
    }
  }
}

TEST(CardText, TextsThatReadercardCouldNotHoldAreRefused) {
  // The two byte strings are malformed UTF-8: a lead byte with nothing after it, and an overlong
  // form of the slash. The last two are well formed but have no code in page 866.
  for (const char* utf8 : {"tab\there", "line\nend", "\xD0", "\xC0\xAF", "€", "日本"}) {
    SCOPED_TRACE(utf8);
    EXPECT_NE(cardtext::EncodeUtf8(utf8).refusal, "");
  }
  // Each character that cannot be encoded is listed in text order, and the и between them is not.
  EXPECT_EQ(cardtext::EncodeUtf8("€ и 日本").refusal,
            "знаки U+20AC, U+65E5, U+672C не набрать в readercard");
  cardtext::Encoded encoded = cardtext::EncodeUtf8("Сомов Д.Д. №1");
  EXPECT_EQ(encoded.refusal, "");
  EXPECT_EQ(encoded.bytes, std::string_view(cp866::Encode("Сомов Д.Д. №1")));
}

// What word processors put for a plain character is taken as that
// character, and counted by its kind.
TEST(CardText, TypographicFormsAreTakenAsTheirPlainCharacters) {
  cardtext::Mapped mapped;
  cardtext::Encoded encoded =
      cardtext::EncodeUtf8("«Е\u0308ж» “и” „й“ – — … ’ и\u0306\u2009x", &mapped);
  EXPECT_EQ(encoded.refusal, "");
  EXPECT_EQ(encoded.bytes, std::string_view(cp866::Encode("\"Ёж\" \"и\" \"й\" - - ... ' й x")));
  // Characters replaced are counted, not bytes written: the ellipsis counts once though it becomes
  // three dots. A letter with a combining mark counts once as well, while the й already in one
  // piece is not counted. So 6 + 1 + 2 + 1 + 1 + 2 = 13.
  EXPECT_EQ(mapped.Total(), 13);
  EXPECT_EQ(
      cardtext::MappedText(mapped),
      "кавычки 6, апострофы 1, тире 2, многоточия 1, узкие пробелы 1, буквы из двух знаков 2");
}

}  // namespace
