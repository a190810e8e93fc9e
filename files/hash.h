// The one hash of the project, FNV-1a over bytes: the journals' checksums
// and the tool's sameness of readers.
#pragma once

#include <cstdint>
#include <string_view>

namespace hash {

constexpr std::uint64_t kStart = 14695981039346656037u;

// One step: a byte, or a value taken whole as one.
constexpr std::uint64_t MixValue(std::uint64_t hash, std::uint64_t value) {
  return (hash ^ value) * 1099511628211u;
}

constexpr std::uint64_t MixBytes(std::uint64_t hash, std::string_view bytes) {
  for (char c : bytes) hash = MixValue(hash, static_cast<std::uint8_t>(c));
  return hash;
}

}  // namespace hash
