// The append of an import: the new readers that are still new, written
// behind the card file's journal as one batch.
#include <algorithm>
#include <vector>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/sameness.h"

namespace import_batch {

namespace {

constexpr std::size_t kChunkRecords = 160;  // about 1 MB a write

}  // namespace

// Readers other desks stored since the first look are skipped too.
void CheckAppendedMeanwhile(Import& import) {
  import.isAppendedMeanwhile.assign(import.newReaders.size(), false);
  cardfile::ScanFrom(import.storedWhole);
  for (std::int32_t number = import.storedWhole;
       const ReaderRecord* record = cardfile::NextReader(); ++number) {
    Identity identity = readers::IdentityOf(*record);
    std::int64_t found = FindNewReader(import, sameness::HashOfReader(*record), identity);
    if (found < 0 || import.isAppendedMeanwhile[static_cast<std::size_t>(found)]) continue;
    import.isAppendedMeanwhile[static_cast<std::size_t>(found)] = true;
    const NewReader& reader = import.newReaders[static_cast<std::size_t>(found)];
    bool isOtherBooks = sameness::HashOfBooks(*record) != reader.booksHash;
    NoteSkipped(import, {reader.line, reader.element, number + 1, 0, isOtherBooks, 0},
                runtime::TextOf(record->Name));
  }
}

std::int64_t AppendBatch(Import& import) {
  if (std::count(import.isAppendedMeanwhile.begin(), import.isAppendedMeanwhile.end(), false) ==
      0) {
    return 0;  // nothing new: no batch, no sync
  }
  std::vector<ReaderRecord> chunk(kChunkRecords);
  std::size_t filled = 0;
  std::int64_t appended = 0;
  import.spool.buffer.clear();
  import.isBatchBegun = true;
  cardfile::BeginBatch();
  progress::Begin("импорт: запись", "записей", static_cast<std::int64_t>(import.newReaders.size()));
  for (std::size_t i = 0; i < import.newReaders.size(); ++i) {
    progress::Advance(static_cast<std::int64_t>(i));
    BuildRecord(import.spool, chunk[filled]);
    if (import.isAppendedMeanwhile[i]) continue;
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
