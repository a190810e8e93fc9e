// Readers as export writes them and import reads them: CSV with the books
// joined by "; " (or one row per book), a JSON array of objects (or one
// object a line), an SQL script. Text outside is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readercard-tool/cardtext.h"
#include "readercard-tool/csv.h"
#include "readercard/reader_record.h"

namespace exchange {

enum class Format { kCsv, kJson, kSql, kXlsx };
// A reader a row with the books joined, or a row for each book.
enum class Rows { kReaders, kLoans };

// How export writes: dates in the card's form or as yyyy-mm-dd; CSV for a
// spreadsheet (";" between fields, and a quote before a cell that would be
// taken as a formula).
struct WriteForm {
  bool isIsoDates = false;
  bool isSpreadsheet = false;
  Rows rows = Rows::kReaders;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void AppendCsvHeader(std::string& out, const WriteForm& form = {});
void AppendCsvReader(std::string& out, const readers::ReaderRecord& record,
                     const WriteForm& form = {});
// The loans form: an entry without the slash before its date has no
// date to stand apart and is written whole as the title.
bool AreBooksSplitAtTheirDates(const readers::ReaderRecord& record);
// Whether the joined books of the row split back into the stored entries
// on import; a title holding "/dd.mm.yyyy; " would split in two.
bool AreCsvBooksSplitAsStored(const readers::ReaderRecord& record);
// One object, without the array's brackets or commas.
void AppendJsonReader(std::string& out, const readers::ReaderRecord& record,
                      const WriteForm& form = {});

// An SQL script that sqlite3 and PostgreSQL both load: the tables, a
// reader and his loans a few statements each, all in one transaction.
void AppendSqlStart(std::string& out);
void AppendSqlReader(std::string& out, const readers::ReaderRecord& record, std::int64_t id);
void AppendSqlEnd(std::string& out);

// A cell that a spreadsheet would take as a formula gets a quote before
// it; import takes the quote away again. Plain CSV quotes only a cell that
// already begins with the guard, so that it comes back as it was.
bool NeedsFormulaGuard(std::string_view cell, bool isSpreadsheet);
std::string_view WithoutFormulaGuard(std::string_view cell);

// A reader brought in, its texts already in code page 866.
struct InputReader {
  int line = 0;     // where the reader starts
  int column = 0;   // JSON: the column of its "{"; CSV: 0
  int element = 0;  // JSON: its place in the array, from 1; CSV: 0
  std::string name;
  std::string phone;
  std::string birthDate;
  std::vector<std::string> books;
};
struct Refusal {
  int line = 0;
  int column = 0;     // in characters from 1, where the place is known; else 0
  int element = 0;    // as in InputReader; 0 also for a fault of the whole text
  std::string field;  // empty when the refusal is not about one field
  std::string reason;
};

// No reader's text comes near this many bytes, in either form (a JSON
// writer may spell every letter as \uXXXX); a longer row or element is
// refused without being held.
constexpr std::size_t kReaderBytesLimit = 64 * 1024;

// Where what the input holds goes, in input order. Warnings are about
// what is read all the same (a column ignored, books split).
struct InputSink {
  std::function<void(InputReader&)> takeReader;
  std::function<void(Refusal&&)> takeRefusal;
  std::function<void(Refusal&&)> takeWarning;
  cardtext::Mapped* mapped = nullptr;  // counts the characters taken in their plain form
};

// How the input is written: its form, and the 8-bit code page it is in
// (empty: UTF-8).
struct ReadForm {
  Format format = Format::kCsv;
  bool isFormatGiven = false;  // else a workbook is known by its content
  std::string encoding;
  bool isRowsGiven = false;  // else the CSV header tells the rows' form
  Rows rows = Rows::kReaders;
};

// Reads the input in a stream, a chunk at a time: memory does not grow
// with it. A byte order mark at its start is skipped, CSV's separator and
// its columns are found from its header, and JSON is an array or one
// object a line.
void ReadInput(const ReadForm& form, const csv::ReadBytes& read, const InputSink& sink);

// The same over a whole text.
struct Input {
  std::vector<InputReader> readers;
  std::vector<Refusal> refusals;
  std::vector<Refusal> warnings;
};
Input ReadInput(Format format, std::string_view text);

// The stored entries of one CSV books field: split at each "; " that
// follows a whole entry, so a title may hold "; " itself, and at a ";"
// glued to a whole entry, which sets `isGlued`.
std::vector<std::string> SplitBooks(std::string_view joined);
std::vector<std::string> SplitBooks(std::string_view joined, bool& isGlued);

}  // namespace exchange
