// The listing rules of readercard, on a given today, the report line, and
// the reader record as bytes.
#include "readercard/readers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "readercard/reader_forms.h"
#include "readercard/reader_record.h"
#include "support/text.h"

namespace {

// One row for either date rule. The two dates are written in opposite orders: today goes year,
// month, day, while the tested date goes day, month, year as the functions take it. The parts of
// the tested date are 16-bit, so rows can hold extremes such as -32768 that no calendar date has.
struct DateCase {
  const char* name;
  runtime::CalendarDate today;  // year, month, day
  std::int16_t day, month, year;
  bool expected;
};

// The rows come mostly in pairs on either side of the limit, 13 days false and 14 true. Across one
// month boundary the count is today's day plus the length of the month the book was taken in, less
// the day it was taken: from 20 January to 3 February, 3 + 31 - 20 = 14. The length must therefore
// come from the earlier month, and for February from its own year: 2000 divides by 400 and has 29
// days, 1900 does not and has 28.
TEST(IsBookOverdue, FourteenDaysOrMoreSinceTheBookWasTaken) {
  const DateCase cases[] = {
      {"13 days", {2005, 3, 15}, 2, 3, 2005, false},
      {"14 days", {2005, 3, 15}, 1, 3, 2005, true},
      {"taken today", {2005, 3, 15}, 15, 3, 2005, false},
      {"month end: 3 + 31 - 20 = 14", {2005, 2, 3}, 20, 1, 2005, true},
      {"month end: 3 + 31 - 21 = 13", {2005, 2, 3}, 21, 1, 2005, false},
      {"30-day month: 5 + 30 - 21 = 14", {2005, 5, 5}, 21, 4, 2005, true},
      {"30-day month: 5 + 30 - 22 = 13", {2005, 5, 5}, 22, 4, 2005, false},
      {"leap February: 5 + 29 - 20 = 14", {2004, 3, 5}, 20, 2, 2004, true},
      {"leap February: 5 + 29 - 21 = 13", {2004, 3, 5}, 21, 2, 2004, false},
      {"common February: 5 + 28 - 20 = 13", {2005, 3, 5}, 20, 2, 2005, false},
      {"common February: 5 + 28 - 19 = 14", {2005, 3, 5}, 19, 2, 2005, true},
      {"February of 2000 is leap", {2000, 3, 1}, 16, 2, 2000, true},
      {"February of 1900 is common: 1 + 28 - 16 = 13", {1900, 3, 1}, 16, 2, 1900, false},
      {"February of 1900: 1 + 28 - 15 = 14", {1900, 3, 1}, 15, 2, 1900, true},
      {"February of 1900: 2 + 28 - 17 = 13", {1900, 3, 2}, 17, 2, 1900, false},
      {"year end: 3 + 31 - 20 = 14", {2006, 1, 3}, 20, 12, 2005, true},
      {"year end: 3 + 31 - 21 = 13", {2006, 1, 3}, 21, 12, 2005, false},
      {"two month boundaries", {2005, 3, 1}, 31, 1, 2005, true},
      {"two months across a year end", {2006, 2, 1}, 31, 12, 2005, true},
      {"year difference 2", {2007, 1, 1}, 31, 12, 2005, true},
      {"a year ago, same day", {2006, 3, 15}, 15, 3, 2005, true},
      // A date after today gets no special treatment: the steps run as for any other.
      {"later day this month", {2005, 3, 15}, 20, 3, 2005, false},
      {"next month, earlier day: 15 - 1 = 14", {2005, 3, 15}, 1, 4, 2005, true},
      {"next month, 15 - 2 = 13", {2005, 3, 15}, 2, 4, 2005, false},
      {"next year: month 3 - 1 = 2", {2005, 3, 15}, 1, 1, 2006, true},
      {"next year, same month: 15 - 1 = 14", {2005, 3, 15}, 1, 3, 2006, true},
      {"next year, later month", {2005, 3, 15}, 15, 5, 2006, false},
      // From other writers: whatever the parts are, nothing overflows.
      {"year -32768", {2005, 3, 15}, 1, 1, -32768, true},
      {"year 32767, same month and day", {2005, 3, 15}, 15, 3, 32767, false},
      {"day -32768", {2005, 3, 15}, -32768, 3, 2005, true},
      {"unreadable date 00.00.0000", {2005, 3, 15}, 0, 0, 0, true},
      // Month 0 one before January has no length: nothing is added.
      {"month 0 in January", {2005, 1, 20}, 7, 0, 2005, false},
      {"month 0 in January, 14 days", {2005, 1, 20}, 6, 0, 2005, true},
  };
  // The check does not stop the test on a failure, so the remaining rows still run, and the trace
  // tells which one failed.
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readers::IsBookOverdue(c.day, c.month, c.year, c.today), c.expected);
  }
}

