// Workbooks (.xlsx) both ways: export writes a sheet of readers with the
// four columns of the CSV form and a sheet of loans, one row per book, for
// reading; import reads the first sheet as it reads CSV. The tool may be
// built without the libraries for them; it then says so when asked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/runtime.h"
#include "readercard-tool/exchange.h"
#include "readercard/readers.h"

namespace xlsx {

bool IsBuiltIn();
// "без libxlsxwriter, libzip и expat" for the refusal of a tool built so.
inline constexpr const char* kMissingText =
    "readercard-tool собран без libxlsxwriter, libzip и expat: xlsx недоступен";

// A workbook being written, streaming: a row is on disk once the next one
// is begun. Finish copies it to the descriptor.
// Dropping it removes its file, however the export ends.
struct Writer;
struct WriterDropped {
  void operator()(Writer* writer) const;
};
using WriterHeld = std::unique_ptr<Writer, WriterDropped>;
WriterHeld StartWorkbook(const runtime::CalendarDate& today);
// A sheet holds 1048576 rows: the loans go on to further sheets, but
// readers past the first sheet's rows are not written (false).
bool AddReader(Writer& writer, const readers::ReaderRecord& record);
inline constexpr std::int64_t kSheetReaders = 1048575;
void FinishWorkbook(Writer& writer, int descriptor, const std::string& outputName);

// Whether bytes begin as a workbook does (a ZIP archive).
bool LooksLikeWorkbook(std::string_view firstBytes);
// The first sheet of the workbook file, as a table of readers.
void ReadWorkbook(const std::string& path, const exchange::ReadForm& form,
                  const exchange::InputSink& sink);

}  // namespace xlsx
