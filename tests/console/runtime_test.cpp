// The run-time rules: number conversion, short texts, random numbers,
// the date, and the place a fatal stop names.

#include "console/runtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include "support/processes.h"

namespace {

// Number conversion and texts

TEST(TextToInt, AcceptsBlanksSignDecimalAndHexWithinSixteenBits) {
  struct Case {
    std::string text;
    int value;
    int errorPosition;
  };
  // Positions count from 1 and include blanks, sign and "$"; 0 means success. On overflow the
  // position is that of the digit that no longer fits: in "70000" the value 7000 still fits and
  // the fifth digit breaks it, and in "$8000" it is the last zero, also the fifth byte. The limit
  // depends on the sign, so 32768 is refused while -32768 and -$8000 pass. Blanks are allowed only
  // in front, and a tab is not one.
  const Case cases[] = {
      {"0", 0, 0},
      {"5", 5, 0},
      {" 5", 5, 0},
      {"   42", 42, 0},
      {"+5", 5, 0},
      {"-5", -5, 0},
      {"  -17", -17, 0},
      {"007", 7, 0},
      {"32767", 32767, 0},
      {"-32768", -32768, 0},
      {"+32767", 32767, 0},
      {"$14", 20, 0},
      {"$7FFF", 32767, 0},
      {"$7fff", 32767, 0},
      {"$aBc", 2748, 0},
      {"-$10", -16, 0},
      {"-$8000", -32768, 0},
      {" $0", 0, 0},
      // Refused: the value is 0 and the position names the first bad byte,
      // or the place just past the end where a digit is missing.
      {"", 0, 1},
      {" ", 0, 2},
      {"+", 0, 2},
      {"-", 0, 2},
      {"$", 0, 2},
      {"-$", 0, 3},
      {"1 ", 0, 2},
      {"5 ", 0, 2},
      {"abc", 0, 1},
      {"12a", 0, 3},
      {"32768", 0, 5},
      {"-32769", 0, 6},
      {"70000", 0, 5},
      {"$8000", 0, 5},
      {"$FFFF", 0, 5},
      {"$G", 0, 2},
      {"$-1", 0, 2},
      {"+-1", 0, 2},
      {"\t5", 0, 1},
      {"5.0", 0, 2},
      {"99999999999999999999", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // Starts at a value no case expects, so a conversion that leaves the position unset on success
    // fails too.
    int position = -1;
    std::int16_t value = runtime::TextToInt(c.text, position);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(position, c.errorPosition);
  }
}

TEST(IntToText, RightAlignsInTheWidthAndNeverCuts) {
  struct Case {
    long value;
    int width;
    std::string text;
  };
  // The width is a minimum that counts the sign: -5 in 3 gets one blank, in 1 it stays whole. A
  // negative width pads nothing, and the ten-digit value shows that the number is not limited to
  // sixteen bits.
  const Case cases[] = {
      {0, 0, "0"},         {7, 1, "7"},
      {7, 3, "  7"},       {-5, 3, " -5"},
      {-5, 2, "-5"},       {-5, 1, "-5"},
      {12345, 3, "12345"}, {-32768, 8, "  -32768"},
      {42, -4, "42"},      {1234567890L, 0, "1234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
    EXPECT_EQ(runtime::IntToText(c.value, c.width), c.text);
  }
}

TEST(SubText, CountsFromOneAndStopsAtTheEnd) {
  struct Case {
    std::string text;
    int start, count;
    std::string result;
  };
  // A start below 1 is taken as 1 without shortening the count, so -7 with 2 still gives "he". The
  // last case guards the end computation: 1 + 2147483647 does not fit an int.
  const Case cases[] = {
      {"hello", 1, 3, "hel"}, {"hello", 2, 3, "ell"}, {"hello", 0, 2, "he"},
      {"hello", -7, 2, "he"}, {"hello", 4, 10, "lo"}, {"hello", 5, 1, "o"},
      {"hello", 6, 1, ""},    {"hello", 99, 1, ""},   {"hello", 2, 0, ""},
      {"hello", 2, -3, ""},   {"", 1, 1, ""},         {"hello", 1, 2147483647, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" " + std::to_string(c.start) + "," + std::to_string(c.count));
    EXPECT_EQ(runtime::SubText(c.text, c.start, c.count), c.result);
  }
}

TEST(ShortText, KeepsTheFirst255BytesWhenMadeOrJoined) {
  std::string long300;
  // The letters cycle through the alphabet, so a cut at the wrong place or from the wrong end
  // changes the text and not just its length.
  for (int i = 0; i < 300; ++i) long300 += static_cast<char>('a' + i % 26);

  runtime::ShortText made = runtime::MakeShortText(long300);
  EXPECT_EQ(made.length, 255);
  EXPECT_EQ(runtime::TextOf(made), long300.substr(0, 255));

  // 250 bytes leave room for 5 of the 10 digits, hence "01234"; the next append finds the text
  // full and changes nothing.
  runtime::ShortText joined = runtime::MakeShortText(long300.substr(0, 250));
  runtime::AppendText(joined, "0123456789");
  EXPECT_EQ(runtime::TextOf(joined), long300.substr(0, 250) + "01234");
  runtime::AppendText(joined, "more");
  EXPECT_EQ(runtime::TextOf(joined).size(), 255u);
  EXPECT_EQ(runtime::TextOf(joined).substr(250), "01234");

  // The record slot: length byte, the bytes, zeros after them.
  runtime::ShortText small = runtime::MakeShortText("ab");
  runtime::AppendText(small, "c");
  const auto* slot = reinterpret_cast<const unsigned char*>(&small);
  // The length byte stands in a literal of its own because "\x03abc" would read a, b and c as more
  // hexadecimal digits. The explicit 5 keeps the zero byte in the comparison: 03, three letters,
  // 00.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot), 5), std::string("\x03"
                                                                             "abc\0",
                                                                             5));
  // Index 4 is the first byte after the length and the three letters; from there to the end of the
  // slot all must be zero.
  for (std::size_t i = 4; i < sizeof small; ++i) ASSERT_EQ(slot[i], 0) << "slot byte " << i;

  EXPECT_TRUE(runtime::AreTextsEqual("ab", "ab"));
  // Equality is by exact bytes: a trailing blank counts, and so does letter case.
  EXPECT_FALSE(runtime::AreTextsEqual("ab", "ab "));
  EXPECT_FALSE(runtime::AreTextsEqual("ab", "AB"));
}

// Random numbers and the date

TEST(RandomBelow, StaysInRangeAndReachesEveryValue) {
  runtime::SeedRandom();
  for (int n : {1, 2, 3, 7, 10}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::set<int> seen;
    // With n = 10 the chance that 2000 even draws miss some value is negligible, so a value not
    // seen points to the range. For n = 1 only 0 may come.
    for (int draw = 0; draw < 2000; ++draw) {
      int value = runtime::RandomBelow(n);
      ASSERT_GE(value, 0);
      ASSERT_LT(value, n);
      seen.insert(value);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), n);
  }
  // Only the bounds are checked here: 2000 draws cannot reach 32767 different values.
  for (int draw = 0; draw < 2000; ++draw) {
    int value = runtime::RandomBelow(32767);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 32767);
  }
}

