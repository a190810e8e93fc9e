// The short-text services over arbitrary bytes: TextToInt against the
// conversion rule written out here, SubText against plain indexing, and
// the 255-byte limit of made and joined texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/runtime.h"

namespace {

// Blanks, a sign, decimal digits or "$" and hex digits, nothing after,
// within 16 bits; answers whether the text is accepted and its value.
bool Convert(std::string_view text, long& value) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  int base = 10;
  if (i < text.size() && text[i] == '$') base = 16, ++i;
  if (i == text.size()) return false;
  long magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > 32768) return false;
  }
  value = negative ? -magnitude : magnitude;
  return value >= -32768 && value <= 32767;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  int start = static_cast<std::int8_t>(data[0]);
  int count = static_cast<std::int8_t>(data[1]);

  int errorPosition = -1;
  std::int16_t converted = runtime::TextToInt(text, errorPosition);
  long expected = 0;
  bool accepted = Convert(text, expected);
  if (accepted != (errorPosition == 0)) std::abort();
  if (accepted ? converted != expected : converted != 0) std::abort();

  std::string_view part = runtime::SubText(text, start, count);
  std::size_t from = static_cast<std::size_t>(start < 1 ? 0 : start - 1);
  std::size_t taken = count < 0 ? 0 : static_cast<std::size_t>(count);
  std::string_view expectedPart =
      from >= text.size() ? std::string_view() : text.substr(from, taken);
  if (part != expectedPart) std::abort();

  // Joined twice, the text keeps its first 255 bytes and the slot's tail is zero.
  runtime::ShortText joined = runtime::MakeShortText(text);
  runtime::AppendText(joined, text);
  std::string whole = std::string(text) + std::string(text);
  std::string_view kept = runtime::TextOf(joined);
  if (kept != std::string_view(whole).substr(0, 255)) std::abort();
  for (std::size_t i = kept.size(); i < joined.bytes.size(); ++i) {
    if (joined.bytes[i] != 0) std::abort();
  }
  return 0;
}
