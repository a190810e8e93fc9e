// The calendar rules and the judging of one typed line by each field reader.
#include "readercard/checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace checks {
// Failures name the verdict.
void PrintTo(Verdict verdict, std::ostream* out) {
  // GoogleTest finds PrintTo through the namespace of its argument, so it has to stand in checks
  // beside Verdict. A value without a case falls through to the line that prints its number.
  switch (verdict) {
    case Verdict::kAccepted:
      *out << "accepted";
      return;
    case Verdict::kFormPrompt:
      *out << "form prompt";
      return;
    case Verdict::kDatePrompt:
      *out << "date prompt";
      return;
    case Verdict::kNumberPrompt:
      *out << "number prompt";
      return;
    case Verdict::kRangePrompt:
      *out << "range prompt";
      return;
  }
  *out << "verdict " << static_cast<int>(verdict);
}
}  // namespace checks

namespace runtime {
// Puts the day first, as the typed lines do. The traces below reach it through
// testing::PrintToString.
void PrintTo(const CalendarDate& date, std::ostream* out) {
  *out << date.day << "." << date.month << "." << date.year;
}
}  // namespace runtime

namespace {

using checks::Verdict;
using runtime::CalendarDate;

// The members run year, month, day, so this is 6 November 2006. The case tables below list day,
// month, year; take care when copying values between them.
constexpr CalendarDate kToday2006{2006, 11, 6};
// On the last day of a year the following day also leaves the year, so the bound on the year and
// the comparison with today meet here.
constexpr CalendarDate kLastDayOf2007{2007, 12, 31};
constexpr CalendarDate kToday2026{2026, 12, 21};

// Lines are written here in UTF-8 and judged as the console gives them.
using support::ToCp866;

// --- Calendar rules -------------------------------------------------------

TEST(ParseDate, SplitsByPositionAndTakesNonNumbersAsZero) {
  struct Case {
    std::string text;
    std::int16_t day, month, year;
  };
  // The parts are taken from characters 1-2, 4-5 and 7-10. In "-1.+2.$7D0" the year is
  // hexadecimal: 7 * 256 + 13 * 16 = 2000. Text after the tenth character has no effect.
  const Case cases[] = {
      {"01.09.1989", 1, 9, 1989},
      {"31.12.2007", 31, 12, 2007},
      {"abcdefghij", 0, 0, 0},
      {"", 0, 0, 0},
      {" 1.09.1989", 1, 9, 1989},   // the conversion skips a leading blank
      {"01/09-1989", 1, 9, 1989},   // separators are not looked at
      {"01.09.19", 1, 9, 19},       // a short text gives a short year
      {"01.0", 1, 0, 0},            // "0" alone is a month; no year at all
      {"-1.+2.$7D0", -1, 2, 2000},  // sign and hexadecimal are taken too
      {"01.09.1989 and more", 1, 9, 1989},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // Starting from 99 shows a part that ParseDate fails to set, since no case expects that value;
    // a missing part has to come back as 0.
    std::int16_t day = 99, month = 99, year = 99;
    checks::ParseDate(c.text, day, month, year);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(year, c.year);
  }
}

TEST(IsLeapYear, FollowsTheGregorianRule) {
  struct Case {
    std::int16_t year;
    bool leap;
  };
  // 1900 and 2100 divide by 100 but not by 400 and are common years; 2000 and 2400 divide by 400
  // and are leap years. A rule that looked at 4 alone would fail on the first two.
  for (const Case& c :
       {Case{1900, false}, Case{1996, true}, Case{2000, true}, Case{2004, true}, Case{2005, false},
        Case{2007, false}, Case{2100, false}, Case{2400, true}}) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(checks::IsLeapYear(c.year), c.leap);
  }
}

// The table holds a common year's months: each length is the day before the
// first of the next month, as the standard library's calendar counts it.
TEST(DaysInMonth, IsTheLastDayOfEachMonthOfACommonYear) {
  using namespace std::chrono;
  // All four are common years, so February must show 28; 1900 and 2100 are the ones that a plain
  // division by 4 would get wrong.
  for (int common : {1900, 2005, 2007, 2100}) {
    for (unsigned month = 1; month <= 12; ++month) {
      SCOPED_TRACE(std::to_string(month) + "." + std::to_string(common));
      // Adding a month to the first carries over the year's end: 1.12.2005 becomes 1.1.2006, and
      // one day less is 31 December.
      sys_days firstOfNext = year{common} / std::chrono::month{month} / 1 + months{1};
      year_month_day last{firstOfNext - days{1}};
      // The table counts from 0 and the months from 1, hence month - 1.
      EXPECT_EQ(checks::DaysInMonth[month - 1], static_cast<unsigned>(last.day()));
    }
  }
}

