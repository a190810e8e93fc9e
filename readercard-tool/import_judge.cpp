// Judging an import's readers as they come: by the field rules, then
// against the stored readers and the new readers before them.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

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
  std::uint64_t part = sameness::HashPartOf(hash, import.storedBits);
  auto first = std::lower_bound(import.stored.begin(), import.stored.end(),
                                sameness::KeyOf(hash, 0, import.storedBits));
  for (auto it = first;
       it != import.stored.end() && sameness::HashPartOf(*it, import.storedBits) == part; ++it) {
    std::int32_t number = sameness::NumberOf(*it, import.storedBits);
    ReaderRecord record;
    cardfile::ReadReaderStartAt(number, record);
    if (!readers::IsSameReader(readers::IdentityOf(record), identity)) continue;
    // The books past the first only for a reader who holds them.
    if (readers::BooksHeld(record) > 1) cardfile::ReadReaderAt(number, record);
    isOtherBooks = sameness::HashOfBooks(record) != booksHash;
    return number + 1;
  }
  return 0;
}

}  // namespace

// Under the shared lock only for the measure: the stored readers' hashes.
void ReadStoredReaders(Import& import) {
  import.storedWhole = cardfile::WholeRecords();
  import.storedBits = sameness::NumberBitsFor(import.storedWhole);
  import.stored.reserve(static_cast<std::size_t>(import.storedWhole));
  progress::Begin("импорт: чтение картотеки", "записей", import.storedWhole);
  for (std::int32_t number = 0; const ReaderRecord* record = cardfile::NextReader(); ++number) {
    if ((number & 1023) == 0) ThrowIfStopped();
    progress::Advance(number);
    import.stored.push_back(
        sameness::KeyOf(sameness::HashOfReader(*record), number, import.storedBits));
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

void NoteSkipped(Import& import, Skipped skipped, bool isOtherBooks) {
  ++import.skipped;
  if (isOtherBooks) import.otherBooks.push_back(std::move(skipped));
}

// Judged as it comes, and told apart as new or already stored; once any
// reader is refused nothing will be appended, but the summary still
// counts every kind.
void TakeReader(Import& import, exchange::InputReader& reader) {
  if (!IsJudgedSound(import, reader)) return;
  Identity identity{reader.name, reader.phone, reader.birthDate};
  std::uint64_t hash = sameness::HashOfReader(identity);
  std::uint64_t booksHash = sameness::HashOfBooks(reader.books);
  bool isOtherBooks = false;
  if (std::int32_t storedAt = FindStored(import, hash, identity, booksHash, isOtherBooks)) {
    NoteSkipped(import, {reader.line, reader.element, storedAt, 0, 0, reader.name}, isOtherBooks);
    return;
  }
  SpoolReader(import.spool, {hash, booksHash, reader.line, reader.element}, reader);
  import.spooledHashes.push_back(hash);
  ++import.spooled;
}

namespace {

// The hashes that more than one new reader has, sorted; the hashes of
// the readers go.
std::vector<std::uint64_t> RepeatedHashes(std::vector<std::uint64_t>& hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::uint64_t> repeated;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i] == hashes[i - 1] && (repeated.empty() || repeated.back() != hashes[i])) {
      repeated.push_back(hashes[i]);
    }
  }
  std::vector<std::uint64_t>().swap(hashes);
  return repeated;
}

// The first new reader of an identity among those whose hashes meet.
struct FirstReader {
  SpooledHead head;
  std::string name, phone, birthDate;
};

}  // namespace

// Only where hashes meet is the spool read again, and only their first
// readers kept.
void FindRepeats(Import& import) {
  std::vector<std::uint64_t> repeated = RepeatedHashes(import.spooledHashes);
  import.isLeftOut.assign(static_cast<std::size_t>(import.spooled), false);
  if (repeated.empty()) return;
  RewindSpool(import.spool);
  std::unordered_map<std::uint64_t, std::vector<FirstReader>> firsts;
  auto record = std::make_unique<ReaderRecord>();
  for (std::int64_t i = 0; i < import.spooled; ++i) {
    if ((i & 1023) == 0) ThrowIfStopped();
    SpooledHead head = TakeHead(import.spool);
    BuildRecord(import.spool, *record);
    if (!std::binary_search(repeated.begin(), repeated.end(), head.hash)) continue;
    Identity identity = readers::IdentityOf(*record);
    std::vector<FirstReader>& group = firsts[head.hash];
    auto same = std::find_if(group.begin(), group.end(), [&identity](const FirstReader& first) {
      return readers::IsSameReader(Identity{first.name, first.phone, first.birthDate}, identity);
    });
    if (same == group.end()) {
      group.push_back({head, std::string(identity.name), std::string(identity.phone),
                       std::string(identity.birthDate)});
      continue;
    }
    import.isLeftOut[static_cast<std::size_t>(i)] = true;
    ++import.repeats;
    NoteSkipped(import,
                {head.line, head.element, 0, same->head.line, same->head.element,
                 std::string(identity.name)},
                same->head.booksHash != head.booksHash);
  }
}

}  // namespace import_batch
