// check: every record judged as the field readers would judge it, the
// damaged tail, and readers stored twice. Nothing is written.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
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

// The keys (8 bytes a record is all the test keeps while the file streams
// past) sorted; only records of one hash are read again.
int ReportStoredTwice(std::vector<std::uint64_t>& keys, int numberBits) {
  std::vector<SameReader> found;
  std::sort(keys.begin(), keys.end());
  for (auto first = keys.cbegin(); first != keys.cend();) {
    std::uint64_t hash = sameness::HashPartOf(*first, numberBits);
    auto last = std::find_if(first, keys.cend(), [hash, numberBits](std::uint64_t key) {
      return sameness::HashPartOf(key, numberBits) != hash;
    });
    if (last - first > 1) FindSameReaders(first, last, numberBits, found);
    first = last;
  }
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
  std::vector<std::uint64_t> keys;
  keys.reserve(static_cast<std::size_t>(cardfile::WholeRecords()));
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
    keys.push_back(sameness::KeyOf(sameness::HashOfReader(*record), number++, numberBits));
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
