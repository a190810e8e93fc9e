/*
 * Translates between code-page-866 bytes and Unicode, with one glyph table as the source for both
 * directions. Going out, a byte indexes the table directly. Coming in, UTF-8 bytes are decoded to
 * a code point, which is then looked up in two tables derived from the glyphs' upper half by
 * running the same decoder over them. Those tables are built once, at the first look-up outside
 * printable ASCII, and only read afterwards.
 */
#include "console/cp866.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace cp866 {

namespace {

// The glyph of every code. Control codes show as the pictures the text
// screen gives them, so that no byte of data ever acts on the terminal.
// clang-format off
constexpr std::array<std::string_view, 256> kGlyphs = {
    /* 00 */ " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    /* 10 */ "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    /* 20 */ " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    /* 30 */ "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    /* 40 */ "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    /* 50 */ "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    /* 60 */ "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    /* 70 */ "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    /* 80 */ "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
    /* 90 */ "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я",
    /* A0 */ "а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п",
    /* B0 */ "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    /* C0 */ "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    /* D0 */ "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    /* E0 */ "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я",
    /* F0 */ "Ё", "ё", "Є", "є", "Ї", "ї", "Ў", "ў", "°", "∙", "·", "√", "№", "¤", "■", "\u00a0",
};
// clang-format on

using Reverse = std::array<std::pair<char32_t, std::uint8_t>, 128>;

// The upper half by code point, for the look-up of typed characters.
Reverse BuildReverse() {
  Reverse reverse{};
  for (std::size_t i = 0; i < reverse.size(); ++i) {
    std::uint8_t code = static_cast<std::uint8_t>(0x80 + i);
    // The code is kept beside its code point because sorting loses the position: "А" at 0x80
    // becomes {0x410, 0x80}.
    reverse[i] = {DecodeUtf8(AsBytes(kGlyphs[code])).codePoint, code};
  }
  std::sort(reverse.begin(), reverse.end());
  return reverse;
}

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The Cyrillic block, where nearly every typed letter lies, looked up
// directly: -1 where the code page has no code.
constexpr char32_t kCyrillicStart = 0x400, kCyrillicEnd = 0x460;
using CyrillicCodes = std::array<std::int16_t, kCyrillicEnd - kCyrillicStart>;

// Entries are 16 bits wide so that -1 stays distinct from the codes 0x80 to 0xFF.
CyrillicCodes BuildCyrillic(const Reverse& reverse) {
  CyrillicCodes codes{};
  codes.fill(-1);
  for (const auto& [codePoint, code] : reverse) {
    if (codePoint >= kCyrillicStart && codePoint < kCyrillicEnd) {
      codes[codePoint - kCyrillicStart] = code;
    }
  }
  return codes;
}

}  // namespace

std::string_view GlyphOf(std::uint8_t code) { return kGlyphs[code]; }

// Control characters, 0x7F and the pictures of the codes below 0x20 answer -1, since the reverse
// table holds the upper half alone.
int CodeOf(char32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<int>(codePoint);
  static const Reverse reverse = BuildReverse();
  // Must follow the reverse table, from which it is filled.
  static const CyrillicCodes cyrillic = BuildCyrillic(reverse);
  if (codePoint >= kCyrillicStart && codePoint < kCyrillicEnd) {
    return cyrillic[codePoint - kCyrillicStart];
  }
  // Pairs compare by code point first; the 0 sorts before every stored code, so the search lands
  // on the matching entry itself.
  auto found = std::lower_bound(reverse.begin(), reverse.end(),
                                std::pair<char32_t, std::uint8_t>{codePoint, 0});
  if (found == reverse.end() || found->first != codePoint) return -1;
  return found->second;
}

Utf8Decoded DecodeUtf8(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {Utf8Status::kNeedMore, 0, 0};
  std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {Utf8Status::kComplete, 1, lead};
  std::size_t length;
  char32_t value;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, smallest = 0x10000;
  } else {
    return {Utf8Status::kInvalid, 1, 0};  // continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Nothing is consumed here: the caller has to offer the same bytes again with more after them.
    if (i >= bytes.size()) return {Utf8Status::kNeedMore, 0, 0};
    // Only the bytes before the offending one are swallowed, so that it can start a character
    // itself: E2 41 gives length 1, and "A" is decoded next.
    if (!IsContinuation(bytes[i])) return {Utf8Status::kInvalid, i, 0};
    // Each continuation byte adds six bits: D0 90 starts as 0x10 and becomes 0x400 | 0x10 = 0x410,
    // "А".
    value = (value << 6) | (bytes[i] & 0x3Fu);
  }
  bool isSurrogate = value >= 0xD800 && value <= 0xDFFF;
  // The lead byte alone cannot rule these out: E0 80 80 gives 0, below 0x800, and F4 90 80 80
  // gives 0x110000. The whole sequence is then swallowed.
  if (value < smallest || value > 0x10FFFF || isSurrogate) {
    return {Utf8Status::kInvalid, length, 0};
  }
  return {Utf8Status::kComplete, length, value};
}

}  // namespace cp866
