// The line editor: what each key does to the line and what it asks to draw.

#include "console/editor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Line editor

struct EditCase {
  std::string name;
  editor::Keystroke key;
  std::string text;  // the line after the key
  // How many characters the key takes off the end of the drawn line and how many it adds there;
  // both are 0 when the key changes nothing.
  std::size_t erased, appended;
};

// The second field of a keystroke marks an extended key, the third a pasted one; the same code can
// act differently by these flags, as 13 and 127 do below.
editor::Keystroke Typed(std::uint8_t code) { return {code, false, false}; }
editor::Keystroke Pasted(std::uint8_t code) { return {code, false, true}; }

TEST(LineEditor, EachKeyChangesTheTextAtItsEndAndSaysWhatToDraw) {
  editor::EditorState state;
  // Fills the previous line directly, without typing and entering it, so that Ctrl-D and Ctrl-F
  // have something to recall.
  for (char c : std::string("hello")) state.previous.text[state.previous.length++] = c;
  // The rows form one session: each starts from the text the row above left, so inserting or
  // moving one changes what the later rows must expect. Recall goes by position: with "a" in the
  // line, Ctrl-D takes "e", the second character of "hello", and Ctrl-F then adds the remaining
  // "llo", 3 characters.
  const EditCase steps[] = {
      {"letter", Typed('a'), "a", 0, 1},
      {"Cyrillic letter", Typed(0xAF), "a\xAF", 0, 1},
      {"Backspace 8", Typed(8), "a", 1, 0},
      {"Ctrl-D recalls one", Typed(4), "ae", 0, 1},
      {"Ctrl-F recalls the rest", Typed(6), "aello", 0, 3},
      {"Ctrl-F at the previous line's end", Typed(6), "aello", 0, 0},
      {"Backspace 127", Typed(127), "aell", 1, 0},
      {"Ctrl-S", Typed(19), "ael", 1, 0},
      {"other control", Typed(2), "ael", 0, 0},
      {"Ctrl-Z", Typed(26), "ael", 0, 0},
      {"extended key", {72, true, false}, "ael", 0, 0},
      {"Esc erases all", Typed(27), "", 3, 0},
      {"erasing nothing", Typed(8), "", 0, 0},
      {"pasted letter", Pasted('p'), "p", 0, 1},
      {"pasted Enter", Pasted(13), "p", 0, 0},
      {"pasted Backspace", Pasted(127), "p", 0, 0},
      {"pasted Esc", Pasted(27), "p", 0, 0},
      {"Ctrl-A erases all", Typed(1), "", 1, 0},
  };
  for (const EditCase& step : steps) {
    SCOPED_TRACE(step.name);
    editor::EditStep result = editor::ApplyKey(state, step.key);
    state = result.state;
    EXPECT_EQ(editor::TextOf(state.line), step.text);
    EXPECT_EQ(result.erased, step.erased);
    EXPECT_EQ(result.appended, step.appended);
    // Holds for the pasted Enter too; only the typed one below finishes the line.
    EXPECT_FALSE(state.finished);
  }
  // Ctrl-A has just emptied the line, so this also shows that an empty line can be entered.
  editor::EditStep enter = editor::ApplyKey(state, Typed(13));
  EXPECT_TRUE(enter.state.finished);
  // A finished line takes no more keys.
  EXPECT_EQ(editor::ApplyKey(enter.state, Typed('z')).state.line.length, 0u);
}

// Pasted lines keep their words apart; a paste never submits, and line ends
// that close it add nothing.
TEST(LineEditor, PastedLineEndsAreOneBlankBetweenLinesAndNothingAtTheEnd) {
  struct Case {
    std::string name;
    std::string pasted;  // the paste, then `typed` after its end
    std::string typed;
    std::string text;
  };
  // Cyrillic text goes in byte by byte, as the source holds it, and must come back as the same
  // bytes.
  const Case cases[] = {
      {"LF", "им\nир", "", "им ир"},
      {"CR", "им\rир", "", "им ир"},
      {"CR LF", "им\r\nир", "", "им ир"},
      {"a run of them", "a\r\n\r\n\nb", "", "a b"},
      {"closing the paste", "Сомов Д.Д.\r\n", "", "Сомов Д.Д."},
      {"closing it, then typing", "ab\n", "c", "abc"},
      {"a tab among them", "a\n\tb", "", "a b"},
      {"only a line end", "\r\n", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor::EditorState state;
    for (char code : c.pasted) {
      state = editor::ApplyKey(state, Pasted(static_cast<std::uint8_t>(code))).state;
    }
    // Must come between the two loops: it drops a blank still waiting for text, so "ab\n" followed
    // by a typed "c" gives "abc" and not "ab c".
    state = editor::EndPaste(state);
    for (char code : c.typed) {
      state = editor::ApplyKey(state, Typed(static_cast<std::uint8_t>(code))).state;
    }
    EXPECT_EQ(editor::TextOf(state.line), c.text);
    EXPECT_FALSE(state.finished);
  }
  // The blank is drawn with the text after it, in one step.
  editor::EditorState state;
  state = editor::ApplyKey(state, Pasted('a')).state;
  state = editor::ApplyKey(state, Pasted('\n')).state;
  editor::EditStep next = editor::ApplyKey(state, Pasted('b'));
  // The waiting blank and the "b".
  EXPECT_EQ(next.appended, 2u);
}

TEST(LineEditor, TakesAtMost126CharactersTypedPastedOrRecalled) {
  editor::EditorState state;
  // Four keys more than fit; the remainder keeps each code a small letter.
  for (int i = 0; i < 130; ++i)
    state = editor::ApplyKey(state, Pasted(static_cast<std::uint8_t>('a' + i % 26))).state;
  EXPECT_EQ(state.line.length, editor::kLineLimit);
  EXPECT_EQ(editor::ApplyKey(state, Typed('z')).appended, 0u);

  editor::EditorState recalled;
  recalled.previous = state.line;
  recalled = editor::ApplyKey(recalled, Typed('x')).state;
  editor::EditStep rest = editor::ApplyKey(recalled, Typed(6));
  EXPECT_EQ(rest.state.line.length, editor::kLineLimit);
  // The typed "x" stands in place of the recalled "a", so recall starts at "b" and adds 125
  // characters to reach 126.
  EXPECT_EQ(rest.appended, editor::kLineLimit - 1);
  EXPECT_EQ(editor::TextOf(rest.state.line).substr(0, 3), "xbc");
}

}  // namespace