TEST(IsBadDate, JudgesImpossibleDatesAndYearsFrom1900ToTodaysYear) {
  struct Case {
    std::int16_t day, month, year;
    CalendarDate today;
    bool bad;
  };
  // Each limit is tried from both sides: 28 and 29 February in a common year, 30 and 31 April,
  // months 0 and 13, the years 1899 and 1900. 29.2.1900 is bad through the calendar alone, as
  // 1.1.1900 shows that the year itself is allowed.
  const Case cases[] = {
      // With today in 2007, the old fixed bound and today's year coincide.
      {29, 2, 2000, kLastDayOf2007, false},
      {29, 2, 2004, kLastDayOf2007, false},
      {29, 2, 1900, kLastDayOf2007, true},
      {29, 2, 2005, kLastDayOf2007, true},
      {28, 2, 2005, kLastDayOf2007, false},
      {30, 2, 2004, kLastDayOf2007, true},
      {30, 4, 2005, kLastDayOf2007, false},
      {31, 4, 2005, kLastDayOf2007, true},
      {31, 1, 2005, kLastDayOf2007, false},
      {31, 12, 2005, kLastDayOf2007, false},
      {0, 1, 2005, kLastDayOf2007, true},
      {0, 2, 2004, kLastDayOf2007, true},
      {1, 0, 2005, kLastDayOf2007, true},
      {1, 13, 2005, kLastDayOf2007, true},
      {1, 1, 1900, kLastDayOf2007, false},
      {31, 12, 2007, kLastDayOf2007, false},
      {31, 12, 1899, kLastDayOf2007, true},
      {1, 1, 2008, kLastDayOf2007, true},
      // Negative parts, as ParseDate can yield them, stay bad.
      {-1, 1, 2005, kLastDayOf2007, true},
      {1, -1, 2005, kLastDayOf2007, true},
      {1, 1, -2005, kLastDayOf2007, true},
      // The upper bound moves with today's year; the lower one never does.
      {1, 1, 2008, kToday2026, false},
      {21, 12, 2026, kToday2026, false},
      {31, 12, 2026, kToday2026, false},  // later than today, but that is IsFutureDate's call
      {1, 1, 2027, kToday2026, true},
      {31, 12, 1899, kToday2026, true},
      {29, 2, 2024, kToday2026, false},
      {29, 2, 2026, kToday2026, true},
      {1, 1, 2007, kToday2006, true},  // a year after today's is out of range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                 std::to_string(c.year) + " today " + testing::PrintToString(c.today));
    // Only the year of today sets the bound here, so a day later in the same year passes and is
    // left to IsFutureDate.
    EXPECT_EQ(checks::IsBadDate(c.day, c.month, c.year, c.today), c.bad);
  }
}

TEST(IsFutureDate, ComparesYearThenMonthThenDayWithToday) {
  // The middle of a month in the middle of a year leaves room for a smaller and a larger day and
  // month on either side.
  constexpr CalendarDate kMidJune2006{2006, 6, 15};
  constexpr CalendarDate kLastDayOf2006{2006, 12, 31};
  struct Case {
    std::int16_t day, month, year;
    CalendarDate today;
    bool future;
  };
  // Some cases set the parts against each other: 20.5.2006 has the larger day but the earlier
  // month, 31.12.2005 the larger day and month but the earlier year, and 1.7.2006 the smaller day
  // but the later month. Comparing the parts separately, without their order of weight, would get
  // these wrong.
  const Case cases[] = {
      {15, 6, 2006, kMidJune2006, false},
      {16, 6, 2006, kMidJune2006, true},
      {1, 7, 2006, kMidJune2006, true},
      {1, 1, 2007, kMidJune2006, true},
      {14, 6, 2006, kMidJune2006, false},
      {31, 12, 2005, kMidJune2006, false},
      {20, 5, 2006, kMidJune2006, false},
      {1, 1, 2007, kLastDayOf2006, true},
      {31, 12, 2006, kLastDayOf2006, false},
      {21, 12, 2026, kToday2026, false},
      {22, 12, 2026, kToday2026, true},
      // A negative part is never later, whatever today's unsigned parts are.
      {1, 1, -1, kMidJune2006, false},
      {1, -1, 2006, kMidJune2006, false},
      {-1, 6, 2006, kMidJune2006, false},
      {1, 1, 32767, kMidJune2006, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                 std::to_string(c.year) + " today " + testing::PrintToString(c.today));
    EXPECT_EQ(checks::IsFutureDate(c.day, c.month, c.year, c.today), c.future);
  }
}

