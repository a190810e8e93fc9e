// The field readers: they take a line from the console and return only
// with one that the field's judge accepts, kept exactly as typed.
#pragma once

#include <cstdint>

#include "console/runtime.h"

namespace checks {

// The field readers: they return only with an accepted line, kept exactly as typed.
void ReadName(runtime::ShortText& target);
void ReadPhone(runtime::ShortText& target);
void ReadDate(runtime::ShortText& target);
void ReadBookEntry(runtime::ShortText& target);
void ReadBookCount(std::int16_t& count);

}  // namespace checks
