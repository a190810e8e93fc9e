#include "readercard-tool/cardtext.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "console/cp866.h"

namespace cardtext {

namespace {

std::string CodePointName(char32_t codePoint) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
  return name;
}

// Every code's glyph in a fixed slot, so that a text is turned into its
// glyphs with one fixed copy a byte. No glyph is longer than three bytes.
struct Glyph {
  std::array<char, 4> bytes;
  std::uint8_t length;
};

std::array<Glyph, 256> GlyphTable() {
  std::array<Glyph, 256> table{};
  for (std::size_t code = 0; code < table.size(); ++code) {
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    glyph.copy(table[code].bytes.data(), table[code].bytes.size());
    table[code].length = static_cast<std::uint8_t>(glyph.size());
  }
  return table;
}

constexpr std::size_t kLongestGlyph = 3;

}  // namespace

void AppendGlyphs(std::string& out, std::string_view cp866Text) {
  static const std::array<Glyph, 256> glyphs = GlyphTable();
  std::size_t at = out.size();
  // Room for the longest glyphs and the last fixed copy's spare byte.
  out.resize(at + cp866Text.size() * kLongestGlyph + 1);
  char* put = out.data() + at;
  for (char c : cp866Text) {
    const Glyph& glyph = glyphs[static_cast<std::uint8_t>(c)];
    std::memcpy(put, glyph.bytes.data(), glyph.bytes.size());
    put += glyph.length;
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
}

std::string GlyphsOf(std::string_view cp866Text) {
  std::string out;
  AppendGlyphs(out, cp866Text);
  return out;
}

// The same look-up as a key typed at the console: a character readercard
// could not have been given is refused, not guessed.
Encoded EncodeUtf8(std::string_view utf8) {
  Encoded result;
  auto bytes = cp866::AsBytes(utf8);
  while (!bytes.empty()) {
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(bytes);
    if (decoded.status != cp866::Utf8Status::kComplete) {
      result.refusal = "неверная последовательность UTF-8";
      return result;
    }
    int code = cp866::CodeOf(decoded.codePoint);
    if (code < 0) {
      result.refusal = "знак " + CodePointName(decoded.codePoint) + " не набрать в readercard";
      return result;
    }
    result.bytes += static_cast<char>(code);
    bytes = bytes.subspan(decoded.length);
  }
  return result;
}

}  // namespace cardtext
