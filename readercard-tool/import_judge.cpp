// Judging an import's readers as they come: by the field rules, then
// against the stored readers and the new readers before them.
#include <algorithm>
#include <string>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/sameness.h"

namespace import_batch {

namespace {

// The number (from 1) of a stored record of the same reader, or 0; and
// whether that record holds other books than the input gives.
std::int32_t FindStored(const Import& import, std::uint64_t hash, const Identity& identity,
                        std::uint64_t booksHash, bool& isOtherBooks) {
  auto first = std::lower_bound(import.stored.begin(), import.stored.end(),
                                std::make_pair(hash, std::int32_t{0}));
  for (auto it = first; it != import.stored.end() && it->first == hash; ++it) {
    ReaderRecord record;
    cardfile::ReadReaderAt(it->second, record);
    if (!readers::IsSameReader(readers::IdentityOf(record), identity)) continue;
    isOtherBooks = sameness::HashOfBooks(record) != booksHash;
    return it->second + 1;
  }
  return 0;
}

}  // namespace

// Under the shared lock only for the measure: the stored readers' hashes.
void ReadStoredReaders(Import& import) {
  import.storedWhole = cardfile::WholeRecords();
  import.stored.reserve(static_cast<std::size_t>(import.storedWhole));
  progress::Begin("импорт: чтение картотеки", "записей", import.storedWhole);
  for (std::int32_t number = 0; const ReaderRecord* record = cardfile::NextReader(); ++number) {
    if ((number & 1023) == 0) ThrowIfStopped();
    progress::Advance(number);
    import.stored.emplace_back(sameness::HashOfReader(*record), number);
  }
  progress::End();
  std::sort(import.stored.begin(), import.stored.end());
}

// --- judging ------------------------------------------------------------

std::string WhereIs(const exchange::Refusal& place) {
  std::string where = "строка " + std::to_string(place.line);
  if (place.column > 0) where += ", столбец " + std::to_string(place.column);
  if (place.element == 0) return where;
  return "читатель " + std::to_string(place.element) + " (" + where + ")";
}

namespace {

// At the line (and column) of the input, the reader of a JSON array named
// by its place.
void Tell(const Import& import, const exchange::Refusal& refusal) {
  std::string reader =
      refusal.element == 0 ? "" : "читатель " + std::to_string(refusal.element) + ": ";
  std::string field = refusal.field.empty() ? "" : refusal.field + ": ";
  failure::SayAt(import.label, refusal.line, refusal.column, reader + field + refusal.reason);
}

}  // namespace

void Refuse(Import& import, const exchange::Refusal& refusal) {
  ++import.refusals;
  Tell(import, refusal);
}

void Warn(const Import& import, const exchange::Refusal& warning) {
  if (!import.isQuiet) Tell(import, warning);
}

fields::ReaderTexts TextsOf(const exchange::InputReader& reader) {
  fields::ReaderTexts texts{
      reader.name, reader.phone, reader.birthDate, static_cast<int>(reader.books.size()), {}};
  for (const std::string& book : reader.books) texts.books.push_back(book);
  return texts;
}

bool IsJudgedSound(Import& import, const exchange::InputReader& reader) {
  bool isSound = true;
  for (const fields::Problem& problem : fields::JudgeReader(TextsOf(reader), import.today, true)) {
    bool isJson = import.form.format == exchange::Format::kJson;
    Refuse(import, {reader.line, reader.column, reader.element,
                    isJson ? fields::JsonNameOf(problem) : problem.field, problem.reason});
    isSound = false;
  }
  return isSound;
}

void NoteSkipped(Import& import, Skipped skipped, std::string_view name) {
  if (skipped.isOtherBooks) {
    import.otherNames.emplace_back(name);
    skipped.name = static_cast<std::int32_t>(import.otherNames.size());
  }
  import.skipped.push_back(skipped);
}

// Judged as it comes, and told apart as new, already stored or repeated;
// once any reader is refused nothing will be appended, and nothing more is
// spooled, but the summary still counts every kind.
void TakeReader(Import& import, exchange::InputReader& reader) {
  if (!IsJudgedSound(import, reader)) return;
  Identity identity{reader.name, reader.phone, reader.birthDate};
  std::uint64_t hash = sameness::HashOfReader(identity);
  std::uint64_t booksHash = sameness::HashOfBooks(reader.books);
  bool isOtherBooks = false;
  if (std::int32_t storedAt = FindStored(import, hash, identity, booksHash, isOtherBooks)) {
    NoteSkipped(import, {reader.line, reader.element, storedAt, 0, isOtherBooks, 0}, reader.name);
    return;
  }
  if (std::int64_t earlier = FindNewReader(import, hash, identity); earlier >= 0) {
    isOtherBooks = import.newReaders[static_cast<std::size_t>(earlier)].booksHash != booksHash;
    NoteSkipped(
        import,
        {reader.line, reader.element, 0, static_cast<std::int32_t>(earlier), isOtherBooks, 0},
        reader.name);
    return;
  }
  std::size_t at = PutIdentity(import.identities, identity);
  import.newReaders.push_back({hash, booksHash, at, reader.line, reader.element});
  GrowTable(import);
  PlaceInTable(import, static_cast<std::uint32_t>(import.newReaders.size() - 1));
  if (import.refusals == 0) SpoolReader(import.spool, reader);
}

}  // namespace import_batch
