/*
 * Converts and measures the texts that tests compare. ToCp866 decodes one character at a time and
 * drops its bytes from the front of the view until nothing is left; CellsOf only groups bytes by
 * their top bits and does not check that they form valid UTF-8.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "console/cp866.h"

namespace support {

std::string ToCp866(std::string_view utf8) {
  std::string bytes;
  while (!utf8.empty()) {
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(cp866::AsBytes(utf8));
    int code = decoded.codePoint < 0x80 ? static_cast<int>(decoded.codePoint)
                                        : cp866::CodeOf(decoded.codePoint);
    // The text up to the bad character is returned, and the test goes on, marked as failed.
    if (decoded.status != cp866::Utf8Status::kComplete || code < 0) {
      ADD_FAILURE() << "no code page 866 code in " << testing::PrintToString(std::string(utf8));
      return bytes;
    }
    bytes += static_cast<char>(code);
    utf8.remove_prefix(decoded.length);
  }
  return bytes;
}

std::string TrimmedRight(std::string text) {
  // For a text of blanks only, npos + 1 wraps to 0 and everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

std::vector<std::string> CellsOf(std::string_view utf8) {
  std::vector<std::string> cells;
  for (char byte : utf8) {
    // Bytes of the form 10xxxxxx continue a character: D0 9A is one cell, as 9A & C0 is 80.
    bool continues = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    if (continues && !cells.empty()) {
      cells.back() += byte;
    } else {
      cells.emplace_back(1, byte);
    }
  }
  return cells;
}

int CellCount(std::string_view utf8) { return static_cast<int>(CellsOf(utf8).size()); }

}  // namespace support
