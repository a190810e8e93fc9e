// Decoding of the bytes a terminal sends for a key press into the codes
// of the text-mode keyboard: a code-page-866 character, or an extended key
// (0, then its scan code). Pure: the caller owns reading and timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keys {

enum class Status { kKey, kNeedMore, kInvalid };

struct Decoded {
  Status status;
  std::size_t length;  // bytes that make the key, or bytes to swallow
  std::uint8_t code;   // the character code, or the scan code when extended
  bool extended;
};

// Scan codes of the extended keys that the programs act on.
constexpr std::uint8_t kUp = 72;
constexpr std::uint8_t kDown = 80;
constexpr std::uint8_t kLeft = 75;
constexpr std::uint8_t kRight = 77;
constexpr std::uint8_t kHome = 71;
constexpr std::uint8_t kEnd = 79;
constexpr std::uint8_t kPageUp = 73;
constexpr std::uint8_t kPageDown = 81;
constexpr std::uint8_t kInsert = 82;
constexpr std::uint8_t kDelete = 83;
constexpr std::uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
constexpr std::uint8_t kF11 = 133;
constexpr std::uint8_t kF12 = 134;
constexpr std::uint8_t kShiftTab = 15;

constexpr std::uint8_t kEscape = 27;

// Decodes the key at the start of `bytes`. An escape sequence or a UTF-8
// character cut short answers kNeedMore; a lone Esc does too, since it may
// begin a sequence. Unknown sequences answer kInvalid with their whole length.
Decoded DecodeKey(std::span<const std::uint8_t> bytes);

// Settles input that stayed incomplete through the pause after it: a lone
// Esc is the Esc key, anything else is swallowed.
Decoded SettleIncomplete(std::span<const std::uint8_t> bytes);

}  // namespace keys
