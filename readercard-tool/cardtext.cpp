#include "readercard-tool/cardtext.h"

#include <array>
#include <cstdio>

#include "console/cp866.h"

namespace cardtext {

namespace {

std::string CodePointName(char32_t codePoint) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
  return name;
}

// The codes whose glyph is the byte itself, taken from the glyph table, so
// that runs of them are copied whole.
std::array<bool, 256> CodesShownAsThemselves() {
  std::array<bool, 256> isItself{};
  for (std::size_t code = 0; code < isItself.size(); ++code) {
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    isItself[code] = glyph.size() == 1 && static_cast<std::uint8_t>(glyph[0]) == code;
  }
  return isItself;
}

}  // namespace

void AppendGlyphs(std::string& out, std::string_view cp866Text) {
  static const std::array<bool, 256> isItself = CodesShownAsThemselves();
  std::size_t run = 0;
  for (std::size_t i = 0; i < cp866Text.size(); ++i) {
    auto code = static_cast<std::uint8_t>(cp866Text[i]);
    if (isItself[code]) continue;
    out.append(cp866Text, run, i - run);
    out += cp866::GlyphOf(code);
    run = i + 1;
  }
  out.append(cp866Text, run);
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