// Only a year difference of exactly 60 needs the month and the day: 61 is enough and 59 is too few
// whatever they are. So someone born on 29.02.1948 is not yet of age on 28.02.2008, where 28 is
// less than 29, but is on 28.02.2009, where the years already differ by 61.
TEST(IsPensionAge, SixtyOrMoreOnToday) {
  const DateCase cases[] = {
      {"60th birthday today", {2005, 3, 15}, 15, 3, 1945, true},
      {"60th birthday tomorrow", {2005, 3, 15}, 16, 3, 1945, false},
      {"birthday in an earlier month", {2005, 3, 15}, 28, 2, 1945, true},
      {"birthday in a later month", {2005, 3, 15}, 1, 4, 1945, false},
      {"year difference 61", {2005, 3, 15}, 31, 12, 1944, true},
      {"year difference 59", {2005, 3, 15}, 1, 1, 1946, false},
      {"60th birthday on New Year's Eve, today", {2005, 12, 31}, 31, 12, 1945, true},
      {"60th birthday on New Year's Day, the eve", {2005, 12, 31}, 1, 1, 1946, false},
      {"60th birthday on New Year's Day, today", {2006, 1, 1}, 1, 1, 1946, true},
      {"born 29.02.1944, on 28.02.2004", {2004, 2, 28}, 29, 2, 1944, false},
      {"born 29.02.1944, on 29.02.2004", {2004, 2, 29}, 29, 2, 1944, true},
      {"born 29.02.1944, on 01.03.2004", {2004, 3, 1}, 29, 2, 1944, true},
      {"born 29.02.1948, on 28.02.2008 (leap)", {2008, 2, 28}, 29, 2, 1948, false},
      {"born 29.02.1948, on 01.03.2009 (common)", {2009, 3, 1}, 29, 2, 1948, true},
      {"born 29.02.1948, on 28.02.2009 (common)", {2009, 2, 28}, 29, 2, 1948, true},
      // From other writers: nothing overflows.
      {"year -32768", {2005, 3, 15}, 1, 1, -32768, true},
      {"year 32767", {2005, 3, 15}, 1, 1, 32767, false},
      {"unreadable date 00.00.0000", {2005, 3, 15}, 0, 0, 0, true},
      {"day 32767 in the month of the 60th birthday", {2005, 3, 15}, 32767, 3, 1945, false},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readers::IsPensionAge(c.day, c.month, c.year, c.today), c.expected);
  }
}

using support::ToCp866;

readers::ReaderRecord MakeReader(std::string_view name, std::string_view phone,
                                 std::string_view birthDate) {
  // The braces zero the whole record, so its book count starts at 0 and AddBook fills the slots
  // from the first one.
  readers::ReaderRecord record{};
  record.Name = runtime::MakeShortText(ToCp866(name));
  record.Phone = runtime::MakeShortText(ToCp866(phone));
  record.BirthDate = runtime::MakeShortText(ToCp866(birthDate));
  return record;
}

// The stored count serves as the index of the next free slot and is raised after the write.
// Nothing here checks it, so it must lie between 0 and kBookSlots - 1 on entry.
void AddBook(readers::ReaderRecord& record, std::string_view entry) {
  int k = readers::BookCountOf(record);
  record.Books[static_cast<std::size_t>(k)] = runtime::MakeShortText(ToCp866(entry));
  readers::SetBookCount(record, static_cast<std::int16_t>(k + 1));
}

// The result is in code page 866 bytes, so expected text with Cyrillic letters has to pass through
// ToCp866 before it is compared.
std::string LineOf(const readers::ReaderRecord& record) {
  return std::string(runtime::TextOf(readers::ReportLineOf(record)));
}

TEST(ReportLineOf, ReaderWithoutBooks) {
  auto record = MakeReader("Сомов Д.Д.", "89161234567", "01.09.1989");
  EXPECT_EQ(LineOf(record), ToCp866("Сомов Д.Д. Телефон: 89161234567 Дата рождения: 01.09.1989г. "
                                    "Нечего не должен(а). "));
}

// Each entry is printed as stored, slashes in the title included, and is followed by "; ", the
// last one too.
TEST(ReportLineOf, ReaderWithBooksHasTwoBlanksBeforeTheBooks) {
  auto record = MakeReader("Сомов Д.Д.", "89161234567", "01.09.1989");
  AddBook(record, "Война и мир/06.11.2006");
  AddBook(record, "Война/мир/01.11.2006");
  EXPECT_EQ(LineOf(record),
            ToCp866("Сомов Д.Д. Телефон: 89161234567 Дата рождения: 01.09.1989г.  "
                    "Должен(а) след. книги: Война и мир/06.11.2006; Война/мир/01.11.2006; "));
}

// The blanks around the empty texts stay as well: the line opens with one, and two stand between
// the phone label and the next.
TEST(ReportLineOf, EmptyTextsLeaveTheLabels) {
  readers::ReaderRecord record{};
  EXPECT_EQ(LineOf(record), ToCp866(" Телефон:  Дата рождения: г. Нечего не должен(а). "));
}

