#include "readercard-tool/sameness.h"

namespace sameness {

namespace {

// FNV-1a over the length byte and the bytes of each text.
void Mix(std::uint64_t& hash, std::string_view text) {
  constexpr std::uint64_t kPrime = 1099511628211u;
  hash = (hash ^ text.size()) * kPrime;
  for (char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * kPrime;
}

}  // namespace

std::uint64_t HashOfReader(std::string_view name, std::string_view phone,
                           std::string_view birthDate) {
  std::uint64_t hash = 14695981039346656037u;
  Mix(hash, name);
  Mix(hash, phone);
  Mix(hash, birthDate);
  return hash;
}

std::uint64_t HashOfReader(const readers::ReaderRecord& record) {
  return HashOfReader(runtime::TextOf(record.Name), runtime::TextOf(record.Phone),
                      runtime::TextOf(record.BirthDate));
}

}  // namespace sameness
