// export: every whole record, in file order, to standard output; or the
// readers of one of the menu's reports, on today's date.
#include <unistd.h>

#include <memory>
#include <string>

#include "base/io.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/xlsx.h"

namespace commands {

namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr const char* kStandardOutput = "стандартный вывод";

// The workbook being written, when that is the form.
xlsx::WriterHeld Workbook;

void WriteOut(std::string& out) {
  if (int code = io::WriteAll(STDOUT_FILENO, out)) {
    throw failure::FileFailure{kStandardOutput, code};
  }
  out.clear();
}

bool IsListed(const readers::ReaderRecord& record, const ExportOptions& options,
              const runtime::CalendarDate& today) {
  switch (options.listing) {
    case Listing::kAll:
      return true;
    case Listing::kDebtors:
      return readers::HasOverdueBook(record);
    case Listing::kPensioners:
      return readers::IsPensioner(record, today);
  }
  return true;
}

void AppendStart(std::string& out, const ExportOptions& options) {
  switch (options.format) {
    case exchange::Format::kJson:
      out += '[';
      return;
    case exchange::Format::kSql:
      exchange::AppendSqlStart(out);
      return;
    case exchange::Format::kXlsx:
      Workbook = xlsx::StartWorkbook(runtime::Today());
      return;
    case exchange::Format::kCsv:
      if (options.form.isSpreadsheet) out += exchange::kByteOrderMark;
      exchange::AppendCsvHeader(out, options.form);
      return;
  }
}

void AppendEnd(std::string& out, const ExportOptions& options, std::int64_t written) {
  if (options.format == exchange::Format::kJson) out += written > 0 ? "\n]\n" : "]\n";
  if (options.format == exchange::Format::kSql) exchange::AppendSqlEnd(out);
  if (options.format == exchange::Format::kXlsx) {
    xlsx::FinishWorkbook(*Workbook, STDOUT_FILENO, kStandardOutput);
    Workbook.reset();
  }
}

// One reader in the form asked for; false when the CSV would not give his
// books back as they are stored, which is told.
bool AppendReader(std::string& out, const readers::ReaderRecord& record,
                  const ExportOptions& options, std::int64_t written, const std::string& path,
                  int number) {
  switch (options.format) {
    case exchange::Format::kJson:
      out += written == 1 ? "\n" : ",\n";
      exchange::AppendJsonReader(out, record, options.form);
      return true;
    case exchange::Format::kSql:
      exchange::AppendSqlReader(out, record, written);
      return true;
    case exchange::Format::kXlsx:
      if (xlsx::AddReader(*Workbook, record)) return true;
      if (written == xlsx::kSheetReaders + 1) {
        failure::Say(path + ": запись " + std::to_string(number) + " и дальше: в листе readers " +
                     std::to_string(xlsx::kSheetReaders) +
                     " строк, остальные не выгружены; всех выгрузит --format csv");
      }
      return false;
    case exchange::Format::kCsv:
      break;
  }
  exchange::AppendCsvReader(out, record, options.form);
  bool isLoans = options.form.rows == exchange::Rows::kLoans;
  if (isLoans ? exchange::AreBooksSplitAtTheirDates(record)
              : exchange::AreCsvBooksSplitAsStored(record)) {
    return true;
  }
  // The row is written all the same: it is what the record holds.
  failure::Say(path + ": запись " + std::to_string(number) +
               ": книги в CSV при загрузке разделятся иначе; точно выгрузит --format json");
  return false;
}

// However the export ends, the workbook's own file goes.
struct WorkbookDropped {
  ~WorkbookDropped() { Workbook.reset(); }
};

}  // namespace

int ExportCard(const std::string& path, const ExportOptions& options) {
  WorkbookDropped dropped;
  runtime::CalendarDate today = runtime::Today();
  cardfile::OpenCard(path, cardfile::Access::kRead);
  std::string out;
  out.reserve(kOutputChunk + 64 * 1024);
  AppendStart(out, options);
  bool isSplitAsStored = true;
  std::int64_t written = 0;
  progress::Begin("выгрузка", "записей", cardfile::WholeRecords());
  for (int number = 1; const readers::ReaderRecord* record = cardfile::NextReader(); ++number) {
    progress::Advance(number - 1);
    if (!IsListed(*record, options, today)) continue;
    ++written;
    isSplitAsStored &= AppendReader(out, *record, options, written, path, number);
    if (out.size() >= kOutputChunk) WriteOut(out);
  }
  AppendEnd(out, options, written);
  WriteOut(out);
  progress::End();
  cardfile::CloseCard();
  if (cardfile::TailBytes() != 0) failure::Say(path + ": " + cardfile::TailText() + " не выгружен");
  // Left only in a file that may not be written; the next desk cuts it back.
  if (cardfile::TornBytes() != 0) {
    failure::Say(path + ": " + cardfile::UnfinishedText(cardfile::TornBytes()) + " не выгружено");
  }
  bool isWhole = cardfile::TailBytes() == 0 && cardfile::TornBytes() == 0;
  return isWhole && isSplitAsStored ? failure::kSuccess : failure::kProblemsFound;
}

}  // namespace commands
