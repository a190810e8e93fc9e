// The pieces of an import shared by its parts: the input read and judged
// (import_input.cpp, import_judge.cpp), the new readers kept meanwhile
// (import_kept.cpp) and the batch appended (import_append.cpp); import.cpp
// runs them in turn.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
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

// A reader of the input that is to be appended: its hash, where its three
// texts lie in the flat block of texts, and where it stood in the input.
struct NewReader {
  std::uint64_t hash;
  std::uint64_t booksHash;  // to tell a repeat with other books
  std::size_t identity;
  std::int32_t line;
  std::int32_t element;
};

// A reader skipped, and why: the stored record (from 1) or the new reader
// it repeats.
struct Skipped {
  std::int32_t line;
  std::int32_t element;
  std::int32_t storedAt;
  std::int32_t earlier;  // index into the new readers, when storedAt is 0
  bool isOtherBooks;     // the input gives him other books or other dates
  std::int32_t name;     // of a reader with other books: 1 + its index in Import::otherNames
};

using Identity = readers::ReaderIdentity;

// The three texts of every new reader, one after another in blocks that
// never move or grow: a block that doubled as it grew would hold the
// texts twice for a moment.
constexpr std::size_t kIdentityBlock = 1 << 20;

struct Identities {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t used = kIdentityBlock;  // of the last block
};

struct Import {
  std::string path;
  std::string label;
  exchange::ReadForm form;
  bool isDryRun = false;
  bool isQuiet = false;
  runtime::CalendarDate today;
  int refusals = 0;
  cardtext::Mapped mapped;
  // Stored readers' hashes with their record numbers, sorted.
  std::vector<std::pair<std::uint64_t, std::int32_t>> stored;
  std::int32_t storedWhole = 0;
  std::deque<NewReader> newReaders;  // grows without moving what it holds
  Identities identities;
  // Open addressing over newReaders, by hash: index + 1, 0 for a free slot.
  std::vector<std::uint32_t> table;
  std::vector<Skipped> skipped;
  std::vector<std::string> otherNames;  // code page 866
  std::vector<bool> isAppendedMeanwhile;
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

// The spool and the new readers' identities.
std::string TemporaryDirectory();
int OpenSpool();
void FlushSpool(Spool& spool);
void PutText(std::string& out, std::string_view text);
void SpoolReader(Spool& spool, const exchange::InputReader& reader);
void BuildRecord(Spool& spool, ReaderRecord& record);
std::size_t PutIdentity(Identities& identities, const Identity& identity);
Identity IdentityAt(const Import& import, std::size_t at);
std::int64_t FindNewReader(const Import& import, std::uint64_t hash, const Identity& identity);
void PlaceInTable(Import& import, std::uint32_t index);
void GrowTable(Import& import);

// Judging.
void ReadStoredReaders(Import& import);
std::string WhereIs(const exchange::Refusal& place);
void Refuse(Import& import, const exchange::Refusal& refusal);
// Told unless the import is quiet.
void Warn(const Import& import, const exchange::Refusal& warning);
void TakeReader(Import& import, exchange::InputReader& reader);
// Counts a reader skipped, keeping his name when his books differ.
void NoteSkipped(Import& import, Skipped skipped, std::string_view name);

// The append.
void CheckAppendedMeanwhile(Import& import);
std::int64_t AppendBatch(Import& import);

}  // namespace import_batch
