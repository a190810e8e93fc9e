// Input checking: the calendar rules and the judges of each field's line,
// for the field readers and for the tool's check and import.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/runtime.h"

namespace checks {

constexpr int kMonthsInYear = 12;
// Month lengths, January first; February's leap day is added by whoever needs it.
constexpr std::array<std::uint8_t, kMonthsInYear> DaysInMonth = {31, 28, 31, 30, 31, 30,
                                                                 31, 31, 30, 31, 30, 31};

// A date as typed and stored: dd.mm.yyyy.
constexpr int kDateLength = 10;

bool IsLeapYear(std::int16_t year);
// Days of the month in the year, its leap day counted; a month outside the
// calendar has none.
int MonthLength(int month, std::int16_t year);
// Day from characters 1-2, month from 4-5, year from 7-10; checks nothing.
void ParseDate(std::string_view text, std::int16_t& day, std::int16_t& month, std::int16_t& year);
// An impossible date, or a year before 1900 or after today's year.
bool IsBadDate(std::int16_t day, std::int16_t month, std::int16_t year,
               const runtime::CalendarDate& today);
bool IsFutureDate(std::int16_t day, std::int16_t month, std::int16_t year,
                  const runtime::CalendarDate& today);

// True unless the text is exactly one of "0" to "9".
bool IsNotDigit(std::string_view text);

// What a field reader answers to one typed line.
enum class Verdict { kAccepted, kFormPrompt, kDatePrompt, kNumberPrompt, kRangePrompt };
Verdict JudgeName(std::string_view line);
Verdict JudgePhone(std::string_view line);
Verdict JudgeDate(std::string_view line, const runtime::CalendarDate& today);
Verdict JudgeBookEntry(std::string_view line, const runtime::CalendarDate& today);
Verdict JudgeBookCount(std::string_view line, std::int16_t& count);

// The title and the date of an entry of the form title/dd.mm.yyyy, split at
// the slash before the date; false for an entry without that form.
bool SplitBookEntry(std::string_view entry, std::string_view& title, std::string_view& taken);

}  // namespace checks
