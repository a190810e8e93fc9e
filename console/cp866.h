// Code page 866 on a UTF-8 terminal: the glyph shown for each byte, the
// byte typed for each character, and a strict UTF-8 decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cp866 {

// The UTF-8 text of the glyph of a code; control codes get pictures.
std::string_view GlyphOf(std::uint8_t code);
// The code of a typed character: printable ASCII stands for itself, other
// characters are looked up in the upper half. -1 when there is none.
int CodeOf(char32_t codePoint);

enum class Utf8Status { kComplete, kNeedMore, kInvalid };
struct Utf8Decoded {
  Utf8Status status;
  std::size_t length;  // bytes taken (kComplete) or to swallow (kInvalid)
  char32_t codePoint;
};
// Decodes the character at the start of `bytes`. Overlong forms,
// surrogates, values past U+10FFFF and stray continuation bytes are invalid.
Utf8Decoded DecodeUtf8(std::span<const std::uint8_t> bytes);

// A program text written in UTF-8 in the source, held as code-page-866
// bytes. Only ASCII and the Russian letters (with Ё, ё and №) may appear;
// anything else fails to compile.
template <std::size_t N>
struct Literal {
  std::array<char, N> bytes{};
  std::size_t length = 0;
  constexpr operator std::string_view() const { return {bytes.data(), length}; }
};

namespace detail {
consteval char EncodeLetter(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<char>(codePoint);
  if (codePoint >= 0x410 && codePoint <= 0x43F)
    return static_cast<char>(0x80 + (codePoint - 0x410));
  if (codePoint >= 0x440 && codePoint <= 0x44F)
    return static_cast<char>(0xE0 + (codePoint - 0x440));
  if (codePoint == 0x401) return static_cast<char>(0xF0);
  if (codePoint == 0x451) return static_cast<char>(0xF1);
  if (codePoint == 0x2116) return static_cast<char>(0xFC);
  throw "character without a code in code page 866";
}
}  // namespace detail

template <std::size_t N>
consteval Literal<N> Encode(const char (&utf8)[N]) {
  Literal<N> text;
  for (std::size_t i = 0; i + 1 < N;) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t codePoint = extra == 0 ? char32_t{lead} : char32_t{lead} & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    text.bytes[text.length++] = detail::EncodeLetter(codePoint);
    i += extra + 1;
  }
  return text;
}

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace cp866
