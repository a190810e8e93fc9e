// Code page 866 and the UTF-8 decoder, checked against the system's tables.

#include "console/cp866.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

// Tests four cp866 functions: DecodeUtf8, GlyphOf, CodeOf and Encode. The decoder is checked
// against a hand-written table, while glyphs and encoded text are compared with what Convert gets
// from iconv, and control-code pictures with a fixed list. The code page tests then feed glyphs
// back through DecodeUtf8, so a decoder fault can make them fail too. The tests share no state and
// can run in any order.
std::span<const std::uint8_t> Bytes(const std::string& text) { return cp866::AsBytes(text); }

// Converts with glibc's own tables, to check ours against.
std::string Convert(const char* to, const char* from, std::string_view text) {
  // iconv_open takes the target encoding first, which is why Convert has the same argument order.
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  // iconv wants a pointer to non-const input, so the view is copied into a string of its own.
  std::string in(text);
  // Four output bytes per input byte cover the longest UTF-8 character, so a full buffer can't be
  // the cause of a failure.
  std::string out(in.size() * 4 + 8, '\0');
  char* inPointer = in.data();
  char* outPointer = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  std::size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  // The bracketed markers are longer than one character, so a failed conversion shows up as a
  // mismatch with the glyph and says which step failed.
  if (result == static_cast<std::size_t>(-1)) return "<not convertible>";
  // iconv lowers outLeft by what it wrote. For a one-byte input the buffer is 12 bytes; a two-byte
  // letter leaves 10, so the result is cut to 2.
  out.resize(out.size() - outLeft);
  return out;
}

// UTF-8 decoder

