// Files as whole byte strings, for fixtures and for what a program leaves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

std::string ReadFileBytes(const std::string& path);                    // throws when unreadable
void WriteFileBytes(const std::string& path, std::string_view bytes);  // throws on failure

// The journal that appending `record`, one record of its own size, writes
// beside a record file `sizeBefore` bytes long.
std::string AppendJournalBytes(std::int64_t sizeBefore, std::string_view record);

}  // namespace support
