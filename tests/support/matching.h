// Shapes of program output that tests look for, matched by hand: GCC's
// AddressSanitizer build warns inside <regex> itself.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The output without its CSI control sequences (ESC [ parameters letter).
std::string WithoutControlSequences(std::string_view output);

// Whether `text` is exactly "Runtime error NNN at XXXX:YYYY." and then
// `ending`: NNN the code in three digits (any three when code < 0), XXXX
// and YYYY upper-case hexadecimal.
bool IsRuntimeErrorReport(std::string_view text, int code, std::string_view ending = "");

}  // namespace support