TEST(DecodeUtf8, TakesValidCharactersAndRefusesMalformedOnes) {
  using cp866::Utf8Status;
  // What is compared depends on status: complete rows check length and codePoint, invalid rows
  // check length only, and kNeedMore rows check the status alone, so their zeros are fillers.
  struct Case {
    std::string name;
    std::string bytes;
    Utf8Status status;
    std::size_t length;  // for a refusal: bytes swallowed, 0 when any
    char32_t codePoint;
  };
  const Case cases[] = {
      {"ASCII", "A", Utf8Status::kComplete, 1, U'A'},
      {"lowest two-byte", "\xC2\x80", Utf8Status::kComplete, 2, 0x80},
      {"highest two-byte", "\xDF\xBF", Utf8Status::kComplete, 2, 0x7FF},
      {"lowest three-byte", "\xE0\xA0\x80", Utf8Status::kComplete, 3, 0x800},
      {"below surrogates", "\xED\x9F\xBF", Utf8Status::kComplete, 3, 0xD7FF},
      {"above surrogates", "\xEE\x80\x80", Utf8Status::kComplete, 3, 0xE000},
      {"highest three-byte", "\xEF\xBF\xBF", Utf8Status::kComplete, 3, 0xFFFF},
      {"lowest four-byte", "\xF0\x90\x80\x80", Utf8Status::kComplete, 4, 0x10000},
      {"highest code point", "\xF4\x8F\xBF\xBF", Utf8Status::kComplete, 4, 0x10FFFF},
      {"overlong C0", "\xC0\x80", Utf8Status::kInvalid, 0, 0},
      {"overlong C1", "\xC1\xBF", Utf8Status::kInvalid, 0, 0},
      {"overlong three-byte", "\xE0\x80\x80", Utf8Status::kInvalid, 0, 0},
      {"overlong three-byte max", "\xE0\x9F\xBF", Utf8Status::kInvalid, 0, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", Utf8Status::kInvalid, 0, 0},
      {"high surrogate", "\xED\xA0\x80", Utf8Status::kInvalid, 0, 0},
      {"low surrogate", "\xED\xBF\xBF", Utf8Status::kInvalid, 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Utf8Status::kInvalid, 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", Utf8Status::kInvalid, 0, 0},
      {"byte FF", "\xFF", Utf8Status::kInvalid, 1, 0},
      {"stray continuation", "\x80", Utf8Status::kInvalid, 1, 0},
      {"stray continuation BF", "\xBF\x41", Utf8Status::kInvalid, 1, 0},
      // A cut character leaves the byte after it alone.
      {"cut two-byte", "\xD0\x41", Utf8Status::kInvalid, 1, 0},
      {"cut three-byte", "\xE2\x96\x41", Utf8Status::kInvalid, 2, 0},
      {"cut four-byte", "\xF0\x9F\x98\x41", Utf8Status::kInvalid, 3, 0},
      {"cut before Esc", "\xD0\x1b", Utf8Status::kInvalid, 1, 0},
      {"truncated two-byte", "\xD0", Utf8Status::kNeedMore, 0, 0},
      {"truncated three-byte", "\xE2\x96", Utf8Status::kNeedMore, 0, 0},
      {"truncated four-byte", "\xF0\x9F\x98", Utf8Status::kNeedMore, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + testing::PrintToString(c.bytes));
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(Bytes(c.bytes));
    EXPECT_EQ(decoded.status, c.status);
    if (c.status == Utf8Status::kComplete) {
      EXPECT_EQ(decoded.length, c.length);
      EXPECT_EQ(static_cast<std::uint32_t>(decoded.codePoint),
                static_cast<std::uint32_t>(c.codePoint));
    } else if (c.status == Utf8Status::kInvalid) {
      // A refusal has to swallow at least one byte, or a caller that skips by length would stay in
      // place, and it can't claim more than it was given.
      EXPECT_GE(decoded.length, 1u);
      EXPECT_LE(decoded.length, c.bytes.size());
      if (c.length != 0) {
        EXPECT_EQ(decoded.length, c.length);
      }
    }
  }
}

// Code page 866

TEST(Cp866, GlyphsMatchTheSystemTableAndControlCodesShowAsPictures) {
  // Starts at 0x20 because the lower codes are expected as pictures, which the list below holds.
  for (int code = 0x20; code <= 0xFF; ++code) {
    if (code == 0x7F) continue;  // the system gives DEL itself
    SCOPED_TRACE("code " + std::to_string(code));
    std::string byte(1, static_cast<char>(code));
    EXPECT_EQ(cp866::GlyphOf(static_cast<std::uint8_t>(code)), Convert("UTF-8", "IBM866", byte));
  }
  const std::string pictures[] = {"☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂",
                                  "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§", "▬",
                                  "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
  for (int code = 0x01; code <= 0x1F; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    // The list starts at code 0x01, so 0x01 reads index 0 and 0x1F reads index 30, the last. Code
    // 0 has no entry and is only covered by the loop over all codes.
    EXPECT_EQ(cp866::GlyphOf(static_cast<std::uint8_t>(code)), pictures[code - 1]);
  }
  EXPECT_EQ(cp866::GlyphOf(0x7F), "⌂");
  // Each glyph is one printable character: no code reaches the terminal as a control.
  for (int code = 0; code <= 0xFF; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(cp866::AsBytes(glyph));
    // Stops here on failure, since length and codePoint mean something only for a complete
    // character.
    ASSERT_EQ(decoded.status, cp866::Utf8Status::kComplete);
    EXPECT_EQ(decoded.length, glyph.size());
    // Rules out 0x00-0x1F, DEL and 0x80-0x9F. The upper bound is exclusive because code 0xFF is
    // the no-break space, U+00A0.
    EXPECT_TRUE(decoded.codePoint >= 0x20 &&
                !(decoded.codePoint >= 0x7F && decoded.codePoint < 0xA0));
  }
}

TEST(Cp866, TypedCharactersGiveTheirCodes) {
  for (int code = 0x20; code <= 0x7E; ++code)
    EXPECT_EQ(cp866::CodeOf(static_cast<char32_t>(code)), code);
  for (int code = 0x80; code <= 0xFF; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    // Round trip: 0xF0 gives the glyph Ё, which decodes to U+0401, and CodeOf must lead back to
    // 0xF0. Two codes sharing a glyph would fail here.
    EXPECT_EQ(cp866::CodeOf(cp866::DecodeUtf8(cp866::AsBytes(glyph)).codePoint), code);
  }
  EXPECT_EQ(cp866::CodeOf(U'€'), -1);
  EXPECT_EQ(cp866::CodeOf(U'ä'), -1);
  // Lies above 0xFFFF, so it also covers a code point that doesn't fit in 16 bits.
  EXPECT_EQ(cp866::CodeOf(0x1F600), -1);
}

TEST(Cp866, EncodedLiteralMatchesTheSystemConversion) {
  // constexpr makes the compiler do the encoding, so a character Encode can't handle at compile
  // time would break the build rather than the test.
  constexpr auto kText = cp866::Encode(
      "Съешь же ещё этих мягких французских булок, да выпей чаю! "
      "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя № 1-9");
  // Has to stay identical to the literal above, as it is the same text handed to iconv.
  const std::string utf8 =
      "Съешь же ещё этих мягких французских булок, да выпей чаю! "
      "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя № 1-9";
  EXPECT_EQ(testing::PrintToString(std::string(kText)),
            testing::PrintToString(Convert("IBM866", "UTF-8", utf8)));
  // Expected bytes written by hand, independent of iconv: four UTF-8 bytes become two codes, Ё as
  // F0 and ж as A6.
  EXPECT_EQ(std::string_view(cp866::Encode("Ёж")), "\xF0\xA6");
}

}  // namespace
