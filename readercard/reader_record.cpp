// The reader record and the sameness of two readers.
#include "readercard/reader_record.h"

#include <algorithm>
#include <string_view>

#include "readercard/checks.h"

namespace readers {

// Reads a stored reader's fields and judges readers by them. The book count is put together from
// two stored bytes and clamped, and the clamped count bounds the search for an overdue book. Book
// entries and the birth date pass through checks::ParseDate, and the parts go to the two date
// rules, which need only numbers and a day. Sameness compares identities that hold views of the
// text, so the records behind them must outlive the comparison.
std::int16_t BookCountOf(const ReaderRecord& record) {
  // Bytes 0x2C 0x01 give 300; 0xFF 0xFF gives 65535, which the cast turns into -1.
  return static_cast<std::int16_t>(record.BookCount[0] | record.BookCount[1] << 8);
}

void SetBookCount(ReaderRecord& record, std::int16_t count) {
  // Unsigned bits keep a negative count's pattern: -1 is stored as 0xFF 0xFF.
  auto bits = static_cast<std::uint16_t>(count);
  record.BookCount[0] = static_cast<std::uint8_t>(bits & 0xFF);
  record.BookCount[1] = static_cast<std::uint8_t>(bits >> 8);
}

int BooksHeld(const ReaderRecord& record) {
  return std::clamp<int>(BookCountOf(record), 0, kBookSlots);
}

// k must lie within 1 to kBookSlots, as it is not checked here.
std::string_view BookOf(const ReaderRecord& record, int k) {
  return runtime::TextOf(record.Books[static_cast<std::size_t>(k - 1)]);
}

std::string_view NameOf(const ReaderRecord& record) { return runtime::TextOf(record.Name); }
std::string_view PhoneOf(const ReaderRecord& record) { return runtime::TextOf(record.Phone); }
std::string_view BirthDateOf(const ReaderRecord& record) {
  return runtime::TextOf(record.BirthDate);
}

ReaderIdentity IdentityOf(const ReaderRecord& record) {
  return {NameOf(record), PhoneOf(record), BirthDateOf(record)};
}

bool IsSameReader(const ReaderIdentity& a, const ReaderIdentity& b) {
  return a.name == b.name && a.phone == b.phone && a.birthDate == b.birthDate;
}

bool IsSameReader(const ReaderRecord& a, const ReaderRecord& b) {
  return IsSameReader(IdentityOf(a), IdentityOf(b));
}

namespace {

constexpr int kPensionAge = 60;
constexpr int kLoanDays = 14;

}  // namespace

bool HasOverdueBook(const ReaderRecord& record) {
  for (int k = 1; k <= BooksHeld(record); ++k) {
    std::string_view entry = BookOf(record, k);
    // The last ten characters: the date on which the book was taken.
    int start = static_cast<int>(entry.size()) - checks::kDateLength + 1;
    // In an entry of 25 characters the date starts at position 16, counted from 1.
    std::int16_t day = 0, month = 0, year = 0;
    checks::ParseDate(runtime::SubText(entry, start, checks::kDateLength), day, month, year);
    // Read for every book: a report running past midnight judges by the new day.
    if (IsBookOverdue(day, month, year, runtime::Today())) return true;
  }
  return false;
}

bool IsPensioner(const ReaderRecord& record, const runtime::CalendarDate& today) {
  std::int16_t day = 0, month = 0, year = 0;
  checks::ParseDate(BirthDateOf(record), day, month, year);
  return IsPensionAge(day, month, year, today);
}

bool IsPensionAge(std::int16_t day, std::int16_t month, std::int16_t year,
                  const runtime::CalendarDate& today) {
  // Differences in int: today's parts are unsigned 16-bit, the birth parts signed.
  int years = int{today.year} - year;
  // Only a difference of exactly 60 needs month and day: born 15.06.1965, a reader qualifies on
  // 15.06.2025 but not the day before.
  if (years != kPensionAge) return years > kPensionAge;
  if (today.month != month) return int{today.month} > month;
  return int{today.day} >= day;
}

bool IsBookOverdue(std::int16_t day, std::int16_t month, std::int16_t year,
                   const runtime::CalendarDate& today) {
  int todayMonth = today.month;
  int todayDay = today.day;
  int years = int{today.year} - year;
  if (years >= 2) return true;
  if (years == 1) todayMonth += checks::kMonthsInYear;
  int months = todayMonth - month;
  if (months >= 2) return true;
  // Taken 25.01, seen 08.02: 8 + 31 - 25 = 14, so overdue.
  if (months == 1) todayDay += checks::MonthLength(month, year);
  return todayDay - day >= kLoanDays;
}

}  // namespace readers
