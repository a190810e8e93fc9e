// The bytes of an input on their way to the reader of its form: turned
// into UTF-8 from the 8-bit code page it was written in, and checked to be
// UTF-8 as they stream past, so that a file in another code page is told
// once at its first bad byte, not at every field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readercard-tool/csv.h"

namespace textinput {

// The code pages --encoding names, as the command line spells them.
bool IsKnownEncoding(std::string_view name);
inline constexpr const char* kEncodings = "cp1251, cp866 или koi8-r";

// The bytes of `read`, in the code page named, as UTF-8 (iconv).
csv::ReadBytes FromEncoding(const std::string& name, csv::ReadBytes read);

// Thrown by CheckedUtf8 at the first byte that is not UTF-8.
struct NotUtf8 {
  int line;
  int column;  // in characters, from 1
  std::uint8_t byte;
};
csv::ReadBytes CheckedUtf8(csv::ReadBytes read);

// "байт 0xC0 - не UTF-8; ..." for the message, after the place.
std::string NotUtf8Text(const NotUtf8& fault);

}  // namespace textinput
