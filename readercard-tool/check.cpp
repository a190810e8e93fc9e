// check: every record judged as the field readers would judge it, the
// damaged tail, and readers stored twice. Nothing is written.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/sameness.h"

namespace commands {

namespace {

using readers::ReaderRecord;

// Refilled record by record, so the book list keeps its room.
void FillTexts(const ReaderRecord& record, fields::ReaderTexts& texts) {
  texts.name = runtime::TextOf(record.Name);
  texts.phone = runtime::TextOf(record.Phone);
  texts.birthDate = runtime::TextOf(record.BirthDate);
  texts.bookCount = readers::BookCountOf(record);
  texts.books.clear();
  for (int k = 0; k < readers::BooksHeld(record); ++k) {
    texts.books.push_back(readers::BookOf(record, k + 1));
  }
}

void SayAboutRecord(std::int32_t number, const std::string& text) {
  failure::Say(cardfile::CardPath() + ": запись " + std::to_string(number + 1) + ": " + text);
}

// A record found to be an earlier one's reader, and that earlier record.
using SameReader = std::pair<std::int32_t, std::int32_t>;

// One group of equal hashes, in file order: each record that is the same
// reader as an earlier one is told against the first of them.
void FindSameReaders(std::vector<std::uint64_t>::const_iterator first,
                     std::vector<std::uint64_t>::const_iterator last, int numberBits,
                     std::vector<SameReader>& found) {
  std::vector<std::pair<std::int32_t, ReaderRecord>> distinct;
  for (auto it = first; it != last; ++it) {
    std::int32_t number = sameness::NumberOf(*it, numberBits);
    ReaderRecord record;
    cardfile::ReadReaderAt(number, record);
    auto same = std::find_if(distinct.begin(), distinct.end(), [&record](const auto& seen) {
      return readers::IsSameReader(seen.second, record);
    });
    if (same == distinct.end()) {
      distinct.emplace_back(number, record);
      continue;
    }
    found.emplace_back(number, same->first);
  }
}

// The records' keys (sameness::KeyOf), 8 bytes a record while the file
// streams past, in sorted runs of a megabyte; the full runs wait in a
// temporary file, so that memory stays the same however large the card
// file. Where no temporary file can be made they all stay in memory.
constexpr std::size_t kRunKeys = 1 << 17;
constexpr std::size_t kCursorKeys = 2048;  // read of each run at once

struct Keys {
  std::vector<std::uint64_t> run;
  int spill = -1;
  bool isSpillRefused = false;
  std::int64_t spilledRuns = 0;
};

void SpillRun(Keys& keys) {
  if (keys.spill < 0) {
    try {
      keys.spill = import_batch::OpenSpool();
    } catch (const failure::FileFailure&) {
      keys.isSpillRefused = true;
      return;
    }
  }
  std::sort(keys.run.begin(), keys.run.end());
  std::string_view bytes(reinterpret_cast<const char*>(keys.run.data()),
                         kRunKeys * sizeof(std::uint64_t));
  if (io::WriteAllAt(keys.spill, bytes,
                     static_cast<off_t>(keys.spilledRuns) * static_cast<off_t>(bytes.size())) !=
      0) {
    keys.isSpillRefused = true;  // the run stays, and those after it
    return;
  }
  ++keys.spilledRuns;
  keys.run.clear();
}

void AddKey(Keys& keys, std::uint64_t key) {
  keys.run.push_back(key);
  if (keys.run.size() == kRunKeys && !keys.isSpillRefused) SpillRun(keys);
}

// One run as the merge reads it: a little of it at a time.
struct Cursor {
  std::vector<std::uint64_t> keys;
  std::size_t next = 0;
  std::int64_t from = 0;  // in the temporary file, in keys
  std::int64_t end = 0;
};

bool HasKey(Cursor& cursor, int spill) {
  if (cursor.next < cursor.keys.size()) return true;
  if (cursor.from >= cursor.end) return false;
  auto count =
      static_cast<std::size_t>(std::min<std::int64_t>(kCursorKeys, cursor.end - cursor.from));
  cursor.keys.resize(count);
  std::size_t taken = 0;
  int code = io::ReadFully(spill, reinterpret_cast<char*>(cursor.keys.data()), count * 8,
                           static_cast<off_t>(cursor.from * 8), taken);
  if (code == 0 && taken != count * 8) code = io::kShortRead;
  if (code != 0) throw failure::FileFailure{import_batch::TemporaryDirectory(), code};
  cursor.from += static_cast<std::int64_t>(count);
  cursor.next = 0;
  return true;
}

// The keys of every run, merged in order.
template <typename Take>
void MergeRuns(Keys& keys, Take take) {
  std::sort(keys.run.begin(), keys.run.end());
  std::vector<Cursor> cursors(static_cast<std::size_t>(keys.spilledRuns) + 1);
  for (std::int64_t r = 0; r < keys.spilledRuns; ++r) {
    cursors[static_cast<std::size_t>(r)].from = r * static_cast<std::int64_t>(kRunKeys);
    cursors[static_cast<std::size_t>(r)].end = (r + 1) * static_cast<std::int64_t>(kRunKeys);
  }
  cursors.back().keys.swap(keys.run);
  using Head = std::pair<std::uint64_t, std::size_t>;  // a key and its run
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  for (std::size_t r = 0; r < cursors.size(); ++r) {
    if (HasKey(cursors[r], keys.spill)) heads.emplace(cursors[r].keys[cursors[r].next++], r);
  }
  while (!heads.empty()) {
    auto [key, r] = heads.top();
    heads.pop();
    take(key);
    if (HasKey(cursors[r], keys.spill)) heads.emplace(cursors[r].keys[cursors[r].next++], r);
  }
}

// Only records of one hash are read again.
int ReportStoredTwice(Keys& keys, int numberBits) {
  std::vector<SameReader> found;
  std::vector<std::uint64_t> group;
  auto settle = [&group, &found, numberBits] {
    if (group.size() > 1) FindSameReaders(group.cbegin(), group.cend(), numberBits, found);
    group.clear();
  };
  MergeRuns(keys, [&](std::uint64_t key) {
    if (!group.empty() &&
        sameness::HashPartOf(group.back(), numberBits) != sameness::HashPartOf(key, numberBits)) {
      settle();
    }
    group.push_back(key);
  });
  settle();
  if (keys.spill >= 0) ::close(keys.spill);
  std::sort(found.begin(), found.end());
  for (const SameReader& same : found) {
    SayAboutRecord(same.first, "тот же читатель, что в записи " + std::to_string(same.second + 1));
  }
  return static_cast<int>(found.size());
}

// What is not a journal never cuts a record: it is a problem only while
// repair can remove it; where only its owner or the directory's may, it
// is told with them, and the file counts as sound.
int ReportNonJournals() {
  int problems = 0;
  for (const std::string& name : cardfile::NonJournals()) {
    std::string said = cardfile::CardPath() + ": " + name +
                       ": не журнал (чужой файл, ссылка, FIFO или каталог), файл базы не меняет; ";
    std::string owners = cardfile::WhoMustRemove(name);
    failure::Say(said + (owners.empty() ? "его уберёт repair" : owners));
    if (owners.empty()) ++problems;
  }
  return problems;
}

int ReportTail() {
  int problems = ReportNonJournals();
  if (cardfile::TailBytes() != 0) {
    failure::Say(cardfile::CardPath() + ": " + cardfile::TailText());
    ++problems;
  }
  if (cardfile::TornBytes() != 0) {
    std::int64_t bytes = cardfile::TornBytes();
    std::string torn = cardfile::UnfinishedText(bytes);
    failure::Say(cardfile::CardPath() + ": " + torn + " по журналу " + cardfile::TornJournalPath() +
                 ", его уберёт repair");
    ++problems;
  }
  return problems;
}

}  // namespace

int CheckCard(const std::string& path) {
  runtime::CalendarDate today = runtime::Today();
  cardfile::OpenCard(path, cardfile::Access::kLookOnly);
  Keys keys;
  keys.run.reserve(
      std::min<std::size_t>(kRunKeys, static_cast<std::size_t>(cardfile::WholeRecords())));
  int numberBits = sameness::NumberBitsFor(cardfile::WholeRecords());
  int problems = 0;
  std::int32_t number = 0;
  fields::ReaderTexts texts;
  progress::Begin("проверка", "записей", cardfile::WholeRecords());
  while (const ReaderRecord* record = cardfile::NextReader()) {
    progress::Advance(number);
    FillTexts(*record, texts);
    for (const fields::Problem& problem : fields::JudgeReader(texts, today)) {
      SayAboutRecord(number, problem.field + ": " + problem.reason);
      ++problems;
    }
    AddKey(keys, sameness::KeyOf(sameness::HashOfReader(*record), number++, numberBits));
  }
  progress::End();
  problems += ReportTail();
  problems += ReportStoredTwice(keys, numberBits);
  cardfile::CloseCard();
  failure::Say(path + ": прочитано записей: " + std::to_string(cardfile::WholeRecords()) +
               ", найдено ошибок: " + std::to_string(problems));
  return problems == 0 ? failure::kSuccess : failure::kProblemsFound;
}

}  // namespace commands
