/*
 * Hashes a reader's identity and books, and packs a hash and a record number into one key. Stored
 * records must go through the same texts in the same order as loose values, or equal readers would
 * hash apart.
 */
#include "readercard-tool/sameness.h"

#include "files/hash.h"

namespace sameness {

namespace {

// The length and the bytes of each text.
void Mix(std::uint64_t& sum, std::string_view text) {
  sum = hash::MixBytes(hash::MixValue(sum, text.size()), text);
}

}  // namespace

std::uint64_t HashOfReader(const readers::ReaderIdentity& reader) {
  std::uint64_t sum = hash::kStart;
  Mix(sum, reader.name);
  Mix(sum, reader.phone);
  Mix(sum, reader.birthDate);
  return sum;
}

std::uint64_t HashOfBooks(const std::vector<std::string>& books) {
  std::uint64_t sum = hash::MixValue(hash::kStart, books.size());
  for (const std::string& book : books) Mix(sum, book);
  return sum;
}

std::uint64_t HashOfBooks(const readers::ReaderRecord& record) {
  int held = readers::BooksHeld(record);
  std::uint64_t sum = hash::MixValue(hash::kStart, static_cast<std::size_t>(held));
  for (int k = 1; k <= held; ++k) Mix(sum, readers::BookOf(record, k));
  return sum;
}

std::uint64_t HashOfReader(const readers::ReaderRecord& record) {
  return HashOfReader(readers::IdentityOf(record));
}

// 1000 records take 10 bits, as 512 < 1000 <= 1024.
int NumberBitsFor(std::int32_t records) {
  int bits = 1;
  while (bits < 31 && (std::int64_t{1} << bits) < records) ++bits;
  return bits;
}

std::uint64_t KeyOf(std::uint64_t hash, std::int32_t number, int numberBits) {
  // The number replaces the hash's low bits: with 4 bits, 0xABCD and 5 give 0xABC5. It must fit in
  // numberBits.
  return (hash >> numberBits << numberBits) | static_cast<std::uint64_t>(number);
}

}  // namespace sameness
