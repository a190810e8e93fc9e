// Judging an import's readers as they come: by the field rules, then
// against the stored readers and the new readers before them.
#include <algorithm>
#include <string>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/sameness.h"

namespace import_batch {

// The number (from 1) of a stored record of the same reader, or 0.
std::int32_t FindStored(const Import& import, std::uint64_t hash, const Identity& identity) {
  auto first = std::lower_bound(import.stored.begin(), import.stored.end(),
                                std::make_pair(hash, std::int32_t{0}));
  for (auto it = first; it != import.stored.end() && it->first == hash; ++it) {
    ReaderRecord record;
    cardfile::ReadReaderAt(it->second, record);
    if (IsSame(IdentityOf(record), identity)) return it->second + 1;
  }
  return 0;
}

// Under the shared lock only for the measure: the stored readers' hashes.
void ReadStoredReaders(Import& import) {
  import.storedWhole = cardfile::WholeRecords();
  import.stored.reserve(static_cast<std::size_t>(import.storedWhole));
  for (std::int32_t number = 0; const ReaderRecord* record = cardfile::NextReader(); ++number) {
    if ((number & 1023) == 0) ThrowIfStopped();
    import.stored.emplace_back(sameness::HashOfReader(*record), number);
  }
  std::sort(import.stored.begin(), import.stored.end());
}

// --- judging ------------------------------------------------------------

std::string WhereIs(int line, int element) {
  std::string where = "строка " + std::to_string(line);
  if (element == 0) return where;
  return "читатель " + std::to_string(element) + " (" + where + ")";
}

void Refuse(Import& import, const exchange::Refusal& refusal) {
  ++import.refusals;
  std::string field = refusal.field.empty() ? "" : refusal.field + ": ";
  failure::Say(import.label + ": " + WhereIs(refusal.line, refusal.element) + ": " + field +
               refusal.reason);
}

fields::ReaderTexts TextsOf(const exchange::InputReader& reader) {
  fields::ReaderTexts texts{
      reader.name, reader.phone, reader.birthDate, static_cast<int>(reader.books.size()), {}};
  for (const std::string& book : reader.books) texts.books.push_back(book);
  return texts;
}

bool IsJudgedSound(Import& import, const exchange::InputReader& reader) {
  bool isSound = true;
  for (const fields::Problem& problem : fields::JudgeReader(TextsOf(reader), import.today)) {
    bool isJson = import.format == exchange::Format::kJson;
    Refuse(import, {reader.line, reader.element,
                    isJson ? fields::JsonNameOf(problem) : problem.field, problem.reason});
    isSound = false;
  }
  return isSound;
}

// Judged as it comes; once any reader is refused nothing will be appended,
// and only the refusals are still worth finding.
void TakeReader(Import& import, exchange::InputReader& reader) {
  if (!IsJudgedSound(import, reader) || import.refusals > 0) return;
  Identity identity{reader.name, reader.phone, reader.birthDate};
  std::uint64_t hash = sameness::HashOfReader(reader.name, reader.phone, reader.birthDate);
  if (std::int32_t storedAt = FindStored(import, hash, identity)) {
    import.skipped.push_back({reader.line, reader.element, storedAt, 0});
    return;
  }
  if (std::int64_t earlier = FindNewReader(import, hash, identity); earlier >= 0) {
    import.skipped.push_back({reader.line, reader.element, 0, static_cast<std::int32_t>(earlier)});
    return;
  }
  std::size_t at = PutIdentity(import.identities, identity);
  import.newReaders.push_back({hash, at, reader.line, reader.element});
  GrowTable(import);
  PlaceInTable(import, static_cast<std::uint32_t>(import.newReaders.size() - 1));
  SpoolReader(import.spool, reader);
}

}  // namespace import_batch
