// Readers as export writes them and import reads them: CSV with the books
// joined by "; ", or a JSON array of objects. Text outside is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "readercard/readers.h"

namespace exchange {

enum class Format { kCsv, kJson };

void AppendCsvHeader(std::string& out);
void AppendCsvReader(std::string& out, const readers::ReaderRecord& record);
// Whether the joined books of the row split back into the stored entries
// on import; a title holding "/dd.mm.yyyy; " would split in two.
bool AreCsvBooksSplitAsStored(const readers::ReaderRecord& record);
// One object, without the array's brackets or commas.
void AppendJsonReader(std::string& out, const readers::ReaderRecord& record);

// A reader brought in, its texts already in code page 866.
struct InputReader {
  int line = 0;
  std::string name;
  std::string phone;
  std::string birthDate;
  std::vector<std::string> books;
};
struct Refusal {
  int line = 0;
  std::string field;  // empty when the refusal is not about one field
  std::string reason;
};
struct Input {
  std::vector<InputReader> readers;
  std::vector<Refusal> refusals;
};
Input ReadInput(Format format, std::string_view text);

// The stored entries of one CSV books field: split at each "; " that
// follows a whole entry, so a title may hold "; " itself.
std::vector<std::string> SplitBooks(std::string_view joined);

}  // namespace exchange
