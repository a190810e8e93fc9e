// Card files for readercard's tests, written through the record type as
// another program could have written them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readercard/reader_record.h"

namespace support {

// A reader in UTF-8, as typed; storedCount overrides the count of books
// for records that come from another writer.
struct Reader {
  std::string name, phone, birthDate;
  std::vector<std::string> books;
  std::optional<std::int16_t> storedCount;

  std::int16_t Count() const {
    return storedCount ? *storedCount : static_cast<std::int16_t>(books.size());
  }
  int Held() const { return std::clamp<int>(Count(), 0, readers::kBookSlots); }
};

// The bytes of a card file: the readers' records, then `tail`.
std::string CardFileBytes(const std::vector<Reader>& readers, std::string_view tail = {});
// DataCard.dat in `directory`: the readers' records, then `tail`.
void WriteCardFile(const std::string& directory, const std::vector<Reader>& readers,
                   std::string_view tail = {});

}  // namespace support