TEST(IsNotDigit, HoldsForAllButTheTenOneDigitTexts) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    SCOPED_TRACE(digit);
    EXPECT_FALSE(checks::IsNotDigit(std::string(1, digit)));
  }
  // '/' and ':' are the neighbours of '0' and '9' in the character set, so they catch a range that
  // is one too wide. The longer texts hold digits but are not a single one.
  for (std::string text : {"", "a", "/", ":", " ", "00", "1 ", " 1", "12"}) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_TRUE(checks::IsNotDigit(text));
  }
  // The Cyrillic letter looks like a 3. In code page 866 it is a single byte, so it is refused for
  // what it is and not for its length; in UTF-8 it would be two bytes. Its value lies above 127,
  // where a plain char may be negative.
  EXPECT_TRUE(checks::IsNotDigit(ToCp866("з")));
}

// --- Field readers: one line judged -----------------------------------------

struct LineCase {
  std::string line;  // UTF-8
  Verdict verdict;
};

// Takes a plain function pointer, so it serves any reader that judges a line without needing
// today's date.
void ExpectVerdicts(const std::vector<LineCase>& cases, Verdict (*judge)(std::string_view)) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    // The converted line is a temporary that lives until the end of this statement, long enough
    // for the view that judge receives.
    EXPECT_EQ(judge(ToCp866(c.line)), c.verdict);
  }
}

TEST(JudgeName, AcceptsSurnameBlankAndTwoInitialsWithFullStops) {
  // The last five characters have to be a blank, an initial, a full stop, an initial and a full
  // stop, with at least one character of surname before them. So "А Б.В." with six characters is
  // the shortest accepted name. Blanks at the start of the surname or inside it pass, but one at
  // its end does not, which is why two blanks before the initials are refused. Digits are refused
  // in both parts.
  ExpectVerdicts(
      {
          {"Сомов Д.Д.", Verdict::kAccepted},
          {"А Б.В.", Verdict::kAccepted},
          {"Сомов ....", Verdict::kAccepted},  // the initials may be full stops
          {"  Сомов Д.Д.", Verdict::kAccepted},
          {"Петров Водкин К.С.", Verdict::kAccepted},
          {"Somov D.D.", Verdict::kAccepted},
          {"Б.В.", Verdict::kFormPrompt},
          {" Б.В.", Verdict::kFormPrompt},  // five characters
          {"Сомов Д.Д", Verdict::kFormPrompt},
          {"СомовД.Д.", Verdict::kFormPrompt},
          {"Сомов  Д.Д.", Verdict::kFormPrompt},
          {"Сомов Д. Д.", Verdict::kFormPrompt},
          {"Сомов Д,Д.", Verdict::kFormPrompt},
          {"Сомов1 Д.Д.", Verdict::kFormPrompt},
          {"1омов Д.Д.", Verdict::kFormPrompt},
          {"Сомов 1.Д.", Verdict::kFormPrompt},
          {"Сомов Д.Д. ", Verdict::kFormPrompt},
          {"", Verdict::kFormPrompt},
      },
      checks::JudgeName);
}

TEST(JudgePhone, AcceptsEightAndTenMoreDigits) {
  // Most refused lines here are eleven characters long, like a good number, so they fail for their
  // content: a wrong first digit, a hyphen, a blank at either end, a letter or a plus sign. Only
  // the ten-digit, twelve-digit and empty lines fail by length.
  ExpectVerdicts(
      {
          {"89161234567", Verdict::kAccepted},
          {"80000000000", Verdict::kAccepted},
          {"79161234567", Verdict::kFormPrompt},
          {"8916123456", Verdict::kFormPrompt},
          {"891612345678", Verdict::kFormPrompt},
          {"8916-123456", Verdict::kFormPrompt},
          {" 8916123456", Verdict::kFormPrompt},
          {"8916123456 ", Verdict::kFormPrompt},
          {"8916123456з", Verdict::kFormPrompt},
          {"+7916123456", Verdict::kFormPrompt},
          {"", Verdict::kFormPrompt},
      },
      checks::JudgePhone);
}

struct DatedCase {
  std::string line;  // UTF-8
  CalendarDate today;
  Verdict verdict;
};

// Today comes in as an argument and not from the clock, so the expected verdicts hold on whatever
// day the tests run.
void ExpectDatedVerdicts(const std::vector<DatedCase>& cases,
                         Verdict (*judge)(std::string_view, const CalendarDate&)) {
  for (const DatedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line) + " today " + testing::PrintToString(c.today));
    EXPECT_EQ(judge(ToCp866(c.line), c.today), c.verdict);
  }
}

