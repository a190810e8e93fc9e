// Key input from the terminal: the bytes read ahead, decoded into key
// events, with the paste brackets, the lone-Esc pause and the pause that
// ends a paste whose end never came. Reading is plain; what the console
// does meanwhile (signals, output) is its own business.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "console/editor.h"
#include "console/terminal.h"

namespace input {

// What input takes from outside: the time the pauses are measured by,
// whether it reads a terminal, and the reads. The real ones until others
// are given.
struct Source {
  std::chrono::steady_clock::time_point (*now)();
  bool (*isInteractive)();
  terminal::ReadStatus (*readSome)(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                                   std::size_t& count, int& errorCode);
};
void UseSource(const Source& source);

enum class Kind {
  kKey,
  kUnmapped,  // a character without a code: rings the bell
  kPasteEnd,  // a paste ended, by its bracket or by the pause
};

struct KeyEvent {
  Kind kind = Kind::kKey;
  editor::Keystroke stroke;
};

// A Ctrl-C typed outside a paste; one inside is pasted text.
bool IsBreak(const editor::Keystroke& key);
// What the keys read ahead hold, found in one look: whether they end
// inside a paste, and a Ctrl-C typed outside one (the look stops there).
struct KeysScan {
  bool inPaste;
  bool breakTyped;
};
KeysScan ScanPending();

enum class Taken { kEvent, kNeedMore, kEnded };
// The next key event from the keys read ahead; kNeedMore when they end in
// a key cut short (or are none), kEnded when input has ended there.
Taken TakeEvent(KeyEvent& event);

// Reads what has come meanwhile, or waits up to timeoutMs (0: only looks;
// negative: without limit). When the keys read ahead fill their room,
// bytes are read and dropped, and `breakTyped` tells of a Ctrl-C among them.
terminal::ReadStatus ReadInput(int timeoutMs, int& error, bool& breakTyped);

// Only a lone Esc waits out the pause; a character cut short waits for its rest.
bool IsEscapeWaiting();
// The lone Esc once its pause is over: false before, with the Esc still waiting.
bool SettleEscape(KeyEvent& event);
// A paste left open through its pause ends where the input stands;
// `inPaste` tells whether the keys read ahead end in one.
void EndStalledPaste(bool inPaste);
// How long a wait for input may last: without limit (-1), or to the end of
// the lone-Esc pause or of the paste pause, both counted from the last byte.
int WaitLimitMs(bool escapePending, bool inPaste);
bool IsInPaste();
bool HasEnded();

}  // namespace input
