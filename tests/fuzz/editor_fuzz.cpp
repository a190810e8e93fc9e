// The line editor over arbitrary input. Its pure step against the editing
// rules written out here, with the change it reports checked against the
// lines before and after; then the same bytes typed at the console, where
// every line read holds at most 126 characters and no control code, and
// nothing typed reaches the terminal as a raw control code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/editor.h"
#include "console/runtime.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kLimit = editor::kLineLimit;

bool IsControl(std::uint8_t code) { return code < 32 || code == 127; }

struct Model {
  std::string line, previous;
  bool finished = false;
  bool pastedLineEnd = false;  // a blank is owed if more of the paste comes
};

void Add(Model& model, char code) {
  if (model.line.size() < kLimit) model.line += code;
}

// Inside a paste a run of line ends is one blank before what follows it;
// other controls do nothing, so a paste never submits nor edits.
void ApplyPastedRule(Model& model, std::uint8_t code) {
  if (code == '\r' || code == '\n') {
    model.pastedLineEnd = true;
    return;
  }
  if (IsControl(code)) return;
  if (model.pastedLineEnd) Add(model, ' ');
  model.pastedLineEnd = false;
  Add(model, static_cast<char>(code));
}

void ApplyRule(Model& model, const editor::Keystroke& key) {
  if (model.finished || key.extended) return;
  if (key.pasted) {
    ApplyPastedRule(model, key.code);
    return;
  }
  model.pastedLineEnd = false;
  if (!IsControl(key.code)) {
    Add(model, static_cast<char>(key.code));
    return;
  }
  switch (key.code) {
    case 13:
      model.finished = true;
      break;
    case 8:
    case 127:
    case 19:  // Backspace, Rubout, Ctrl-S
      if (!model.line.empty()) model.line.pop_back();
      break;
    case 27:
    case 1:
      model.line.clear();
      break;  // Esc, Ctrl-A
    case 4:   // Ctrl-D: one character of the previous line
      if (model.line.size() < model.previous.size())
        model.line += model.previous[model.line.size()];
      break;
    case 6:  // Ctrl-F: the rest of it
      if (model.line.size() < model.previous.size())
        model.line += model.previous.substr(model.line.size());
      break;
    default:
      break;
  }
}

editor::Line LineOf(std::string_view text) {
  editor::Line line;
  line.length = std::min(text.size(), kLimit);
  std::copy_n(text.data(), line.length, line.text.data());
  return line;
}

void CheckSteps(const std::uint8_t* data, std::size_t size) {
  // The previous line as the editor itself could have left it.
  std::string previous;
  std::size_t at = 1;
  for (std::size_t n = size > 0 ? data[0] % (kLimit + 1) : 0; n > 0 && at < size; --n, ++at) {
    if (!IsControl(data[at])) previous += static_cast<char>(data[at]);
  }
  Model model{"", previous, false, false};
  editor::EditorState state;
  state.previous = LineOf(previous);
  for (; at + 1 < size; at += 2) {
    editor::Keystroke key{data[at + 1], (data[at] & 1) != 0, (data[at] & 2) != 0};
    std::string before(editor::TextOf(state.line));
    editor::EditStep step = editor::ApplyKey(state, key);
    ApplyRule(model, key);
    std::string_view after = editor::TextOf(step.state.line);
    if (after != model.line || step.state.finished != model.finished) std::abort();
    if (editor::TextOf(step.state.previous) != previous) std::abort();
    // The change drawn: what stays of the old line, then what is new.
    if (step.erased > before.size()) std::abort();
    std::size_t kept = before.size() - step.erased;
    if (after.size() != kept + step.appended || after.substr(0, kept) != before.substr(0, kept)) {
      std::abort();
    }
    state = step.state;
  }
}

void CheckConsoleLines(const std::uint8_t* data, std::size_t size) {
  // Ctrl-C ends the program, as it should; every other byte stays.
  std::string typed(reinterpret_cast<const char*>(data), size);
  std::replace(typed.begin(), typed.end(), '\x03', 'c');
  fuzz::FeedInput(typed);
  // Lines until the input runs out, which ends the last one.
  for (std::size_t lines = 0; lines <= size; ++lines) {
    runtime::ShortText line;
    int failure = console::TakeLine(line);
    std::string_view text = runtime::TextOf(line);
    if (text.size() > kLimit) std::abort();
    for (char c : text) {
      if (IsControl(static_cast<std::uint8_t>(c))) std::abort();
    }
    if (failure != 0) break;
  }
  if (!fuzz::HasOnlyOwnControls(fuzz::TakeOutput())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool started = (fuzz::StartConsoleOnFiles(), true);
  (void)started;
  CheckSteps(data, size);
  CheckConsoleLines(data, size);
  return 0;
}
