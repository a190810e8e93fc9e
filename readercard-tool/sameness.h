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

}  // namespace sameness
