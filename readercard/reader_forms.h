// The two forms of a listed reader: the block on the screen and the
// report line.
#pragma once

#include "console/runtime.h"
#include "files/files.h"
#include "readercard/reader_record.h"

namespace readers {

// Showing a listed reader: the block on the screen and the report line.
void ShowReader(const ReaderRecord& record);
runtime::ShortText ReportLineOf(const ReaderRecord& record);
files::Error WriteReaderLine(files::TextFile& report, const ReaderRecord& record);

}  // namespace readers
