#include "console/input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "console/keys.h"

namespace input {

namespace {

// How long the rest of an escape sequence may take before a lone Esc counts.
// Terminals send a key's sequence in one write; 200 ms leaves room for a
// slow link that splits it, and is still short beside readline's 500 ms or
// ncurses' 1 s.
constexpr std::chrono::milliseconds kEscapePause{200};
// A paste still open this long after the last byte came ends there. A
// terminal sends a paste as fast as the link carries it, so a pause this
// long means its end was lost (a broken link, a stray start) and keys,
// Ctrl-C too, must not stay pasted text.
constexpr std::chrono::milliseconds kPastePause{1000};
// Keys typed ahead are kept up to this; more are read and dropped. The
// room after it holds the end of a paste that never came.
constexpr std::size_t kInputLimit = 4096;

struct Input {
  std::array<std::uint8_t, kInputLimit + keys::kPasteEndSequence.size()> bytes{};
  std::size_t count = 0;
  bool lastWasCarriageReturn = false;
  bool inPaste = false;  // before the pending bytes
  std::chrono::steady_clock::time_point lastByteAt{};
  bool ended = false;  // the end of input was read ahead
};

Input input;
Source source{std::chrono::steady_clock::now, terminal::IsInteractive, terminal::ReadSome};

void Consume(std::size_t length) {
  length = std::min(length, input.count);
  std::copy(input.bytes.begin() + static_cast<std::ptrdiff_t>(length),
            input.bytes.begin() + static_cast<std::ptrdiff_t>(input.count), input.bytes.begin());
  input.count -= length;
}

// Without a terminal a line feed is Enter, and CR LF one Enter.
void TakeBytes(std::size_t count) {
  std::size_t end = input.count + count;
  std::size_t kept = input.count;
  for (std::size_t i = input.count; i < end; ++i) {
    std::uint8_t byte = input.bytes[i];
    if (!source.isInteractive() && byte == '\n') {
      bool afterCarriageReturn = input.lastWasCarriageReturn;
      input.lastWasCarriageReturn = false;
      if (afterCarriageReturn) continue;
      byte = keys::kEnter;
    } else {
      input.lastWasCarriageReturn = byte == '\r';
    }
    input.bytes[kept++] = byte;
  }
  input.count = kept;
}

std::span<const std::uint8_t> Pending() { return {input.bytes.data(), input.count}; }

bool IsInputFull() { return input.count >= kInputLimit; }

KeysScan ScanKeys(std::span<const std::uint8_t> bytes, bool inPaste) {
  KeysScan scan{inPaste, false};
  while (!bytes.empty() && !scan.breakTyped) {
    keys::Decoded decoded = keys::DecodeKey(bytes);
    if (decoded.status == keys::Status::kNeedMore || decoded.length == 0) break;
    if (decoded.status == keys::Status::kPasteStart || decoded.status == keys::Status::kPasteEnd) {
      scan.inPaste = decoded.status == keys::Status::kPasteStart;
    } else if (decoded.status == keys::Status::kKey) {
      scan.breakTyped = IsBreak({decoded.code, decoded.extended, scan.inPaste});
    }
    bytes = bytes.subspan(decoded.length);
  }
  return scan;
}

std::chrono::steady_clock::duration SinceLastByte() { return source.now() - input.lastByteAt; }

// What is left of a pause counted from the last byte, in whole milliseconds.
int MsLeftOf(std::chrono::milliseconds pause) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(pause - SinceLastByte());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Takes a decoded key's bytes from the pending input; true when they make a
// key event, false for a paste start (noted) or bytes swallowed.
bool TakeDecoded(const keys::Decoded& decoded, KeyEvent& event) {
  Consume(decoded.length);
  switch (decoded.status) {
    case keys::Status::kPasteStart:
      input.inPaste = true;
      return false;
    case keys::Status::kPasteEnd:
      input.inPaste = false;
      event = {Kind::kPasteEnd, {}};
      return true;
    case keys::Status::kKey:
    case keys::Status::kUnmapped:
      break;
    default:
      return false;
  }
  event.kind = decoded.status == keys::Status::kUnmapped ? Kind::kUnmapped : Kind::kKey;
  event.stroke = {decoded.code, decoded.extended, input.inPaste};
  return true;
}

}  // namespace

void UseSource(const Source& given) { source = given; }

bool IsBreak(const editor::Keystroke& key) {
  return key.code == keys::kCtrlBreak && !key.extended && !key.pasted;
}

KeysScan ScanPending() { return ScanKeys(Pending(), input.inPaste); }

Taken TakeEvent(KeyEvent& event) {
  for (;;) {
    keys::Decoded decoded = keys::DecodeKey(Pending());
    if (decoded.status == keys::Status::kNeedMore && input.count > 0 &&
        (IsInputFull() || input.ended)) {
      decoded = keys::SettleIncomplete(Pending());
    }
    if (decoded.status == keys::Status::kNeedMore)
      return input.ended ? Taken::kEnded : Taken::kNeedMore;
    if (TakeDecoded(decoded, event)) return Taken::kEvent;
  }
}

terminal::ReadStatus ReadInput(int timeoutMs, int& error, bool& breakTyped) {
  std::size_t got = 0;
  terminal::ReadStatus status;
  breakTyped = false;
  if (IsInputFull()) {
    std::array<std::uint8_t, 256> dropped{};
    status = source.readSome(dropped.data(), dropped.size(), timeoutMs, got, error);
    breakTyped = ScanKeys({dropped.data(), got}, ScanPending().inPaste).breakTyped;
  } else {
    status = source.readSome(input.bytes.data() + input.count, kInputLimit - input.count, timeoutMs,
                             got, error);
    if (status == terminal::ReadStatus::kData) TakeBytes(got);
  }
  if (status == terminal::ReadStatus::kData) input.lastByteAt = source.now();
  if (status == terminal::ReadStatus::kEnd) input.ended = true;
  return status;
}

bool IsEscapeWaiting() { return keys::IsPendingEscape(Pending()); }

bool SettleEscape(KeyEvent& event) {
  if (SinceLastByte() < kEscapePause) return false;
  return TakeDecoded(keys::SettleIncomplete(Pending()), event);
}

void EndStalledPaste(bool inPaste) {
  if (SinceLastByte() < kPastePause || !inPaste) return;
  for (char byte : keys::kPasteEndSequence)
    input.bytes[input.count++] = static_cast<std::uint8_t>(byte);
}

int WaitLimitMs(bool escapePending, bool inPaste) {
  if (escapePending) return MsLeftOf(kEscapePause);
  if (!inPaste) return -1;
  return MsLeftOf(kPastePause);
}

bool IsInPaste() { return input.inPaste; }
bool HasEnded() { return input.ended; }

}  // namespace input
