#include "console/keys.h"

#include <array>

#include "console/cp866.h"

namespace keys {

namespace {

enum Modifier { kShift = 1, kAlt = 2, kControl = 4 };

// A key named by a sequence: its scan code plain and with each modifier.
// Only the function keys have codes of their own for the modifiers.
struct Named {
  std::uint8_t plain;
  std::uint8_t shifted;
  std::uint8_t control;
  std::uint8_t alt;
};

constexpr Named Plain(std::uint8_t scan) { return {scan, scan, scan, scan}; }

// clang-format off
constexpr Named kKeyUp    = Plain(kUp),    kKeyDown  = Plain(kDown);
constexpr Named kKeyLeft  = Plain(kLeft),  kKeyRight = Plain(kRight);
constexpr Named kKeyHome  = Plain(kHome),  kKeyEnd   = Plain(kEnd);
// clang-format on

constexpr Named Following(std::uint8_t plain, std::uint8_t shifted, std::uint8_t control,
                          std::uint8_t alt, int k) {
  auto at = [k](std::uint8_t first) { return static_cast<std::uint8_t>(first + k); };
  return {at(plain), at(shifted), at(control), at(alt)};
}

// F1 to F12 with Shift, Ctrl and Alt, as the PC keyboard numbers them.
constexpr std::array<Named, 12> FunctionKeys() {
  std::array<Named, 12> named{};
  for (int k = 0; k < 10; ++k) {
    named[static_cast<std::size_t>(k)] = Following(kF1, kShiftF1, kCtrlF1, kAltF1, k);
  }
  for (int k = 0; k < 2; ++k) {
    named[static_cast<std::size_t>(10 + k)] = Following(kF11, kShiftF11, kCtrlF11, kAltF11, k);
  }
  return named;
}
constexpr std::array<Named, 12> kFunction = FunctionKeys();

// Final bytes of ESC [ ... and ESC O ... sequences. Lower-case a to d are
// the shifted and control arrows of rxvt.
struct FinalEntry {
  char final;
  Named key;
};
// clang-format off
constexpr FinalEntry kFinals[] = {
    {'A', kKeyUp},        {'B', kKeyDown},      {'C', kKeyRight},     {'D', kKeyLeft},
    {'a', kKeyUp},        {'b', kKeyDown},      {'c', kKeyRight},     {'d', kKeyLeft},
    {'H', kKeyHome},      {'F', kKeyEnd},
    {'P', kFunction[0]},  {'Q', kFunction[1]},  {'R', kFunction[2]},  {'S', kFunction[3]},
    {'Z', Plain(kShiftTab)},
};

// The Linux console's ESC [ [ A to E for F1 to F5.
constexpr FinalEntry kConsoleFunctions[] = {
    {'A', kFunction[0]},  {'B', kFunction[1]},  {'C', kFunction[2]},  {'D', kFunction[3]},
    {'E', kFunction[4]},
};
// clang-format on

// ESC [ n ~ (and rxvt's ^ $ @ endings): the number names the key. Home and
// End come as 1 and 4 (vt220, screen, tmux) or 7 and 8 (rxvt).
struct NumberEntry {
  int number;
  Named key;
};
// clang-format off
constexpr NumberEntry kNumbered[] = {
    { 1, kKeyHome},          { 2, Plain(kInsert)},    { 3, Plain(kDelete)},    { 4, kKeyEnd},
    { 5, Plain(kPageUp)},    { 6, Plain(kPageDown)},  { 7, kKeyHome},          { 8, kKeyEnd},
    {11, kFunction[0]},      {12, kFunction[1]},      {13, kFunction[2]},      {14, kFunction[3]},
    {15, kFunction[4]},      {17, kFunction[5]},      {18, kFunction[6]},      {19, kFunction[7]},
    {20, kFunction[8]},      {21, kFunction[9]},      {23, kFunction[10]},     {24, kFunction[11]},
};
// clang-format on

// ESC [ 200 ~ and ESC [ 201 ~ bracket a paste.
struct MarkEntry {
  int number;
  Status status;
};
constexpr MarkEntry kPasteMarks[] = {{200, Status::kPasteStart}, {201, Status::kPasteEnd}};

// The endings of numbered keys and the modifiers each one adds (rxvt).
struct EndingEntry {
  char ending;
  int modifiers;
};
// clang-format off
constexpr EndingEntry kEndings[] = {
    {'~', 0},  {'^', kControl},  {'$', kShift},  {'@', kControl | kShift},
};
// clang-format on

// The xterm modifier parameter: 1 plus a bit set of shift, alt, control
// (and meta, which counts for nothing here).
// clang-format off
constexpr int kModifierParameters[] = {
    /*  0 */ 0,                        /*  1 */ 0,
    /*  2 */ kShift,                   /*  3 */ kAlt,
    /*  4 */ kShift | kAlt,            /*  5 */ kControl,
    /*  6 */ kShift | kControl,        /*  7 */ kAlt | kControl,
    /*  8 */ kShift | kAlt | kControl,
    // the same with meta
    /*  9 */ 0,                        /* 10 */ kShift,
    /* 11 */ kAlt,                     /* 12 */ kShift | kAlt,
    /* 13 */ kControl,                 /* 14 */ kShift | kControl,
    /* 15 */ kAlt | kControl,          /* 16 */ kShift | kAlt | kControl,
};
// clang-format on

constexpr Decoded Key(std::size_t length, std::uint8_t code, bool extended) {
  return {Status::kKey, length, code, extended};
}
constexpr Decoded NeedMore() { return {Status::kNeedMore, 0, 0, false}; }
constexpr Decoded Swallow(std::size_t length) { return {Status::kInvalid, length, 0, false}; }
constexpr Decoded Mark(std::size_t length, Status status) { return {status, length, 0, false}; }

std::uint8_t ScanWithModifiers(const Named& key, int modifiers) {
  if (modifiers & kAlt) return key.alt;
  if (modifiers & kControl) return key.control;
  if (modifiers & kShift) return key.shifted;
  return key.plain;
}

int ModifiersOf(int parameter) {
  constexpr int kKnown = sizeof kModifierParameters / sizeof kModifierParameters[0];
  return parameter >= 0 && parameter < kKnown ? kModifierParameters[parameter] : 0;
}

template <typename Entry, std::size_t N, typename Label>
const Entry* Find(const Entry (&table)[N], Label label, Label Entry::*field) {
  for (const Entry& entry : table) {
    if (entry.*field == label) return &entry;
  }
  return nullptr;
}

// Parameters "p1;p2" of a sequence, from `start` up to its final byte.
struct Sequence {
  Status status;
  std::size_t finalIndex;
  int first;
  int second;
};

Sequence ParseSequence(std::span<const std::uint8_t> bytes, std::size_t start) {
  int parameters[2] = {0, 0};
  int which = 0;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    std::uint8_t byte = bytes[i];
    if (byte >= '0' && byte <= '9') {
      if (which < 2 && parameters[which] < 1000)
        parameters[which] = parameters[which] * 10 + (byte - '0');
    } else if (byte == ';') {
      ++which;
    } else if (byte == '$' || (byte >= 0x40 && byte <= 0x7E)) {
      // rxvt ends its shifted keys with "$", an intermediate byte elsewhere
      return {Status::kKey, i, parameters[0], parameters[1]};
    } else if (byte >= 0x20 && byte <= 0x3F) {
      // other parameter and intermediate bytes: part of the sequence, no meaning here
    } else {
      return {Status::kInvalid, i, 0, 0};
    }
  }
  return {Status::kNeedMore, 0, 0, 0};
}

Decoded NamedKey(std::size_t length, const Named* key, int modifiers) {
  if (key == nullptr) return Swallow(length);
  return Key(length, ScanWithModifiers(*key, modifiers), true);
}

// ESC [ [ x, with `start` at the second "[".
Decoded DecodeConsoleFunction(std::span<const std::uint8_t> bytes, std::size_t start,
                              int modifiers) {
  if (start + 1 >= bytes.size()) return NeedMore();
  auto final = static_cast<char>(bytes[start + 1]);
  const FinalEntry* entry = Find(kConsoleFunctions, final, &FinalEntry::final);
  return NamedKey(start + 2, entry != nullptr ? &entry->key : nullptr, modifiers);
}

// ESC [ n ~ and its kin: a numbered key, or a paste bracket.
Decoded DecodeNumbered(std::size_t length, const Sequence& sequence, char ending, int modifiers) {
  const EndingEntry* end = Find(kEndings, ending, &EndingEntry::ending);
  if (end == nullptr) return Swallow(length);
  const MarkEntry* mark = Find(kPasteMarks, sequence.first, &MarkEntry::number);
  if (mark != nullptr && ending == '~') return Mark(length, mark->status);
  const NumberEntry* entry = Find(kNumbered, sequence.first, &NumberEntry::number);
  int all = modifiers | end->modifiers | ModifiersOf(sequence.second);
  return NamedKey(length, entry != nullptr ? &entry->key : nullptr, all);
}

// ESC [ ... with `offset` bytes of Alt prefix before the ESC.
Decoded DecodeCsi(std::span<const std::uint8_t> bytes, std::size_t offset, int modifiers) {
  std::size_t start = offset + 2;
  if (start < bytes.size() && bytes[start] == '[') {
    return DecodeConsoleFunction(bytes, start, modifiers);
  }
  Sequence sequence = ParseSequence(bytes, start);
  if (sequence.status == Status::kNeedMore) return NeedMore();
  if (sequence.status == Status::kInvalid) return Swallow(sequence.finalIndex);
  std::size_t length = sequence.finalIndex + 1;
  auto final = static_cast<char>(bytes[sequence.finalIndex]);
  if (Find(kEndings, final, &EndingEntry::ending) != nullptr) {
    return DecodeNumbered(length, sequence, final, modifiers);
  }
  const FinalEntry* entry = Find(kFinals, final, &FinalEntry::final);
  return NamedKey(length, entry != nullptr ? &entry->key : nullptr,
                  modifiers | ModifiersOf(sequence.second));
}

// ESC O ..., where an old xterm may put a modifier digit before the final.
Decoded DecodeSs3(std::span<const std::uint8_t> bytes, std::size_t offset, int modifiers) {
  Sequence sequence = ParseSequence(bytes, offset + 2);
  if (sequence.status == Status::kNeedMore) return NeedMore();
  if (sequence.status == Status::kInvalid) return Swallow(sequence.finalIndex);
  auto final = static_cast<char>(bytes[sequence.finalIndex]);
  const FinalEntry* entry = Find(kFinals, final, &FinalEntry::final);
  return NamedKey(sequence.finalIndex + 1, entry != nullptr ? &entry->key : nullptr,
                  modifiers | ModifiersOf(sequence.first));
}

Decoded DecodeCharacter(std::span<const std::uint8_t> bytes, std::size_t offset) {
  cp866::Utf8Decoded character = cp866::DecodeUtf8(bytes.subspan(offset));
  if (character.status == cp866::Utf8Status::kNeedMore) return NeedMore();
  if (character.status == cp866::Utf8Status::kInvalid) return Swallow(offset + character.length);
  std::size_t length = offset + character.length;
  if (character.codePoint == 0) return Key(length, kNul, true);
  if (character.codePoint < 0x80)
    return Key(length, static_cast<std::uint8_t>(character.codePoint), false);
  int code = cp866::CodeOf(character.codePoint);
  if (code < 0) return {Status::kUnmapped, length, 0, false};
  return Key(length, static_cast<std::uint8_t>(code), false);
}

Decoded DecodeEscapeBeforeEscape(std::span<const std::uint8_t> bytes);

// Esc followed by one more byte: the start of a sequence, or the Esc key
// and then another key.
Decoded DecodeEscape(std::span<const std::uint8_t> bytes, std::size_t offset, int modifiers) {
  if (bytes.size() <= offset + 1) return NeedMore();
  std::uint8_t next = bytes[offset + 1];
  if (next == '[') return DecodeCsi(bytes, offset, modifiers);
  if (next == 'O') return DecodeSs3(bytes, offset, modifiers);
  if (offset > 0)
    return Key(1, kEscape, false);  // no sequence after Esc Esc: the first is the Esc key
  if (next == kEscape) return DecodeEscapeBeforeEscape(bytes);
  return Key(1, kEscape, false);
}

// Esc before another Esc. rxvt sends Alt with a key as Esc and the key's
// sequence, and Alt means something only to the function keys (Alt-F1 runs
// an item): ESC ESC [ 11 ~ is Alt-F1. Before any other key, a paste among
// them, the first Esc is the Esc key, so that it ends the menu or erases
// the line as the user meant.
Decoded DecodeEscapeBeforeEscape(std::span<const std::uint8_t> bytes) {
  Decoded withAlt = DecodeEscape(bytes, 1, kAlt);
  if (withAlt.status == Status::kNeedMore) return NeedMore();
  Decoded alone = DecodeEscape(bytes, 1, 0);
  if (withAlt.status == Status::kKey && withAlt.code != alone.code) return withAlt;
  return Key(1, kEscape, false);
}

}  // namespace

Decoded DecodeKey(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return NeedMore();
  if (bytes[0] == kEscape) return DecodeEscape(bytes, 0, 0);
  return DecodeCharacter(bytes, 0);
}

Decoded SettleIncomplete(std::span<const std::uint8_t> bytes) {
  // Esc pressed twice in a row settles as two Esc keys, one at a time.
  bool onlyEscapes = !bytes.empty();
  for (std::uint8_t byte : bytes) onlyEscapes = onlyEscapes && byte == kEscape;
  if (onlyEscapes) return Key(1, kEscape, false);
  return Swallow(bytes.size());
}

bool IsPendingEscape(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && bytes[0] == kEscape && DecodeKey(bytes).status == Status::kNeedMore;
}

}  // namespace keys
