// Finding readers stored twice without holding them: a hash of what makes
// a reader the same (readers::ReaderIdentity), settled by
// readers::IsSameReader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readercard/reader_record.h"

namespace sameness {

std::uint64_t HashOfReader(const readers::ReaderIdentity& reader);
std::uint64_t HashOfReader(const readers::ReaderRecord& record);

// The books a reader holds, titles and dates, in their order.
std::uint64_t HashOfBooks(const std::vector<std::string>& books);
std::uint64_t HashOfBooks(const readers::ReaderRecord& record);

// A record's hash and its number (from 0) in one 64-bit key: the top
// bits of the hash above the number. Sorted, the keys of one hash lie
// together in file order; since the hash is cut short there, a match is
// settled by reading the records.
int NumberBitsFor(std::int32_t records);
std::uint64_t KeyOf(std::uint64_t hash, std::int32_t number, int numberBits);
inline std::uint64_t HashPartOf(std::uint64_t key, int numberBits) { return key >> numberBits; }
inline std::int32_t NumberOf(std::uint64_t key, int numberBits) {
  return static_cast<std::int32_t>(key & ((std::uint64_t{1} << numberBits) - 1));
}

}  // namespace sameness
