// The tool built without the workbook libraries: it says so when asked.
#include <stdexcept>

#include "readercard-tool/xlsx.h"

namespace xlsx {

struct Writer {};

bool IsBuiltIn() { return false; }

void WriterDropped::operator()(Writer* writer) const { delete writer; }

WriterHeld StartWorkbook(const runtime::CalendarDate&) { throw std::logic_error(kMissingText); }
bool AddReader(Writer&, const readers::ReaderRecord&) { return false; }
void FinishWorkbook(Writer&, int, const std::string&) {}

bool LooksLikeWorkbook(std::string_view firstBytes) { return firstBytes.starts_with("PK\3\4"); }

void ReadWorkbook(const std::string&, const exchange::ReadForm&, const exchange::InputSink& sink) {
  sink.takeRefusal({1, 0, 0, "", kMissingText});
}

}  // namespace xlsx
