// Finding readers stored twice without holding them: a hash of the three
// fields that make a reader the same, settled by readers::IsSameReader.
#pragma once

#include <cstdint>
#include <string_view>

#include "readercard/reader_record.h"

namespace sameness {

std::uint64_t HashOfReader(std::string_view name, std::string_view phone,
                           std::string_view birthDate);
std::uint64_t HashOfReader(const readers::ReaderRecord& record);

}  // namespace sameness
