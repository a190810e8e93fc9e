#include "readercard-tool/cardtext.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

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

struct PlainForm {
  char32_t codePoint;
  std::string_view plain;
  MapKind kind;
};

// Characters with no code of their own and a plain form that has one.
constexpr PlainForm kPlainForms[] = {
    {0x00AB, "\"", MapKind::kQuote},     {0x00BB, "\"", MapKind::kQuote},
    {0x201C, "\"", MapKind::kQuote},     {0x201D, "\"", MapKind::kQuote},
    {0x201E, "\"", MapKind::kQuote},     {0x201F, "\"", MapKind::kQuote},
    {0x2033, "\"", MapKind::kQuote},     {0x02BC, "'", MapKind::kApostrophe},
    {0x2018, "'", MapKind::kApostrophe}, {0x2019, "'", MapKind::kApostrophe},
    {0x201A, "'", MapKind::kApostrophe}, {0x201B, "'", MapKind::kApostrophe},
    {0x2032, "'", MapKind::kApostrophe}, {0x2010, "-", MapKind::kDash},
    {0x2011, "-", MapKind::kDash},       {0x2012, "-", MapKind::kDash},
    {0x2013, "-", MapKind::kDash},       {0x2014, "-", MapKind::kDash},
    {0x2015, "-", MapKind::kDash},       {0x2212, "-", MapKind::kDash},
    {0x2026, "...", MapKind::kEllipsis}, {0x2002, " ", MapKind::kSpace},
    {0x2003, " ", MapKind::kSpace},      {0x2004, " ", MapKind::kSpace},
    {0x2005, " ", MapKind::kSpace},      {0x2006, " ", MapKind::kSpace},
    {0x2007, " ", MapKind::kSpace},      {0x2008, " ", MapKind::kSpace},
    {0x2009, " ", MapKind::kSpace},      {0x200A, " ", MapKind::kSpace},
    {0x202F, " ", MapKind::kSpace},      {0x205F, " ", MapKind::kSpace},
    {0x3000, " ", MapKind::kSpace},
};

// A letter and the combining mark after it, as the one letter (NFC).
struct Composed {
  char32_t base, mark, letter;
};
constexpr Composed kComposed[] = {
    {0x0435, 0x0308, 0x0451}, {0x0415, 0x0308, 0x0401},  // ё Ё
    {0x0456, 0x0308, 0x0457}, {0x0406, 0x0308, 0x0407},  // ї Ї
    {0x0438, 0x0306, 0x0439}, {0x0418, 0x0306, 0x0419},  // й Й
    {0x0443, 0x0306, 0x045E}, {0x0423, 0x0306, 0x040E},  // ў Ў
};

const char* const kKindWords[kMapKinds] = {"кавычки",    "апострофы",     "тире",
                                           "многоточия", "узкие пробелы", "буквы из двух знаков"};

const PlainForm* PlainFormOf(char32_t codePoint) {
  for (const PlainForm& form : kPlainForms) {
    if (form.codePoint == codePoint) return &form;
  }
  return nullptr;
}

// The letter a base and the mark that follows it make, or 0.
char32_t ComposedOf(char32_t base, char32_t mark) {
  for (const Composed& composed : kComposed) {
    if (composed.base == base && composed.mark == mark) return composed.letter;
  }
  return 0;
}

void Count(Mapped* mapped, MapKind kind) {
  if (mapped != nullptr) ++mapped->counts[static_cast<std::size_t>(kind)];
}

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

std::int64_t Mapped::Total() const {
  std::int64_t total = 0;
  for (std::int64_t count : counts) total += count;
  return total;
}

std::string MappedText(const Mapped& mapped) {
  std::string text;
  for (int kind = 0; kind < kMapKinds; ++kind) {
    std::int64_t count = mapped.counts[static_cast<std::size_t>(kind)];
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(kKindWords[kind]) + " " + std::to_string(count);
  }
  return text;
}

// The same look-up as a key typed at the console: a character readercard
// could not have been given is refused, not guessed; only the forms a word
// processor puts for a plain character are taken as that character.
std::string AppendEncoded(std::string& out, std::string_view utf8, Mapped* mapped) {
  out.reserve(out.size() + utf8.size());
  std::vector<char32_t> refused;
  auto bytes = cp866::AsBytes(utf8);
  while (!bytes.empty()) {
    // Printable ASCII stands for itself, and no mark makes a letter of it.
    std::size_t plain = 0;
    while (plain < bytes.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F) ++plain;
    out.append(reinterpret_cast<const char*>(bytes.data()), plain);
    bytes = bytes.subspan(plain);
    if (bytes.empty()) break;
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(bytes);
    if (decoded.status != cp866::Utf8Status::kComplete) {
      return "неверная последовательность UTF-8";
    }
    bytes = bytes.subspan(decoded.length);
    char32_t codePoint = decoded.codePoint;
    // Only a combining mark (U+0300 to U+033F, led by 0xCC) makes a letter
    // of the one before.
    cp866::Utf8Decoded next{cp866::Utf8Status::kNeedMore, 0, 0};
    if (!bytes.empty() && bytes[0] == 0xCC) next = cp866::DecodeUtf8(bytes);
    if (next.status == cp866::Utf8Status::kComplete) {
      if (char32_t letter = ComposedOf(codePoint, next.codePoint)) {
        codePoint = letter;
        bytes = bytes.subspan(next.length);
        Count(mapped, MapKind::kComposed);
      }
    }
    if (int code = cp866::CodeOf(codePoint); code >= 0) {
      out += static_cast<char>(code);
    } else if (const PlainForm* form = PlainFormOf(codePoint)) {
      out += form->plain;
      Count(mapped, form->kind);
    } else if (std::find(refused.begin(), refused.end(), codePoint) == refused.end()) {
      refused.push_back(codePoint);
    }
  }
  if (refused.empty()) return {};
  std::string refusal = refused.size() == 1 ? "знак " : "знаки ";
  for (std::size_t i = 0; i < refused.size(); ++i) {
    refusal += (i > 0 ? ", " : "") + CodePointName(refused[i]);
  }
  return refusal + " не набрать в readercard";
}

Encoded EncodeUtf8(std::string_view utf8, Mapped* mapped) {
  Encoded result;
  result.refusal = AppendEncoded(result.bytes, utf8, mapped);
  return result;
}

}  // namespace cardtext
