// Finding readers stored twice without holding them: a hash of what makes
// a reader the same (readers::ReaderIdentity), settled by
// readers::IsSameReader.
#pragma once

#include <cstdint>
#include <string_view>

#include "readercard/reader_record.h"

namespace sameness {

std::uint64_t HashOfReader(const readers::ReaderIdentity& reader);
std::uint64_t HashOfReader(const readers::ReaderRecord& record);

}  // namespace sameness
