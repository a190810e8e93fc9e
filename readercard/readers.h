// The operations of readercard's menu and the listing rules they apply.
#pragma once

#include <cstdint>

#include "console/runtime.h"

namespace readers {

// The menu's operations.
void RegisterReader();
void SearchReaders();
void ReportPensioners();
void ReportDebtors();

// The listing rules, on today's date as given.
bool IsPensionAge(std::int16_t day, std::int16_t month, std::int16_t year,
                  const runtime::CalendarDate& today);
bool IsBookOverdue(std::int16_t day, std::int16_t month, std::int16_t year,
                   const runtime::CalendarDate& today);

}  // namespace readers
