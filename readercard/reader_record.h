// One reader as the card file stores it, and what makes two of them the
// same reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/runtime.h"

namespace readers {

// The card file that readercard keeps in its working directory, and the
// tool's card file unless told another.
constexpr const char* kDataFileName = "DataCard.dat";

constexpr int kBookSlots = 20;

// One reader as stored: 6402 bytes, every field at a fixed offset, no gaps.
struct ReaderRecord {
  runtime::ShortText Name;
  runtime::ShortText BirthDate;
  runtime::ShortText Phone;
  std::array<std::uint8_t, 512> Reserved;
  std::array<std::uint8_t, 2> BookCount;  // 16-bit signed, little-endian
  std::array<runtime::ShortText, kBookSlots> Books;
};
static_assert(sizeof(ReaderRecord) == 6402 && alignof(ReaderRecord) == 1);
static_assert(offsetof(ReaderRecord, Name) == 0);
static_assert(offsetof(ReaderRecord, BirthDate) == 256);
static_assert(offsetof(ReaderRecord, Phone) == 512);
static_assert(offsetof(ReaderRecord, Reserved) == 768);
static_assert(offsetof(ReaderRecord, BookCount) == 1280);
static_assert(offsetof(ReaderRecord, Books) == 1282);

std::int16_t BookCountOf(const ReaderRecord& record);
void SetBookCount(ReaderRecord& record, std::int16_t count);
// The slots a listing may look at: BookCount within 0 to 20, whatever
// another writer left in the field.
int BooksHeld(const ReaderRecord& record);
// The k-th book entry (from 1) as stored.
std::string_view BookOf(const ReaderRecord& record, int k);
std::string_view NameOf(const ReaderRecord& record);
std::string_view PhoneOf(const ReaderRecord& record);
std::string_view BirthDateOf(const ReaderRecord& record);
// What joins a reader's book entries wherever they are listed on one line;
// plain ASCII, so the same bytes in code page 866 and in UTF-8.
constexpr std::string_view kBookSeparator = "; ";

// What makes a reader the same, for registration, the tool's import and
// its check: Name, Phone and BirthDate each equal, byte for byte.
struct ReaderIdentity {
  std::string_view name, phone, birthDate;
};
ReaderIdentity IdentityOf(const ReaderRecord& record);
bool IsSameReader(const ReaderIdentity& a, const ReaderIdentity& b);
bool IsSameReader(const ReaderRecord& a, const ReaderRecord& b);

// The listing rules, on today's date as given.
bool IsPensionAge(std::int16_t day, std::int16_t month, std::int16_t year,
                  const runtime::CalendarDate& today);
bool IsBookOverdue(std::int16_t day, std::int16_t month, std::int16_t year,
                   const runtime::CalendarDate& today);
// The readers the two reports list and the tool's export picks: of
// pension age on the date given; holding a book overdue, today's date
// read for every book.
bool IsPensioner(const ReaderRecord& record, const runtime::CalendarDate& today);
bool HasOverdueBook(const ReaderRecord& record);

}  // namespace readers
