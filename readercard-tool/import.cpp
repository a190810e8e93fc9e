// import: readers from outside judged by the field rules, then appended all
// together or not at all; readers already there are skipped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/sameness.h"

namespace commands {

namespace {

using readers::ReaderRecord;

constexpr const char* kStandardInput = "стандартный ввод";

std::string InputLabel(const std::string& inputName) {
  return inputName == "-" ? kStandardInput : inputName;
}

std::string ReadWhole(int descriptor, const std::string& label) {
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    ssize_t count = ::read(descriptor, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw failure::FileFailure{label, errno};
    if (count == 0) return text;
    text.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string ReadInputText(const std::string& inputName) {
  if (inputName == "-") return ReadWhole(STDIN_FILENO, kStandardInput);
  int descriptor = ::open(inputName.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw failure::FileFailure{inputName, errno};
  try {
    std::string text = ReadWhole(descriptor, inputName);
    ::close(descriptor);
    return text;
  } catch (...) {
    ::close(descriptor);
    throw;
  }
}

fields::ReaderTexts TextsOf(const exchange::InputReader& reader) {
  fields::ReaderTexts texts{reader.name, reader.phone, reader.birthDate,
                            static_cast<int>(reader.books.size()), {}};
  for (const std::string& book : reader.books) texts.books.push_back(book);
  return texts;
}

void JudgeInput(exchange::Input& input) {
  runtime::CalendarDate today = runtime::Today();
  for (const exchange::InputReader& reader : input.readers) {
    for (const fields::Problem& problem : fields::JudgeReader(TextsOf(reader), today)) {
      input.refusals.push_back({reader.line, problem.field, problem.reason});
    }
  }
}

int ListRefusals(std::vector<exchange::Refusal>& refusals, const std::string& label,
                 const std::string& path) {
  std::stable_sort(refusals.begin(), refusals.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  for (const exchange::Refusal& refusal : refusals) {
    std::string field = refusal.field.empty() ? "" : refusal.field + ": ";
    failure::Say(label + ": строка " + std::to_string(refusal.line) + ": " + field + refusal.reason);
  }
  failure::Say(path + ": ничего не добавлено, отказов: " + std::to_string(refusals.size()));
  return failure::kProblemsFound;
}

// The record as registration writes it: zero wherever no field is.
ReaderRecord RecordOf(const exchange::InputReader& reader) {
  ReaderRecord record{};
  record.Name = runtime::MakeShortText(reader.name);
  record.Phone = runtime::MakeShortText(reader.phone);
  record.BirthDate = runtime::MakeShortText(reader.birthDate);
  readers::SetBookCount(record, static_cast<std::int16_t>(reader.books.size()));
  for (std::size_t k = 0; k < reader.books.size(); ++k) {
    record.Books[k] = runtime::MakeShortText(reader.books[k]);
  }
  return record;
}

// For each reader, the number (from 1) of a stored record of the same
// reader, or 0.
std::vector<std::int32_t> FindStored(const std::vector<ReaderRecord>& records) {
  std::unordered_multimap<std::uint64_t, std::size_t> byHash;
  for (std::size_t i = 0; i < records.size(); ++i) {
    byHash.emplace(sameness::HashOfReader(records[i]), i);
  }
  std::vector<std::int32_t> storedAt(records.size(), 0);
  std::int32_t number = 0;
  while (const ReaderRecord* stored = cardfile::NextReader()) {
    ++number;
    auto [first, last] = byHash.equal_range(sameness::HashOfReader(*stored));
    for (auto it = first; it != last; ++it) {
      std::int32_t& at = storedAt[it->second];
      if (at == 0 && readers::IsSameReader(records[it->second], *stored)) at = number;
    }
  }
  return storedAt;
}

// The input line of an earlier reader that is the same one, or 0.
int EarlierLine(const std::vector<exchange::InputReader>& readers,
                const std::vector<ReaderRecord>& records, std::size_t i,
                std::unordered_multimap<std::uint64_t, std::size_t>& earlier) {
  std::uint64_t hash = sameness::HashOfReader(records[i]);
  auto [first, last] = earlier.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (readers::IsSameReader(records[it->second], records[i])) return readers[it->second].line;
  }
  earlier.emplace(hash, i);
  return 0;
}

// Which readers to append, in input order; the others are told and skipped.
std::vector<bool> FindNewReaders(const std::vector<exchange::InputReader>& readers,
                                 const std::vector<ReaderRecord>& records,
                                 const std::string& label) {
  std::vector<std::int32_t> storedAt = FindStored(records);
  std::unordered_multimap<std::uint64_t, std::size_t> earlier;
  std::vector<bool> isNew(readers.size(), false);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    std::string where = label + ": строка " + std::to_string(readers[i].line) + ": ";
    int earlierLine = EarlierLine(readers, records, i, earlier);
    if (storedAt[i] != 0) {
      failure::Say(where + "читатель уже записан (запись " + std::to_string(storedAt[i]) +
                   "), пропущен");
    } else if (earlierLine != 0) {
      failure::Say(where + "тот же читатель, что в строке " + std::to_string(earlierLine) +
                   ", пропущен");
    } else {
      isNew[i] = true;
    }
  }
  return isNew;
}

// All or nothing also when the disk fails part way.
int AppendNewReaders(const std::vector<ReaderRecord>& records, const std::vector<bool>& isNew) {
  int appended = 0;
  try {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!isNew[i]) continue;
      cardfile::AppendReader(records[i]);
      ++appended;
    }
  } catch (const failure::FileFailure&) {
    cardfile::TakeBackAppended();
    throw;
  }
  return appended;
}

}  // namespace

int ImportReaders(const std::string& path, exchange::Format format, const std::string& inputName) {
  std::string label = InputLabel(inputName);
  exchange::Input input = exchange::ReadInput(format, ReadInputText(inputName));
  JudgeInput(input);
  if (!input.refusals.empty()) return ListRefusals(input.refusals, label, path);

  cardfile::OpenOrCreateCard(path);
  if (cardfile::TailBytes() != 0) {
    failure::Say(path + ": " + cardfile::TailText() + "; сначала readercard-tool repair");
    cardfile::CloseCard();
    return failure::kFileFailed;
  }
  std::vector<ReaderRecord> records;
  records.reserve(input.readers.size());
  for (const exchange::InputReader& reader : input.readers) records.push_back(RecordOf(reader));
  std::vector<bool> isNew = FindNewReaders(input.readers, records, label);
  int appended = AppendNewReaders(records, isNew);
  cardfile::CloseCard();
  failure::Say(path + ": добавлено читателей: " + std::to_string(appended) + ", пропущено: " +
               std::to_string(input.readers.size() - static_cast<std::size_t>(appended)));
  return failure::kSuccess;
}

}  // namespace commands
