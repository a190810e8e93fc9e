// Texts between the card file's code page 866 and the UTF-8 of the world
// outside: out as the glyphs readercard shows, in as the codes it types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cardtext {

// Every byte as its glyph, control codes as their pictures: never raw.
void AppendGlyphs(std::string& out, std::string_view cp866Text);
std::string GlyphsOf(std::string_view cp866Text);

// A UTF-8 text as code-page-866 bytes, or why it has none.
struct Encoded {
  std::string bytes;
  std::string refusal;  // empty when every character has its code
};
Encoded EncodeUtf8(std::string_view utf8);

}  // namespace cardtext
