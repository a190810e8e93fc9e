/*
 * Applies one key to a copy of the editing state. Pasted keys follow their own rules, typed ones
 * are either commands or text, and both change the line only through EraseLast and Append, which
 * keep the text and the step's counts in agreement. Nothing here clears `finished`, so a finished
 * line ignores keys until the caller replaces the state.
 */
#include "console/editor.h"

#include "console/keys.h"

namespace editor {

namespace {

void EraseLast(EditStep& step) {
  Line& line = step.state.line;
  if (line.length == 0) return;
  --line.length;
  // A character typed in this same step is simply taken back.
  if (step.appended > 0) {
    --step.appended;
  } else {
    ++step.erased;
  }
}

void Append(EditStep& step, char code) {
  Line& line = step.state.line;
  if (line.length == kLineLimit) return;  // further characters are ignored
  line.text[line.length++] = code;
  ++step.appended;
}

// Brings back characters of the previous line from where this one ends.
void Recall(EditStep& step, std::size_t count) {
  // The current length is the index into the previous line: with HELLO before and HA typed, Ctrl-D
  // adds L and Ctrl-F adds LLO.
  const Line& previous = step.state.previous;
  while (count-- > 0 && step.state.line.length < previous.length) {
    Append(step, previous.text[step.state.line.length]);
  }
}

void ApplyControl(EditStep& step, std::uint8_t code) {
  switch (code) {
    case keys::kEnter:
      step.state.finished = true;
      break;
    case keys::kBackspace:
    case keys::kRubout:
    case keys::kCtrlS:
      EraseLast(step);
      break;
    case keys::kEscape:
    case keys::kCtrlA:
      while (step.state.line.length > 0) EraseLast(step);
      break;
    case keys::kCtrlD:
      Recall(step, 1);
      break;
    case keys::kCtrlF:
      Recall(step, kLineLimit);
      break;
    default:
      break;  // other control codes do nothing
  }
}

bool IsControl(std::uint8_t code) { return code < 32 || code == keys::kRubout; }

bool IsLineEnd(std::uint8_t code) { return code == '\r' || code == '\n'; }

void ApplyPasted(EditStep& step, std::uint8_t code) {
  if (IsLineEnd(code)) {
    step.state.pastedLineEnd = true;
    return;
  }
  if (IsControl(code)) return;
  // The blank waits for text to follow, so a, CR, LF, b gives "a b" and closing line ends give
  // nothing.
  if (step.state.pastedLineEnd) Append(step, ' ');
  step.state.pastedLineEnd = false;
  Append(step, static_cast<char>(code));
}

}  // namespace

EditStep ApplyKey(const EditorState& state, Keystroke key) {
  EditStep step{state, 0, 0};
  // An extended key's scan code may equal a character's code, so it must not reach the tests
  // below.
  if (state.finished || key.extended) return step;
  if (key.pasted) {
    ApplyPasted(step, key.code);
    return step;
  }
  step.state.pastedLineEnd = false;
  if (IsControl(key.code)) {
    ApplyControl(step, key.code);
  } else {
    Append(step, static_cast<char>(key.code));
  }
  return step;
}

EditorState EndPaste(EditorState state) {
  // Left set, the flag would put a blank before the first character of a paste that came next.
  state.pastedLineEnd = false;
  return state;
}

}  // namespace editor
