// The append of an import: the new readers that are still new, written
// behind the card file's journal as one batch.
#include <algorithm>
#include <memory>
#include <vector>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/sameness.h"

namespace import_batch {

namespace {

constexpr std::size_t kChunkRecords = 160;  // about 1 MB a write

}  // namespace

// Readers other desks stored since the first look are skipped too; they
// are few as a rule, and only when there are any is the spool read.
void CheckAppendedMeanwhile(Import& import) {
  int bits = sameness::NumberBitsFor(cardfile::WholeRecords());
  std::vector<std::uint64_t> keys;
  cardfile::ScanFrom(import.storedWhole);
  for (std::int32_t number = import.storedWhole;
       const ReaderRecord* record = cardfile::NextReader(); ++number) {
    keys.push_back(sameness::KeyOf(sameness::HashOfReader(*record), number, bits));
  }
  if (keys.empty()) return;
  std::sort(keys.begin(), keys.end());
  RewindSpool(import.spool);
  auto record = std::make_unique<ReaderRecord>();
  auto stored = std::make_unique<ReaderRecord>();
  for (std::size_t i = 0; i < import.isLeftOut.size(); ++i) {
    SpooledHead head = TakeHead(import.spool);
    BuildRecord(import.spool, *record);
    if (import.isLeftOut[i]) continue;
    std::uint64_t part = sameness::HashPartOf(head.hash, bits);
    for (auto it = std::lower_bound(keys.begin(), keys.end(), sameness::KeyOf(head.hash, 0, bits));
         it != keys.end() && sameness::HashPartOf(*it, bits) == part; ++it) {
      std::int32_t number = sameness::NumberOf(*it, bits);
      cardfile::ReadReaderAt(number, *stored);
      if (!readers::IsSameReader(*stored, *record)) continue;
      import.isLeftOut[i] = true;
      NoteSkipped(
          import,
          {head.line, head.element, number + 1, 0, 0, std::string(runtime::TextOf(stored->Name))},
          sameness::HashOfBooks(*stored) != head.booksHash);
      break;
    }
  }
}

std::int64_t AppendBatch(Import& import) {
  if (std::count(import.isLeftOut.begin(), import.isLeftOut.end(), false) == 0) {
    return 0;  // nothing new: no batch, no sync
  }
  std::vector<ReaderRecord> chunk(kChunkRecords);
  std::size_t filled = 0;
  std::int64_t appended = 0;
  RewindSpool(import.spool);
  import.isBatchBegun = true;
  cardfile::BeginBatch();
  progress::Begin("импорт: запись", "записей", import.spooled);
  for (std::size_t i = 0; i < import.isLeftOut.size(); ++i) {
    progress::Advance(static_cast<std::int64_t>(i));
    TakeHead(import.spool);
    BuildRecord(import.spool, chunk[filled]);
    if (import.isLeftOut[i]) continue;
    ++appended;
    if (++filled < chunk.size()) continue;
    ThrowIfStopped();
    cardfile::AppendToBatch(chunk.data(), filled);
    filled = 0;
  }
  ThrowIfStopped();
  if (filled > 0) cardfile::AppendToBatch(chunk.data(), filled);
  ThrowIfStopped();
  progress::End();
  cardfile::CommitBatch();
  return appended;
}

}  // namespace import_batch
