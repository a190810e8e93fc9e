// The reader record and the sameness of two readers.
#include "readercard/reader_record.h"

#include <algorithm>
#include <string_view>

namespace readers {

std::int16_t BookCountOf(const ReaderRecord& record) {
  return static_cast<std::int16_t>(record.BookCount[0] | record.BookCount[1] << 8);
}

void SetBookCount(ReaderRecord& record, std::int16_t count) {
  auto bits = static_cast<std::uint16_t>(count);
  record.BookCount[0] = static_cast<std::uint8_t>(bits & 0xFF);
  record.BookCount[1] = static_cast<std::uint8_t>(bits >> 8);
}

int BooksHeld(const ReaderRecord& record) {
  return std::clamp<int>(BookCountOf(record), 0, kBookSlots);
}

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

}  // namespace readers
