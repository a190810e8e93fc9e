// Files as whole byte strings, for fixtures and for what a program leaves.
#pragma once

#include <string>
#include <string_view>

namespace support {

std::string ReadFileBytes(const std::string& path);  // throws when unreadable
void WriteFileBytes(const std::string& path, std::string_view bytes);  // throws on failure

}  // namespace support
