// The operations of readercard's menu and the listing rules they apply.
#pragma once

#include <cstdint>

#include "console/runtime.h"
#include "readercard/reader_record.h"

namespace readers {

// The menu's operations.
void RegisterReader();
void SearchReaders();
void ReportPensioners();
void ReportDebtors();

// The listing rules are the record's (readercard/reader_record.h), which
// the tool's export shares.

}  // namespace readers
