// The pieces of an import shared by its parts: the input read and judged
// (import_input.cpp, import_judge.cpp), the new readers kept meanwhile
// (import_kept.cpp) and the batch appended (import_append.cpp); import.cpp
// runs them in turn.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/runtime.h"
#include "readercard-tool/exchange.h"
#include "readercard/readers.h"

namespace import_batch {

using readers::ReaderRecord;

// --- the spool: new readers' texts, for building their records later ----

struct Spool {
  int descriptor = -1;
  std::string path;  // for messages
  std::string buffer;
  off_t written = 0;
  off_t read = 0;
  std::size_t next = 0;
};

// --- what the duplicate check keeps -------------------------------------

// What the spool holds of a new reader ahead of his texts: his hash and
// his books' hash, to tell a repeat with other books, and where he stood
// in the input.
struct SpooledHead {
  std::uint64_t hash;
  std::uint64_t booksHash;
  std::int32_t line;
  std::int32_t element;
};

// A reader skipped whose books differ, for the warning: the stored record
// (from 1) he is, or else where the new reader he repeats stood.
struct Skipped {
  std::int32_t line;
  std::int32_t element;
  std::int32_t storedAt;
  std::int32_t earlierLine;
  std::int32_t earlierElement;
  std::string name;  // code page 866
};

using Identity = readers::ReaderIdentity;

// Memory stays flat in the readers: 8 bytes a stored record and 8 a new
// reader (his hash, till the repeats among the new are found), a bit a
// new reader after that; all else waits in the spool, read again where
// hashes meet.
struct Import {
  std::string path;
  std::string label;
  exchange::ReadForm form;
  bool isDryRun = false;
  bool isQuiet = false;
  runtime::CalendarDate today;
  int refusals = 0;
  cardtext::Mapped mapped;
  // Stored readers' keys (sameness::KeyOf), sorted.
  std::vector<std::uint64_t> stored;
  int storedBits = 1;
  std::int32_t storedWhole = 0;
  std::vector<std::uint64_t> spooledHashes;  // in the input's order
  std::int64_t spooled = 0;                  // readers in the spool
  std::int64_t repeats = 0;                  // of them, repeats of an earlier one
  // Each spooled reader left out of the append: a repeat, or stored by
  // another desk meanwhile.
  std::vector<bool> isLeftOut;
  std::int64_t skipped = 0;  // already there or repeated, of any kind
  std::vector<Skipped> otherBooks;
  Spool spool;
  bool isBatchBegun = false;
};

// Thrown between chunks once a stop signal has come.
struct Stopped {};
void ThrowIfStopped();
// A stopping signal has come.
bool IsStopNoted();

// The input.
void ReadAndJudge(Import& import, const std::string& inputName);
// Reads the input, handing what it finds to the sink given.
using ReadInto = std::function<void(const exchange::InputSink&)>;
// Runs `read` on a thread of its own and hands what it finds to `sink` on
// this one, in the order found; a failure of the reading is thrown here
// after what came before it. The mapped characters are counted by the
// reading, so are to be looked at only after it.
void ReadBeside(const ReadInto& read, const exchange::InputSink& sink);

// The spool.
std::string TemporaryDirectory();
int OpenSpool();
void FlushSpool(Spool& spool);
void PutText(std::string& out, std::string_view text);
void SpoolReader(Spool& spool, const SpooledHead& head, const exchange::InputReader& reader);
// Reading the spool again from its start: a head, then the record.
void RewindSpool(Spool& spool);
SpooledHead TakeHead(Spool& spool);
void BuildRecord(Spool& spool, ReaderRecord& record);

// Judging.
void ReadStoredReaders(Import& import);
std::string WhereIs(const exchange::Refusal& place);
void Refuse(Import& import, const exchange::Refusal& refusal);
// Told unless the import is quiet.
void Warn(const Import& import, const exchange::Refusal& warning);
void TakeReader(Import& import, exchange::InputReader& reader);
// Counts a reader skipped, keeping him for the warning when his books differ.
void NoteSkipped(Import& import, Skipped skipped, bool isOtherBooks);
// Marks the new readers who repeat an earlier one.
void FindRepeats(Import& import);

// The append.
void CheckAppendedMeanwhile(Import& import);
std::int64_t AppendBatch(Import& import);

}  // namespace import_batch
