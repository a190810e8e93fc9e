#include "console/keys.h"

#include "console/cp866.h"

namespace keys {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// A key named by a sequence: its scan code, and for function keys their
// number, which modifiers turn into the shifted, control and alt codes.
struct Named {
  std::uint8_t scan;
  int functionKey;  // 1 to 12, or 0
};

constexpr Named kKeyUp{kUp, 0}, kKeyDown{kDown, 0}, kKeyLeft{kLeft, 0}, kKeyRight{kRight, 0},
    kKeyHome{kHome, 0}, kKeyEnd{kEnd, 0};

// Final bytes of ESC [ ... and ESC O ... sequences. Lower-case a to d are
// the shifted and control arrows of rxvt.
struct FinalEntry {
  char final;
  Named key;
};
constexpr FinalEntry kFinals[] = {
    {'A', kKeyUp},   {'B', kKeyDown},  {'C', kKeyRight}, {'D', kKeyLeft},
    {'a', kKeyUp},   {'b', kKeyDown},  {'c', kKeyRight}, {'d', kKeyLeft},
    {'H', kKeyHome}, {'F', kKeyEnd},   {'P', {kF1, 1}},  {'Q', {kF1 + 1, 2}},
    {'R', {kF1 + 2, 3}}, {'S', {kF1 + 3, 4}}, {'Z', {kShiftTab, 0}},
};

// ESC [ n ~ (and rxvt's ^ $ @ endings): the number names the key. Home and
// End come as 1 and 4 (vt220, screen, tmux) or 7 and 8 (rxvt).
struct TildeEntry {
  int number;
  Named key;
};
constexpr TildeEntry kTildes[] = {
    {1, kKeyHome},        {2, {kInsert, 0}},     {3, {kDelete, 0}},     {4, kKeyEnd},
    {5, {kPageUp, 0}},    {6, {kPageDown, 0}},   {7, kKeyHome},         {8, kKeyEnd},
    {11, {kF1, 1}},       {12, {kF1 + 1, 2}},    {13, {kF1 + 2, 3}},    {14, {kF1 + 3, 4}},
    {15, {kF1 + 4, 5}},   {17, {kF1 + 5, 6}},    {18, {kF1 + 6, 7}},    {19, {kF1 + 7, 8}},
    {20, {kF1 + 8, 9}},   {21, {kF1 + 9, 10}},   {23, {kF11, 11}},      {24, {kF12, 12}},
};

// The Linux console's ESC [ [ A to E for F1 to F5.
constexpr char kConsoleFunctionFinals[] = "ABCDE";

// Alt with a Latin letter gives the letter key's scan code.
constexpr std::uint8_t kAltLetterScan[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a to m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n to z
};

enum Modifier { kShift = 1, kAlt = 2, kControl = 4 };

constexpr Decoded Key(std::size_t length, std::uint8_t code, bool extended) {
  return {Status::kKey, length, code, extended};
}
constexpr Decoded NeedMore() { return {Status::kNeedMore, 0, 0, false}; }
constexpr Decoded Swallow(std::size_t length) { return {Status::kInvalid, length, 0, false}; }

std::uint8_t ScanWithModifiers(Named key, int modifiers) {
  int f = key.functionKey;
  if (f == 0 || modifiers == 0) return key.scan;
  if (f <= 10) {
    if (modifiers & kAlt) return static_cast<std::uint8_t>(104 + f - 1);
    if (modifiers & kControl) return static_cast<std::uint8_t>(94 + f - 1);
    return static_cast<std::uint8_t>(84 + f - 1);
  }
  int offset = f - 11;  // F11 or F12
  if (modifiers & kAlt) return static_cast<std::uint8_t>(139 + offset);
  if (modifiers & kControl) return static_cast<std::uint8_t>(137 + offset);
  return static_cast<std::uint8_t>(135 + offset);
}

// The xterm modifier parameter is 1 plus a bit set of shift, alt, control.
int ModifiersOf(int parameter) { return parameter > 1 ? (parameter - 1) & 7 : 0; }

const Named* FindFinal(char final) {
  for (const FinalEntry& entry : kFinals) {
    if (entry.final == final) return &entry.key;
  }
  return nullptr;
}

const Named* FindTilde(int number) {
  for (const TildeEntry& entry : kTildes) {
    if (entry.number == number) return &entry.key;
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
      if (which < 2 && parameters[which] < 1000) parameters[which] = parameters[which] * 10 + (byte - '0');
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

Decoded NamedKey(std::size_t length, Named key, int modifiers) {
  return Key(length, ScanWithModifiers(key, modifiers), true);
}

// ESC [ ... with `offset` bytes of Alt prefix before the ESC.
Decoded DecodeCsi(std::span<const std::uint8_t> bytes, std::size_t offset, int modifiers) {
  std::size_t start = offset + 2;
  if (start < bytes.size() && bytes[start] == '[') {
    if (start + 1 >= bytes.size()) return NeedMore();
    for (int i = 0; i < 5; ++i) {
      if (bytes[start + 1] == kConsoleFunctionFinals[i]) {
        return NamedKey(start + 2, {static_cast<std::uint8_t>(kF1 + i), i + 1}, modifiers);
      }
    }
    return Swallow(start + 2);
  }
  Sequence sequence = ParseSequence(bytes, start);
  if (sequence.status == Status::kNeedMore) return NeedMore();
  if (sequence.status == Status::kInvalid) return Swallow(sequence.finalIndex);
  std::size_t length = sequence.finalIndex + 1;
  char final = static_cast<char>(bytes[sequence.finalIndex]);
  const Named* key = nullptr;
  int extra = ModifiersOf(sequence.second);
  switch (final) {
    case '~': key = FindTilde(sequence.first); break;
    case '^': key = FindTilde(sequence.first), extra |= kControl; break;
    case '$': key = FindTilde(sequence.first), extra |= kShift; break;
    case '@': key = FindTilde(sequence.first), extra |= kControl | kShift; break;
    default: key = FindFinal(final); break;
  }
  if (key == nullptr) return Swallow(length);
  return NamedKey(length, *key, modifiers | extra);
}

// ESC O ..., where an old xterm may put a modifier digit before the final.
Decoded DecodeSs3(std::span<const std::uint8_t> bytes, std::size_t offset, int modifiers) {
  Sequence sequence = ParseSequence(bytes, offset + 2);
  if (sequence.status == Status::kNeedMore) return NeedMore();
  if (sequence.status == Status::kInvalid) return Swallow(sequence.finalIndex);
  const Named* key = FindFinal(static_cast<char>(bytes[sequence.finalIndex]));
  std::size_t length = sequence.finalIndex + 1;
  if (key == nullptr) return Swallow(length);
  return NamedKey(length, *key, modifiers | ModifiersOf(sequence.first));
}

Decoded DecodeCharacter(std::span<const std::uint8_t> bytes, std::size_t offset) {
  cp866::Utf8Decoded character = cp866::DecodeUtf8(bytes.subspan(offset));
  if (character.status == cp866::Utf8Status::kNeedMore) return NeedMore();
  if (character.status == cp866::Utf8Status::kInvalid) return Swallow(offset + character.length);
  std::size_t length = offset + character.length;
  if (character.codePoint == 0) return Key(length, 3, true);  // Ctrl-@: 0, 3 as on the PC keyboard
  if (character.codePoint < 0x80) return Key(length, static_cast<std::uint8_t>(character.codePoint), false);
  int code = cp866::CodeOf(character.codePoint);
  if (code < 0) return Swallow(length);
  return Key(length, static_cast<std::uint8_t>(code), false);
}

// Esc followed by one more byte: the start of a sequence, or Alt with a key.
Decoded DecodeEscape(std::span<const std::uint8_t> bytes, std::size_t offset, int modifiers) {
  if (bytes.size() <= offset + 1) return NeedMore();
  std::uint8_t next = bytes[offset + 1];
  if (next == '[') return DecodeCsi(bytes, offset, modifiers);
  if (next == 'O') return DecodeSs3(bytes, offset, modifiers);
  if (offset > 0) return Key(1, kEscape, false);  // no sequence after Esc Esc: the first is the Esc key
  if (next == kEsc) {
    // Alt with a sequence, as rxvt sends it: ESC ESC [ 11 ~ is Alt-F1.
    return DecodeEscape(bytes, 1, kAlt);
  }
  std::uint8_t lower = static_cast<std::uint8_t>(next | 0x20);
  if (lower >= 'a' && lower <= 'z') return Key(2, kAltLetterScan[lower - 'a'], true);
  if (next >= '1' && next <= '9') return Key(2, static_cast<std::uint8_t>(120 + next - '1'), true);
  if (next == '0') return Key(2, 129, true);
  // Alt with anything else has no code: swallow the whole character.
  Decoded character = DecodeCharacter(bytes, 1);
  if (character.status == Status::kNeedMore) return NeedMore();
  return Swallow(character.length);
}

}  // namespace

Decoded DecodeKey(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return NeedMore();
  if (bytes[0] == kEsc) return DecodeEscape(bytes, 0, 0);
  return DecodeCharacter(bytes, 0);
}

Decoded SettleIncomplete(std::span<const std::uint8_t> bytes) {
  // Esc pressed twice in a row settles as two Esc keys, one at a time.
  bool onlyEscapes = !bytes.empty();
  for (std::uint8_t byte : bytes) onlyEscapes = onlyEscapes && byte == kEsc;
  if (onlyEscapes) return Key(1, kEscape, false);
  return Swallow(bytes.size());
}

}  // namespace keys
