// Texts between the card file's code page 866 and the UTF-8 of the world
// outside: out as the glyphs readercard shows, in as the codes it types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cardtext {

// Every byte as its glyph, control codes as their pictures: never raw.
void AppendGlyphs(std::string& out, std::string_view cp866Text);
std::string GlyphsOf(std::string_view cp866Text);

// What word processors put in place of a plain character that code page
// 866 has: typographic quotes, apostrophes, dashes, the ellipsis, narrow
// and thin spaces, and letters written as a base and a combining mark.
enum class MapKind { kQuote, kApostrophe, kDash, kEllipsis, kSpace, kComposed };
inline constexpr int kMapKinds = 6;
// How many characters of each kind were taken in their plain form.
struct Mapped {
  std::array<std::int64_t, kMapKinds> counts{};
  std::int64_t Total() const;
};
// "кавычки 2, тире 1": the kinds met, in words.
std::string MappedText(const Mapped& mapped);

// A UTF-8 text as code-page-866 bytes, or why it has none: every
// character without a code is named. Mapped characters are counted.
struct Encoded {
  std::string bytes;
  std::string refusal;  // empty when every character has its code
};
Encoded EncodeUtf8(std::string_view utf8, Mapped* mapped = nullptr);
// The same, appended to `out`; answers the refusal, empty when every
// character has its code.
std::string AppendEncoded(std::string& out, std::string_view utf8, Mapped* mapped = nullptr);

}  // namespace cardtext
