// Readers as export writes them and import reads them: CSV with the books
// joined by "; ", or a JSON array of objects. Text outside is UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readercard-tool/csv.h"
#include "readercard/reader_record.h"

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
  int line = 0;     // where the reader starts
  int element = 0;  // JSON: its place in the array, from 1; CSV: 0
  std::string name;
  std::string phone;
  std::string birthDate;
  std::vector<std::string> books;
};
struct Refusal {
  int line = 0;
  int element = 0;    // as in InputReader; 0 also for a fault of the whole text
  std::string field;  // empty when the refusal is not about one field
  std::string reason;
};

// No reader's text comes near this many bytes, in either form (a JSON
// writer may spell every letter as \uXXXX); a longer row or element is
// refused without being held.
constexpr std::size_t kReaderBytesLimit = 64 * 1024;

// Where what the input holds goes, in input order.
struct InputSink {
  std::function<void(InputReader&)> takeReader;
  std::function<void(Refusal&&)> takeRefusal;
};
// Reads the input in a stream, a chunk at a time: memory does not grow
// with it. A byte order mark at its start is skipped.
void ReadInput(Format format, const csv::ReadBytes& read, const InputSink& sink);

// The same over a whole text.
struct Input {
  std::vector<InputReader> readers;
  std::vector<Refusal> refusals;
};
Input ReadInput(Format format, std::string_view text);

// The stored entries of one CSV books field: split at each "; " that
// follows a whole entry, so a title may hold "; " itself.
std::vector<std::string> SplitBooks(std::string_view joined);

}  // namespace exchange
