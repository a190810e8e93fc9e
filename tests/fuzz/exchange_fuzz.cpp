// readercard-tool's text exchange over arbitrary bytes: any input of
// import is read or refused, never more; a record of any bytes exports as
// CSV and JSON that read back, field by field, as the glyphs of its texts,
// with no raw control byte in either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "readercard-tool/cardtext.h"
#include "readercard-tool/csv.h"
#include "readercard-tool/exchange.h"

namespace {

using readers::ReaderRecord;

std::string GlyphsOf(const runtime::ShortText& text) {
  return cardtext::GlyphsOf(runtime::TextOf(text));
}

void CheckNoRawControls(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F) std::abort();
  }
}

void CheckCsvOf(const ReaderRecord& record) {
  std::string text;
  exchange::AppendCsvHeader(text);
  exchange::AppendCsvReader(text, record);
  CheckNoRawControls(text);
  csv::Parsed parsed = csv::ParseCsv(text);
  if (!parsed.faults.empty() || parsed.rows.size() != 2) std::abort();
  const auto& fields = parsed.rows[1].fields;
  // A cell that begins with the formula guard has it once more.
  auto cell = [&fields](std::size_t i) { return exchange::WithoutFormulaGuard(fields[i]); };
  if (fields.size() != 4 || cell(0) != GlyphsOf(record.Name) || cell(1) != GlyphsOf(record.Phone) ||
      cell(2) != GlyphsOf(record.BirthDate)) {
    std::abort();
  }
}

void CheckJsonOf(const ReaderRecord& record) {
  std::string text = "[";
  exchange::AppendJsonReader(text, record);
  text += "]";
  CheckNoRawControls(text);
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || document.size() != 1) std::abort();
  const auto& reader = document[0];
  if (reader["name"] != GlyphsOf(record.Name) || reader["phone"] != GlyphsOf(record.Phone) ||
      reader["birth_date"] != GlyphsOf(record.BirthDate) ||
      static_cast<int>(reader["books"].size()) != readers::BooksHeld(record)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (exchange::Format format : {exchange::Format::kCsv, exchange::Format::kJson}) {
    exchange::Input input = exchange::ReadInput(format, bytes);
    for (const exchange::Refusal& refusal : input.refusals) {
      if (refusal.line < 1 || refusal.reason.empty()) std::abort();
    }
  }
  ReaderRecord record{};
  std::memcpy(&record, data, std::min(size, sizeof record));
  CheckCsvOf(record);
  CheckJsonOf(record);
  return 0;
}
