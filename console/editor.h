// The line editor as a pure step: the state of a line being typed and what
// one key does to it. Drawing the change is the console's business; a step
// only says how many characters went from the end and how many came.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace editor {

constexpr std::size_t kLineLimit = 126;

struct Line {
  std::array<char, kLineLimit> text{};
  std::size_t length = 0;
};

// A key as the editor sees it: a code-page-866 character code, or the scan
// code of an extended key; `pasted` when it came inside a paste.
struct Keystroke {
  std::uint8_t code = 0;
  bool extended = false;
  bool pasted = false;
};

struct EditorState {
  Line line;              // what is typed so far
  Line previous;          // the line read before, for Ctrl-D and Ctrl-F
  bool finished = false;  // Enter was pressed
  // Pasted line ends came last: a blank, once more of the paste follows.
  bool pastedLineEnd = false;
};

// What a step changed: `erased` characters went from the end of the line,
// then its last `appended` characters are new.
struct EditStep {
  EditorState state;
  std::size_t erased = 0;
  std::size_t appended = 0;
};

// One key applied to a line not yet finished. Enter finishes it. Inside a
// paste a run of line ends (CR, LF, CR LF) is one blank between the pasted
// lines, and other control characters do nothing, so a paste never submits.
EditStep ApplyKey(const EditorState& state, Keystroke key);
// The paste ended: line ends that closed it add nothing.
EditorState EndPaste(EditorState state);

inline std::string_view TextOf(const Line& line) { return {line.text.data(), line.length}; }

}  // namespace editor
