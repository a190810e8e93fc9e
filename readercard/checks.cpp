#include "readercard/checks.h"

#include "readercard/reader_record.h"

namespace checks {

namespace {

constexpr int kFirstYear = 1900;
constexpr int kFebruary = 2;

// Character `position` of a line, counted from 1; empty past either end.
std::string_view CharAt(std::string_view line, int position) {
  if (position < 1) return {};
  return runtime::SubText(line, position, 1);
}

bool IsCharAt(std::string_view line, int position, char wanted) {
  std::string_view c = CharAt(line, position);
  return c.size() == 1 && c[0] == wanted;
}

bool IsDigitAt(std::string_view line, int position) { return !IsNotDigit(CharAt(line, position)); }

int LengthOf(std::string_view line) { return static_cast<int>(line.size()); }

bool HasDigit(std::string_view line) {
  for (int position = 1; position <= LengthOf(line); ++position) {
    if (IsDigitAt(line, position)) return true;
  }
  return false;
}

// dd.mm.yyyy: ten characters, full stops at 3 and 6, digits elsewhere.
bool HasDateForm(std::string_view text) {
  if (LengthOf(text) != kDateLength) return false;
  if (!IsCharAt(text, 3, '.') || !IsCharAt(text, 6, '.')) return false;
  for (int position : {1, 2, 4, 5, 7, 8, 9, 10}) {
    if (!IsDigitAt(text, position)) return false;
  }
  return true;
}

// A text already in date form: a real date, not after today.
Verdict JudgeDateValue(std::string_view text, const runtime::CalendarDate& today) {
  std::int16_t day = 0, month = 0, year = 0;
  ParseDate(text, day, month, year);
  if (IsBadDate(day, month, year, today)) return Verdict::kDatePrompt;
  if (IsFutureDate(day, month, year, today)) return Verdict::kDatePrompt;
  return Verdict::kAccepted;
}

std::int16_t PartOf(std::string_view text, int start, int count) {
  int errorPosition = 0;  // a part that is no number counts as 0
  return runtime::TextToInt(runtime::SubText(text, start, count), errorPosition);
}

}  // namespace

bool IsLeapYear(std::int16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int month, std::int16_t year) {
  if (month < 1 || month > kMonthsInYear) return 0;
  int days = DaysInMonth[static_cast<std::size_t>(month - 1)];
  if (month == kFebruary && IsLeapYear(year)) ++days;
  return days;
}

void ParseDate(std::string_view text, std::int16_t& day, std::int16_t& month, std::int16_t& year) {
  day = PartOf(text, 1, 2);
  month = PartOf(text, 4, 2);
  year = PartOf(text, 7, 4);
}

bool IsBadDate(std::int16_t day, std::int16_t month, std::int16_t year,
               const runtime::CalendarDate& today) {
  if (month < 1 || month > kMonthsInYear) return true;
  if (year < kFirstYear || static_cast<int>(year) > static_cast<int>(today.year)) return true;
  return day < 1 || day > MonthLength(month, year);
}

bool IsFutureDate(std::int16_t day, std::int16_t month, std::int16_t year,
                  const runtime::CalendarDate& today) {
  // Both sides widened to int: today's parts are unsigned, ours signed.
  int todayYear = today.year, todayMonth = today.month, todayDay = today.day;
  if (year != todayYear) return year > todayYear;
  if (month != todayMonth) return month > todayMonth;
  return day > todayDay;
}

bool IsNotDigit(std::string_view text) {
  return text.size() != 1 || text[0] < '0' || text[0] > '9';
}

// "Сомов Д.Д.": a surname, one blank, two initials each with a full stop.
Verdict JudgeName(std::string_view line) {
  int length = LengthOf(line);
  bool accepted = length >= 6 && IsCharAt(line, length, '.') && IsCharAt(line, length - 2, '.') &&
                  IsCharAt(line, length - 4, ' ') && !IsCharAt(line, length - 1, ' ') &&
                  !IsCharAt(line, length - 3, ' ') && !IsCharAt(line, length - 5, ' ') &&
                  !HasDigit(line);
  return accepted ? Verdict::kAccepted : Verdict::kFormPrompt;
}

// Eleven digits, the first of them 8.
Verdict JudgePhone(std::string_view line) {
  if (LengthOf(line) != 11 || !IsCharAt(line, 1, '8')) return Verdict::kFormPrompt;
  for (int position = 2; position <= 11; ++position) {
    if (!IsDigitAt(line, position)) return Verdict::kFormPrompt;
  }
  return Verdict::kAccepted;
}

Verdict JudgeDate(std::string_view line, const runtime::CalendarDate& today) {
  if (!HasDateForm(line)) return Verdict::kFormPrompt;
  return JudgeDateValue(line, today);
}

// "Война и мир/06.11.2006": a title not ending in a blank, a slash, a date.
Verdict JudgeBookEntry(std::string_view line, const runtime::CalendarDate& today) {
  std::string_view title, date;
  if (!SplitBookEntry(line, title, date)) return Verdict::kFormPrompt;
  return JudgeDateValue(date, today);
}

bool SplitBookEntry(std::string_view entry, std::string_view& title, std::string_view& taken) {
  // At least one character of title, the slash, the date.
  int length = LengthOf(entry);
  int slash = length - kDateLength;
  if (slash < 2 || !IsCharAt(entry, slash, '/') || IsCharAt(entry, slash - 1, ' ')) {
    return false;
  }
  std::string_view date = runtime::SubText(entry, slash + 1, kDateLength);
  if (!HasDateForm(date)) return false;
  title = runtime::SubText(entry, 1, slash - 1);
  taken = date;
  return true;
}

// The count is set even for a refused line: the caller sees the last value converted.
Verdict JudgeBookCount(std::string_view line, std::int16_t& count) {
  int errorPosition = 0;
  count = runtime::TextToInt(line, errorPosition);
  if (errorPosition != 0) return Verdict::kNumberPrompt;
  if (count < 0 || count > readers::kBookSlots) return Verdict::kRangePrompt;
  return Verdict::kAccepted;
}

}  // namespace checks
