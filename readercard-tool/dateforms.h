// The two forms a date is written in outside the card file: the card's own
// dd.mm.yyyy, and yyyy-mm-dd (ISO 8601), which no program reads the other
// way round. The card file keeps only its own form.
#pragma once

#include <string>
#include <string_view>

namespace dateforms {

// Ten characters: digits with "." at 3 and 6, or with "-" at 5 and 8.
bool HasCardForm(std::string_view text);
bool HasIsoForm(std::string_view text);

// A yyyy-mm-dd text in the card's form; any other text as it is, to be
// judged as it was given.
std::string InCardForm(std::string_view text);
// A book entry title/yyyy-mm-dd as title/dd.mm.yyyy; any other as it is.
std::string BookInCardForm(std::string_view entry);
// A dd.mm.yyyy text as yyyy-mm-dd; any other text as it is.
std::string InIsoForm(std::string_view text);

}  // namespace dateforms