// The cases that do not depend on today, judged with today in 2006 and in
// 2007 (where the year bound was fixed before) and in 2026.
std::vector<DatedCase> WithEachToday(const std::vector<LineCase>& cases) {
  std::vector<DatedCase> dated;
  for (CalendarDate today : {kToday2006, kLastDayOf2007, kToday2026}) {
    // Each line is repeated for all three days with the same verdict, so only lines whose verdict
    // is the same on each of them belong in such a list. A date after 6.11.2006 could not be
    // listed as accepted.
    for (const LineCase& c : cases) dated.push_back({c.line, today, c.verdict});
  }
  return dated;
}

TEST(JudgeDate, AcceptsRealDatesFrom1900UpToToday) {
  // The form is judged before the calendar: a line not made of two digits, two digits and four
  // digits with full stops between gets the form prompt, even where ParseDate could read it, as
  // with " 1.09.1989". A well-formed date that does not exist or lies before 1900 gets the date
  // prompt.
  ExpectDatedVerdicts(WithEachToday({
                          {"01.09.1989", Verdict::kAccepted},
                          {"29.02.2000", Verdict::kAccepted},
                          {"01.01.1900", Verdict::kAccepted},
                          {"1.09.1989", Verdict::kFormPrompt},
                          {" 1.09.1989", Verdict::kFormPrompt},  // form before conversion
                          {"+1.09.1989", Verdict::kFormPrompt},
                          {"01-09-1989", Verdict::kFormPrompt},
                          {"01.09.89", Verdict::kFormPrompt},
                          {"01.09.198x", Verdict::kFormPrompt},
                          {"01.09.19x9", Verdict::kFormPrompt},
                          {"01.09.1989 ", Verdict::kFormPrompt},
                          {"", Verdict::kFormPrompt},
                          {"31.02.1989", Verdict::kDatePrompt},
                          {"29.02.1900", Verdict::kDatePrompt},
                          {"00.01.2000", Verdict::kDatePrompt},
                          {"01.13.2000", Verdict::kDatePrompt},
                          {"31.12.1899", Verdict::kDatePrompt},
                      }),
                      checks::JudgeDate);
}

TEST(JudgeDate, RefusesDatesLaterThanToday) {
  constexpr CalendarDate kMidJune2007{2007, 6, 15};
  // The cases come mostly in pairs, with today itself accepted and the day after refused. A future
  // date gets the same prompt as an impossible one, so the verdict does not tell the two apart.
  ExpectDatedVerdicts(
      {
          {"06.11.2006", kToday2006, Verdict::kAccepted},
          {"07.11.2006", kToday2006, Verdict::kDatePrompt},
          {"31.12.2007", kToday2006, Verdict::kDatePrompt},
          {"01.01.2008", kToday2006, Verdict::kDatePrompt},
          {"15.06.2007", kMidJune2007, Verdict::kAccepted},
          {"16.06.2007", kMidJune2007, Verdict::kDatePrompt},
          {"31.12.2007", kLastDayOf2007, Verdict::kAccepted},
          {"01.01.2008", kLastDayOf2007, Verdict::kDatePrompt},
          // Past 2007 the bound is today's year, so these years are open.
          {"01.01.2008", kToday2026, Verdict::kAccepted},
          {"21.12.2026", kToday2026, Verdict::kAccepted},
          {"22.12.2026", kToday2026, Verdict::kDatePrompt},
          {"01.01.2027", kToday2026, Verdict::kDatePrompt},
      },
      checks::JudgeDate);
}

