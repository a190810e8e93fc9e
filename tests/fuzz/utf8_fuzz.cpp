// UTF-8 and the code page over arbitrary bytes: the decoder against a
// strict decoder written out here from the definition, and every glyph of
// the table read back to its code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "console/cp866.h"

namespace {

struct Expected {
  cp866::Utf8Status status;
  std::size_t length;
  char32_t codePoint;
};

// By the table of well-formed sequences: the lead byte fixes the length
// and the range of the second byte; later bytes are 80..BF.
Expected DecodeStrictly(std::span<const std::uint8_t> bytes) {
  std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {cp866::Utf8Status::kComplete, 1, lead};
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead == 0xE0)
    length = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC)
    length = 3;
  else if (lead == 0xED)
    length = 3, high = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF)
    length = 3;
  else if (lead == 0xF0)
    length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3)
    length = 4;
  else if (lead == 0xF4)
    length = 4, high = 0x8F;
  else
    return {cp866::Utf8Status::kInvalid, 1, 0};
  char32_t codePoint = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= bytes.size()) return {cp866::Utf8Status::kNeedMore, 0, 0};
    std::uint8_t next = bytes[k];
    bool fits = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!fits) return {cp866::Utf8Status::kInvalid, 0, 0};
    codePoint = codePoint << 6 | (next & 0x3Fu);
  }
  return {cp866::Utf8Status::kComplete, length, codePoint};
}

bool CheckTable() {
  for (int code = 0; code < 256; ++code) {
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(cp866::AsBytes(glyph));
    if (decoded.status != cp866::Utf8Status::kComplete || decoded.length != glyph.size()) {
      std::abort();
    }
    // The upper half types back as itself.
    if (code >= 0x80 && cp866::CodeOf(decoded.codePoint) != code) std::abort();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool tableChecked = CheckTable();
  (void)tableChecked;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(rest);
    Expected expected = DecodeStrictly(rest);
    // Both accept exactly the same characters; a sequence already doomed
    // may still wait for its last bytes before it is refused.
    bool isComplete = decoded.status == cp866::Utf8Status::kComplete;
    if (isComplete != (expected.status == cp866::Utf8Status::kComplete)) std::abort();
    if (decoded.status == cp866::Utf8Status::kNeedMore) break;
    if (decoded.length == 0 || decoded.length > rest.size()) std::abort();
    if (decoded.status == cp866::Utf8Status::kComplete) {
      if (decoded.length != expected.length || decoded.codePoint != expected.codePoint)
        std::abort();
      // A character of the upper half shows as the glyph it was typed as.
      int code = cp866::CodeOf(decoded.codePoint);
      if (code >= 0x80) {
        std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
        if (cp866::DecodeUtf8(cp866::AsBytes(glyph)).codePoint != decoded.codePoint) std::abort();
      }
    }
    rest = rest.subspan(decoded.length);
  }
  return 0;
}