TEST(Today, IsTheDateOfTheLocalZone) {
  // Zones 26 hours apart never share a date, so a UTC date fails one of them.
  for (const char* zone : {"EAST-14", "WEST+12"}) {
    // In POSIX zone texts the sign counts westward: EAST-14 is 14 hours ahead of UTC and WEST+12
    // is 12 behind.
    SCOPED_TRACE(zone);
    // TZ belongs to the whole process, so it is changed in a child and the other tests keep their
    // zone.
    support::ChildResult child = support::RunInChild([zone] {
      ::setenv("TZ", zone, 1);
      ::tzset();
      auto dateNow = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
               std::to_string(local.tm_mday);
      };
      // The date is taken on both sides of Today because midnight may pass in between; either one
      // is accepted.
      std::string before = dateNow();
      runtime::CalendarDate today = runtime::Today();
      std::string after = dateNow();
      std::string got = std::to_string(today.year) + "-" + std::to_string(today.month) + "-" +
                        std::to_string(today.day);
      // The verdict goes back to the parent as text, and a mismatch brings both dates along.
      std::printf("%s", got == before || got == after ? "same" : (got + " not " + before).c_str());
    });
    EXPECT_EQ(child.output, "same");
  }
}

// A default argument is evaluated where the call stands, so the place is the caller's and not this
// line.
runtime::Place PlaceOfCall(runtime::Place where = runtime::Place::current()) { return where; }

TEST(Place, NamesTheCallersFileAndLineInHexadecimal) {
  // The call must stay on the very next line, or the expected number is off.
  int line = __LINE__ + 1;
  runtime::Place where = PlaceOfCall();
  EXPECT_EQ(where.line, line);
  EXPECT_TRUE(std::string_view(where.file).ends_with("runtime_test.cpp")) << where.file;
  EXPECT_EQ(
      runtime::PlaceText(where), "0000:" + [line] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(line));
        return std::string(hex);
      }());
  EXPECT_EQ(runtime::PlaceText({"/src/readercard/readers.cpp", 164}), "0013:00A4");
  // Only the low sixteen bits of the line are shown: 0x1ABCD becomes ABCD, so the text keeps its
  // width.
  EXPECT_EQ(runtime::PlaceText({"files/files.cpp", 0x1ABCD}), "0002:ABCD");
}

}  // namespace