TEST(JudgeBookEntry, AcceptsTitleSlashAndADateNotLaterThanToday) {
  const std::string kLongestTitle(115, 'x');  // with the date, a full console line of 126
  // 06.11.2006 is the earliest of the three days, so it is the latest date that all of them
  // accept. The title may hold slashes, be all digits or begin with a blank, but it may not be
  // empty or end with a blank. " /06.11.2006" fails because its whole title is that one blank.
  ExpectDatedVerdicts(WithEachToday({
                          {"Война и мир/06.11.2006", Verdict::kAccepted},
                          {"A/06.11.2006", Verdict::kAccepted},
                          {"Война/мир/06.11.2006", Verdict::kAccepted},
                          {" Война и мир/06.11.2006", Verdict::kAccepted},
                          {"1984/06.11.2006", Verdict::kAccepted},
                          {kLongestTitle + "/06.11.2006", Verdict::kAccepted},
                          {"/06.11.2006", Verdict::kFormPrompt},
                          {"Война и мир /06.11.2006", Verdict::kFormPrompt},
                          {" /06.11.2006", Verdict::kFormPrompt},
                          {"Война и мир06.11.2006", Verdict::kFormPrompt},
                          {"Война и мир/6.11.2006", Verdict::kFormPrompt},
                          {"Война и мир/06.11.06", Verdict::kFormPrompt},
                          {"Война и мир/06-11-2006", Verdict::kFormPrompt},
                          {"Война и мир/06.11.2006 ", Verdict::kFormPrompt},
                          {"Война и мир/06.11.200з", Verdict::kFormPrompt},
                          {"", Verdict::kFormPrompt},
                          {"Война и мир/31.11.2006", Verdict::kDatePrompt},
                          {"Война и мир/06.11.1899", Verdict::kDatePrompt},
                      }),
                      checks::JudgeBookEntry);
  // These verdicts change with today, so each line names its own day: 06.11.2008 is refused in
  // 2006 and 2007 and accepted in 2026.
  ExpectDatedVerdicts(
      {
          {"Война и мир/07.11.2006", kToday2006, Verdict::kDatePrompt},
          {"Война и мир/06.11.2008", kToday2006, Verdict::kDatePrompt},
          {"Война и мир/06.11.2008", kLastDayOf2007, Verdict::kDatePrompt},
          {"Война и мир/06.11.2008", kToday2026, Verdict::kAccepted},
          {"Война и мир/21.12.2026", kToday2026, Verdict::kAccepted},
          {"Война и мир/22.12.2026", kToday2026, Verdict::kDatePrompt},
      },
      checks::JudgeBookEntry);
}

// The split follows the entry's form alone: an impossible date is split too.
TEST(SplitBookEntry, TitleAndDateAtTheSlashBeforeTheLastTenCharacters) {
  struct Case {
    std::string entry;
    bool isSplit;
    std::string title, taken;
  };
  // The slash has to be the eleventh character from the end. In "A/6.11.2006" that character is
  // the "A", and in "A06.11.2006x" it is the "0", so neither is split. 31.02.1800 is split
  // although no calendar has it and its year is out of range.
  const Case cases[] = {
      {ToCp866("Война и мир/06.11.2006"), true, ToCp866("Война и мир"), "06.11.2006"},
      {ToCp866("Война/мир/06.11.2006"), true, ToCp866("Война/мир"), "06.11.2006"},
      {"A/31.02.1800", true, "A", "31.02.1800"},
      {"/06.11.2006", false, "", ""},
      {"A /06.11.2006", false, "", ""},
      {"A/6.11.2006", false, "", ""},
      {"A06.11.2006x", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The entry belongs to the case table and outlives both views, so they can be compared after
    // the call.
    std::string_view title, taken;
    // A fatal check: after a wrong answer the two views would mean nothing, and the comparisons
    // below would only add noise.
    ASSERT_EQ(checks::SplitBookEntry(c.entry, title, taken), c.isSplit);
    // What the views hold after a refusal is left open; callers have to look at the result first.
    if (!c.isSplit) continue;
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(JudgeBookCount, AcceptsNumbersFrom0To20AndHandsOverTheValue) {
  struct Case {
    std::string line;
    Verdict verdict;
    std::int16_t count;  // what the caller's integer holds afterwards
  };
  // A leading blank, a sign and the hexadecimal form are taken, so "$14" is 1 * 16 + 4 = 20 and
  // just within the range. A trailing blank makes the text no number. 32767 still fits the 16-bit
  // integer and fails on the range, while 70000 does not fit and gets the number prompt.
  const Case cases[] = {
      {"0", Verdict::kAccepted, 0},
      {"20", Verdict::kAccepted, 20},
      {" 5", Verdict::kAccepted, 5},
      {"+5", Verdict::kAccepted, 5},
      {"$14", Verdict::kAccepted, 20},
      {"-0", Verdict::kAccepted, 0},
      {"21", Verdict::kRangePrompt, 21},
      {"-1", Verdict::kRangePrompt, -1},
      {"32767", Verdict::kRangePrompt, 32767},
      {"", Verdict::kNumberPrompt, 0},
      {"abc", Verdict::kNumberPrompt, 0},
      {"5 ", Verdict::kNumberPrompt, 0},
      {"70000", Verdict::kNumberPrompt, 0},
      {"$", Verdict::kNumberPrompt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    // 99 is expected by no case, so a count left unset would show. A number out of range is still
    // handed over, as 21 and -1 are, and a text that is no number gives 0; only the verdict tells
    // that 0 from a typed one.
    std::int16_t count = 99;
    EXPECT_EQ(checks::JudgeBookCount(c.line, count), c.verdict);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
