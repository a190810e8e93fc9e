// export: every whole record, in file order, to standard output.
#include <unistd.h>

#include <string>

#include "base/io.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"

namespace commands {

namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr const char* kStandardOutput = "стандартный вывод";

void WriteOut(std::string& out) {
  if (int code = io::WriteAll(STDOUT_FILENO, out)) {
    throw failure::FileFailure{kStandardOutput, code};
  }
  out.clear();
}

}  // namespace

int ExportCard(const std::string& path, exchange::Format format) {
  bool isJson = format == exchange::Format::kJson;
  cardfile::OpenCard(path, cardfile::Access::kRead);
  std::string out;
  out.reserve(kOutputChunk + 64 * 1024);
  if (isJson) {
    out += '[';
  } else {
    exchange::AppendCsvHeader(out);
  }
  bool isSplitAsStored = true;
  for (int number = 1; const readers::ReaderRecord* record = cardfile::NextReader(); ++number) {
    if (isJson) {
      out += number == 1 ? "\n" : ",\n";
      exchange::AppendJsonReader(out, *record);
    } else {
      exchange::AppendCsvReader(out, *record);
      if (!exchange::AreCsvBooksSplitAsStored(*record)) {
        // The row is written all the same: it is what the record holds.
        failure::Say(path + ": запись " + std::to_string(number) +
                     ": книги в CSV при загрузке разделятся иначе; точно выгрузит --format json");
        isSplitAsStored = false;
      }
    }
    if (out.size() >= kOutputChunk) WriteOut(out);
  }
  if (isJson) out += cardfile::WholeRecords() > 0 ? "\n]\n" : "]\n";
  WriteOut(out);
  cardfile::CloseCard();
  if (cardfile::TailBytes() != 0) failure::Say(path + ": " + cardfile::TailText() + " не выгружен");
  // Left only in a file that may not be written; the next desk cuts it back.
  if (cardfile::TornBytes() != 0) {
    failure::Say(path + ": " + cardfile::TornText(cardfile::TornBytes()) + " не выгружено");
  }
  bool isWhole = cardfile::TailBytes() == 0 && cardfile::TornBytes() == 0;
  return isWhole && isSplitAsStored ? failure::kSuccess : failure::kProblemsFound;
}

}  // namespace commands
