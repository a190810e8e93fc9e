#include "readercard-tool/sameness.h"

#include "files/hash.h"

namespace sameness {

namespace {

// The length and the bytes of each text.
void Mix(std::uint64_t& sum, std::string_view text) {
  sum = hash::MixBytes(hash::MixValue(sum, text.size()), text);
}

}  // namespace

std::uint64_t HashOfReader(std::string_view name, std::string_view phone,
                           std::string_view birthDate) {
  std::uint64_t sum = hash::kStart;
  Mix(sum, name);
  Mix(sum, phone);
  Mix(sum, birthDate);
  return sum;
}

std::uint64_t HashOfReader(const readers::ReaderRecord& record) {
  return HashOfReader(runtime::TextOf(record.Name), runtime::TextOf(record.Phone),
                      runtime::TextOf(record.BirthDate));
}

}  // namespace sameness
