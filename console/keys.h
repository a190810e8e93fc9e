// Decoding of the bytes a terminal sends for a key press into the codes
// of the text-mode keyboard: a code-page-866 character, or an extended key
// (0, then its scan code). Pure: the caller owns reading and timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace keys {

// kUnmapped: a whole character that code page 866 lacks, to be refused
// audibly. kPasteStart and kPasteEnd: the brackets a terminal puts around
// pasted text while bracketed paste is on.
enum class Status { kKey, kNeedMore, kInvalid, kUnmapped, kPasteStart, kPasteEnd };

struct Decoded {
  Status status;
  std::size_t length;  // bytes that make the key, or bytes to swallow
  std::uint8_t code;   // the character code, or the scan code when extended
  bool extended;
};

// Character codes that the programs act on.
constexpr std::uint8_t kCtrlA = 1;
constexpr std::uint8_t kCtrlBreak = 3;  // Ctrl-C
constexpr std::uint8_t kCtrlD = 4;
constexpr std::uint8_t kCtrlF = 6;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kCtrlS = 19;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kRubout = 127;  // what most terminals send for Backspace

// Scan codes of the extended keys.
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
// With Shift, Ctrl and Alt: F1 to F10 follow on from these, and so does F12 from F11.
constexpr std::uint8_t kShiftF1 = 84;
constexpr std::uint8_t kCtrlF1 = 94;
constexpr std::uint8_t kAltF1 = 104;
constexpr std::uint8_t kShiftF11 = 135;
constexpr std::uint8_t kCtrlF11 = 137;
constexpr std::uint8_t kAltF11 = 139;
constexpr std::uint8_t kShiftTab = 15;
constexpr std::uint8_t kNul = 3;  // Ctrl-@, a NUL byte

// What a terminal sends to end a paste.
constexpr std::string_view kPasteEndSequence = "\x1b[201~";

// Decodes the key at the start of `bytes`. An escape sequence or a UTF-8
// character cut short answers kNeedMore; a lone Esc does too, since it may
// begin a sequence. Esc before a byte that begins no sequence (ESC [, ESC O
// and rxvt's ESC ESC) is the Esc key by itself, and that byte the next
// key: the programs know no Alt with a character. Esc before a sequence
// (rxvt's Alt) is Alt only for a function key, whose code Alt changes;
// before an arrow, any other key or a paste it is the Esc key by itself.
// Unknown sequences answer kInvalid with their whole length.
Decoded DecodeKey(std::span<const std::uint8_t> bytes);

// Settles input that stayed incomplete through the pause after it: a lone
// Esc is the Esc key, anything else is swallowed.
Decoded SettleIncomplete(std::span<const std::uint8_t> bytes);

// True when `bytes` may still grow into an escape sequence: the only input
// that the lone-Esc pause settles. A character cut short waits for the rest.
bool IsPendingEscape(std::span<const std::uint8_t> bytes);

}  // namespace keys
