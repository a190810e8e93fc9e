// export: every whole record, in file order, to standard output.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"

namespace commands {

namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr const char* kStandardOutput = "стандартный вывод";

void WriteOut(std::string& out) {
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw failure::FileFailure{kStandardOutput, errno};
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  out.clear();
}

}  // namespace

int ExportCard(const std::string& path, exchange::Format format) {
  bool isJson = format == exchange::Format::kJson;
  cardfile::OpenCard(path, cardfile::Lock::kShared);
  std::string out;
  out.reserve(kOutputChunk + 64 * 1024);
  if (isJson) {
    out += '[';
  } else {
    exchange::AppendCsvHeader(out);
  }
  bool isFirst = true;
  while (const readers::ReaderRecord* record = cardfile::NextReader()) {
    if (isJson) {
      out += isFirst ? "\n" : ",\n";
      exchange::AppendJsonReader(out, *record);
    } else {
      exchange::AppendCsvReader(out, *record);
    }
    isFirst = false;
    if (out.size() >= kOutputChunk) WriteOut(out);
  }
  if (isJson) out += cardfile::WholeRecords() > 0 ? "\n]\n" : "]\n";
  WriteOut(out);
  cardfile::CloseCard();
  if (cardfile::TailBytes() == 0) return failure::kSuccess;
  failure::Say(path + ": " + cardfile::TailText() + " не выгружен");
  return failure::kProblemsFound;
}

}  // namespace commands