// In code page 866 each letter is one byte, so the head takes 84 bytes and the second piece 18. To
// keep 3 bytes of that piece the first title gets 255 - 84 - 3 - 13 = 155 letters, where 13 counts
// "/06.11.2006" and the "; " after the entry.
TEST(ReportLineOf, CutAfterItsTwoHundredFiftyFifthByte) {
  const std::string head = ToCp866(
      "Сомов Д.Д. Телефон: 89161234567 Дата рождения: 01.09.1989г.  Должен(а) след. книги: ");
  const std::string second = ToCp866("Книга/06.11.2006; ");
  struct CutCase {
    const char* name;
    std::size_t keptOfSecond;  // bytes of the second book's piece that fit
  };
  const CutCase cases[] = {
      {"inside the second title", 3},
      {"inside the separator", second.size() - 1},
      {"right after the separator", second.size()},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The first title is as long as it takes to leave room for the kept bytes.
    const std::string firstBook =
        std::string(255 - head.size() - c.keptOfSecond - 13, 'T') + "/06.11.2006";
    auto record = MakeReader("Сомов Д.Д.", "89161234567", "01.09.1989");
    AddBook(record, firstBook);
    AddBook(record, "Книга/06.11.2006");
    // When the second piece fits whole, this third book is what runs past the limit; without it
    // that case would cut nothing.
    AddBook(record, "Третья/06.11.2006");
    const std::string expected = head + firstBook + "; " + second.substr(0, c.keptOfSecond);
    // Guards the length arithmetic above: a changed label that was not followed here would
    // otherwise move the cut away from the intended byte.
    ASSERT_EQ(expected.size(), 255u);
    EXPECT_EQ(LineOf(record), expected);
  }
}

TEST(ReportLineOf, NameOfTwoHundredFiftyFiveBytesIsTheWholeLine) {
  // 252 letters and the 3 bytes added next fill the line exactly, leaving no room for even the
  // first label.
  std::string name(252, 'A');
  name += " B.";  // the slot holds 255 bytes
  auto record = MakeReader(name, "89161234567", "01.09.1989");
  AddBook(record, "Война и мир/06.11.2006");
  EXPECT_EQ(LineOf(record), name);
}

TEST(ReportLineOf, BookCountFromAnotherWriterStaysInsideTheSlots) {
  auto record = MakeReader("A B.C.", "8", "1");
  // The slots are filled while the count is still valid, since AddBook indexes by it; the odd
  // counts are set only afterwards.
  for (int k = 0; k < readers::kBookSlots; ++k)
    AddBook(record, std::string(1, static_cast<char>('a' + k)));
  std::string books;
  for (int k = 0; k < readers::kBookSlots; ++k)
    books += std::string(1, static_cast<char>('a' + k)) + "; ";
  const std::string withBooks =
      ToCp866("A B.C. Телефон: 8 Дата рождения: 1г.  Должен(а) след. книги: ");
  const std::string withoutBooks =
      ToCp866("A B.C. Телефон: 8 Дата рождения: 1г. Нечего не должен(а). ");
  struct CountCase {
    std::int16_t count;
    std::string expected;
  };
  // The full listing takes 61 + 20 * 3 = 121 bytes, far below 255, so the length limit cannot hide
  // an entry read past the last slot. With a negative count the slots still hold their texts, yet
  // the line ends as for a reader without books.
  const CountCase cases[] = {{21, withBooks + books},
                             {32767, withBooks + books},
                             {-1, withoutBooks},
                             {-32768, withoutBooks}};
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.count);
    readers::SetBookCount(record, c.count);
    EXPECT_EQ(LineOf(record), c.expected);
  }
}

using readers::ReaderRecord;

// Pins the count to bytes 1280 and 1281, low byte first: 0x1234 is stored as 34 12, and -32768,
// which is 0x8000, as 00 80. A change to the size or order of what precedes it in the record
// breaks this test.
TEST(ReaderRecord, BookCountIsLittleEndianAtItsOffset) {
  struct Case {
    std::int16_t count;
    unsigned char low, high;
  };
  for (const Case& c : {Case{0, 0x00, 0x00}, Case{20, 0x14, 0x00}, Case{0x1234, 0x34, 0x12},
                        Case{-1, 0xFF, 0xFF}, Case{-32768, 0x00, 0x80}}) {
    SCOPED_TRACE(c.count);
    ReaderRecord record{};
    readers::SetBookCount(record, c.count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[1280], c.low);
    EXPECT_EQ(bytes[1281], c.high);
    // BookCountOf gives back the stored value unclipped, negative ones included; BooksHeld is the
    // one that limits it.
    EXPECT_EQ(readers::BookCountOf(record), c.count);
  }
}

// The stored count is brought into the range 0 to 20, so -5 gives 0 and 21 gives 20, which makes
// the result fit as a loop bound over the slots.
TEST(ReaderRecord, BooksHeldNeverReachesBeyondTheTwentySlots) {
  struct Case {
    std::int16_t stored;
    int held;
  };
  for (const Case& c : {Case{-32768, 0}, Case{-5, 0}, Case{0, 0}, Case{3, 3}, Case{20, 20},
                        Case{21, 20}, Case{32767, 20}}) {
    SCOPED_TRACE(c.stored);
    ReaderRecord record{};
    readers::SetBookCount(record, c.stored);
    EXPECT_EQ(readers::BooksHeld(record), c.held);
  }
}

}  // namespace
