// Texts as tests write them (UTF-8), as the programs keep them (code page
// 866), and as the terminal shows them (one glyph per cell).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Code page 866 bytes of a UTF-8 text; ASCII, control codes too, stands for
// itself. A character without a code is a test failure.
std::string ToCp866(std::string_view utf8);

std::string TrimmedRight(std::string text);  // without trailing blanks
std::string Repeat(std::string_view text, int times);

// The glyphs of a UTF-8 text, one per screen cell, and their count.
std::vector<std::string> CellsOf(std::string_view utf8);
int CellCount(std::string_view utf8);

}  // namespace support
