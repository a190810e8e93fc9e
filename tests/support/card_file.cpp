/*
 * Builds a card file's bytes in memory, one fixed-size record per reader with its texts turned
 * from UTF-8 into code page 866, and writes them to disk in one go, with the tail added as raw
 * bytes so that a test can put a damaged end after whole records.
 */
#include "support/card_file.h"

#include "console/runtime.h"
#include "support/files.h"
#include "support/text.h"

namespace support {

std::string CardFileBytes(const std::vector<Reader>& readers, std::string_view tail) {
  std::string bytes;
  for (const Reader& reader : readers) {
    readers::ReaderRecord record{};
    record.Name = runtime::MakeShortText(ToCp866(reader.name));
    record.Phone = runtime::MakeShortText(ToCp866(reader.phone));
    record.BirthDate = runtime::MakeShortText(ToCp866(reader.birthDate));
    for (std::size_t k = 0; k < reader.books.size(); ++k) {
      record.Books[k] = runtime::MakeShortText(ToCp866(reader.books[k]));
    }
    // Count() may disagree with the slots filled above: one book with storedCount 9 passes 9.
    readers::SetBookCount(record, reader.Count());
    bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
  }
  return bytes += tail;
}

void WriteCardFile(const std::string& directory, const std::vector<Reader>& readers,
                   std::string_view tail) {
  WriteFileBytes(directory + "/DataCard.dat", CardFileBytes(readers, tail));
}

}  // namespace support
