// The field judges and the calendar rules over arbitrary lines and dates:
// an accepted date is a real one no later than today, the leap-year rule is
// the Gregorian one, and the listing rules take any parts without overflow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "readercard/checks.h"
#include "readercard/reader_record.h"
#include "readercard/readers.h"

namespace {

int MonthLength(int month, int year) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kLengths[month - 1];
}

bool IsLater(int day, int month, int year, const runtime::CalendarDate& today) {
  if (year != today.year) return year > today.year;
  if (month != today.month) return month > today.month;
  return day > today.day;
}

// A date text the judges accepted: a real date from 1900 to today.
void CheckAcceptedDate(std::string_view text, const runtime::CalendarDate& today) {
  std::int16_t day = 0, month = 0, year = 0;
  checks::ParseDate(text, day, month, year);
  if (month < 1 || month > 12 || year < 1900 || day < 1 || day > MonthLength(month, year)) {
    std::abort();
  }
  if (IsLater(day, month, year, today)) std::abort();
}

std::int16_t Int16At(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  // Today as the system could give it, within the years a clock shows.
  runtime::CalendarDate today{static_cast<std::uint16_t>(1900 + (data[0] | data[1] << 8) % 300),
                              static_cast<std::uint16_t>(data[2] % 12 + 1),
                              static_cast<std::uint16_t>(data[3] % 28 + 1)};
  std::int16_t day = Int16At(data + 4), month = Int16At(data + 6), year = Int16At(data + 8);
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (checks::IsLeapYear(year) != leap) std::abort();
  if (!checks::IsBadDate(day, month, year, today)) {
    if (month < 1 || month > 12 || day < 1 || day > MonthLength(month, year)) std::abort();
  }
  if (checks::IsFutureDate(day, month, year, today) != IsLater(day, month, year, today)) {
    std::abort();
  }
  readers::IsPensionAge(day, month, year, today);
  readers::IsBookOverdue(day, month, year, today);

  std::string_view line(reinterpret_cast<const char*>(data) + 10, size - 10);
  checks::JudgeName(line);
  checks::JudgePhone(line);
  if (checks::JudgeDate(line, today) == checks::Verdict::kAccepted) {
    if (line.size() != 10) std::abort();
    CheckAcceptedDate(line, today);
  }
  if (checks::JudgeBookEntry(line, today) == checks::Verdict::kAccepted) {
    if (line.size() < 12 || line[line.size() - 11] != '/') std::abort();
    CheckAcceptedDate(line.substr(line.size() - 10), today);
  }
  std::int16_t count = -1;
  if (checks::JudgeBookCount(line, count) == checks::Verdict::kAccepted) {
    if (count < 0 || count > 20) std::abort();
  }
  return 0;
}
