// The console seen through a terminal: console_driver draws, reads keys and
// lines, and stops in the ways a program can, in a pseudo-terminal read
// through libvterm, and through pipes.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console/cp866.h"
#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/matching.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

using e2e::TerminalSession;

const std::string kEnter = "\r";

std::string DriverPath() { return e2e::ProgramPath("console_driver"); }

e2e::SessionOptions Driver(const std::string& scenario) {
  return e2e::ProgramSession("console_driver", {}, {}, {scenario});
}

// The driver started by a shell that prepares its process first.
e2e::SessionOptions DriverAfter(const std::string& shellSteps, const std::string& scenario) {
  e2e::SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", shellSteps + "; exec \"$0\" \"$1\"", DriverPath(), scenario};
  return options;
}

// The output without its control sequences.
std::string Plain(const std::string& output) { return support::WithoutControlSequences(output); }

// Waits until the terminal's line settings are raw or cooked.
testing::AssertionResult WaitForModes(TerminalSession& session, bool cooked) {
  return session.WaitUntil([&] { return e2e::IsCooked(session.Modes()) == cooked; },
                           cooked ? "cooked modes" : "raw modes");
}

// After the program is gone: cooked mode, the cursor shown, and attributes
// reset after the last colour it set.
void ExpectTerminalRestored(const TerminalSession& session) {
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
  EXPECT_TRUE(session.CursorVisible());
  const std::string& output = session.Output();
  std::size_t lastColour = output.rfind("\x1b[0;");
  std::size_t lastReset = output.rfind("\x1b[0m");
  ASSERT_NE(lastReset, std::string::npos) << testing::PrintToString(output);
  EXPECT_TRUE(lastColour == std::string::npos || lastReset > lastColour)
      << testing::PrintToString(output);
  EXPECT_EQ(output.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(output.find("\x1b[?47"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The screen

TEST(ConsoleScreen, WritingPastTheLastColumnGoesOnAtOnceWithoutDeferredWrap) {
  TerminalSession session(Driver("wrap"));
  ASSERT_TRUE(session.WaitForRow(6, "de"));
  EXPECT_EQ(session.Row(1), std::string(80, 'x'));
  EXPECT_EQ(session.Row(2), "");  // 80 characters and a line end: two rows down
  EXPECT_EQ(session.Row(3), "after");
  EXPECT_EQ(session.Row(5), std::string(77, ' ') + "abc");
  EXPECT_EQ(session.Cursor(), std::make_pair(3, 6));
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(ConsoleScreen, LeavingTheLastRowScrollsInABlankRowOfTheCurrentColours) {
  TerminalSession session(Driver("scroll"));
  ASSERT_TRUE(session.WaitForRow(25, "end"));
  EXPECT_EQ(session.Row(1), "row 4");
  EXPECT_EQ(session.Row(21), "row 24");
  EXPECT_EQ(session.Row(22), "bottom");
  EXPECT_EQ(session.Row(23), "");
  EXPECT_EQ(session.Row(24), std::string(80, '='));
  EXPECT_EQ(session.Cursor(), std::make_pair(4, 25));
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(session.CellAt(column, 23).bg, 1);  // scrolled in by a line end
    if (column > 3) {
      EXPECT_EQ(session.CellAt(column, 25).bg, 5);  // by writing past the end
    }
  }
  EXPECT_EQ(session.CellAt(1, 22).fg, 14);
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(ConsoleScreen, MovingOffTheScreenLeavesTheCursor) {
  TerminalSession session(Driver("moves"));
  ASSERT_TRUE(session.WaitForRow(25, "D"));
  EXPECT_EQ(session.CellAt(10, 5).glyph, "A");
  EXPECT_EQ(session.CellAt(11, 5).glyph, "B");
  EXPECT_EQ(session.Row(5), std::string(9, ' ') + "AB");
  EXPECT_EQ(session.CellAt(80, 24).glyph, "C");
  EXPECT_EQ(session.Row(1), "");  // the corner cells are on the screen; nothing scrolled
  EXPECT_EQ(session.Cursor(), std::make_pair(80, 25));
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(ConsoleScreen, ColoursAreThePalettesAndBackgroundKeepsItsLowThreeBits) {
  TerminalSession session(Driver("colours"));
  ASSERT_TRUE(session.WaitForRow(3, "xyz"));
  for (int color = 0; color < 16; ++color) {
    SCOPED_TRACE("colour " + std::to_string(color));
    TerminalSession::Cell text = session.CellAt(color + 1, 1);
    EXPECT_EQ(text.glyph, std::string(1, static_cast<char>('a' + color)));
    EXPECT_EQ(text.fg, color);
    EXPECT_EQ(text.bg, 0);
    TerminalSession::Cell back = session.CellAt(color + 1, 2);
    EXPECT_EQ(back.fg, 7);
    EXPECT_EQ(back.bg, color & 7);
  }
  // Each setter leaves the other colour alone.
  EXPECT_EQ(session.CellAt(1, 3).fg, 14);
  EXPECT_EQ(session.CellAt(1, 3).bg, 4);
  EXPECT_EQ(session.CellAt(2, 3).fg, 1);
  EXPECT_EQ(session.CellAt(2, 3).bg, 4);
  EXPECT_EQ(session.CellAt(3, 3).fg, 1);
  EXPECT_EQ(session.CellAt(3, 3).bg, 1);
  // The clearing filled the screen in its background.
  EXPECT_EQ(session.CellAt(80, 25).bg, 3);
  EXPECT_EQ(session.CellAt(17, 1).bg, 3);
  // Only the sixteen basic colours are asked of the terminal.
  EXPECT_EQ(session.Output().find("38;"), std::string::npos);
  EXPECT_EQ(session.Output().find("48;"), std::string::npos);
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(ConsoleScreen, FirstColoursAreTheTerminalsOwnUntilOneIsSet) {
  TerminalSession session(Driver("native"));
  ASSERT_TRUE(session.WaitForRow(1, "nativeset"));
  for (int column = 1; column <= 6; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(session.CellAt(column, 1).fg, -1);
    EXPECT_EQ(session.CellAt(column, 1).bg, -1);
  }
  // A foreground set leaves the background the terminal's.
  EXPECT_EQ(session.CellAt(7, 1).fg, 14);
  EXPECT_EQ(session.CellAt(7, 1).bg, -1);
  EXPECT_NE(session.Output().find("\x1b[0;39;49m"), std::string::npos);
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(ConsoleScreen, EveryCodeShowsItsGlyphAndNoControlByteReachesTheTerminal) {
  TerminalSession session(Driver("allcodes"));
  ASSERT_TRUE(session.WaitQuiet());
  ASSERT_EQ(session.Cursor(), std::make_pair(17, 4)) << session.Screen();
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_EQ(session.CellAt(code % 80 + 1, code / 80 + 1).glyph,
              cp866::GlyphOf(static_cast<std::uint8_t>(code)));
  }
  for (char c : session.Output()) {
    auto byte = static_cast<unsigned char>(c);
    bool allowed = byte >= 0x20 || byte == 0x1B || byte == '\r' || byte == '\n' || byte == '\b';
    ASSERT_TRUE(allowed) << "raw byte " << static_cast<int>(byte);
  }
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
}

// The screen wraps at column 80 in any window, and a resize draws the same
// rows again: a wider window shows them at its left, none is cut.
TEST(ConsoleScreen, ScreenIsEightyColumnsAtEveryWidthAndAResizeMovesNoWrap) {
  e2e::SessionOptions options = Driver("width");
  options.columns = 100;
  options.rows = 30;
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(3, "x"));
  EXPECT_EQ(session.Row(1), std::string(80, 'w'));
  EXPECT_EQ(session.Row(2), "wwwww");
  for (int columns : {120, 80, 100}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::size_t before = session.Output().size();
    session.Resize(columns, 30);
    EXPECT_TRUE(session.WaitUntil(
        [&] {
          return session.Output().size() > before && session.Row(1) == std::string(80, 'w') &&
                 session.Row(2) == "wwwww" && session.Cursor() == std::make_pair(2, 3);
        },
        "the same rows drawn again"));
  }
  session.Type("k");
  ASSERT_TRUE(session.WaitForRow(3, "y"));
  EXPECT_EQ(session.Row(1), std::string(80, 'v'));
  EXPECT_EQ(session.Row(2), "vvvvv");
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);

  // Without a terminal there is no window: 80 columns.
  e2e::PipeResult piped = e2e::RunWithPipes(Driver("width"), "kk");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(Plain(piped.output).substr(0, 90), std::string(80, 'w') + "\r\n" + "wwwww\r\nx");
}

TEST(ConsoleScreen, ScreenfulDrawnBeforeAKeyWaitAndDrawnAgainAfterAResizeIsOneWriteEach) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  support::TempDir directory;
  std::string log = directory / "strace.log";
  e2e::SessionOptions options;
  options.program = "/usr/bin/strace";
  options.args = {"-f", "-s", "0", "-e", "trace=write,ioctl", "-o", log, DriverPath(), "screenful"};
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(25, "drawn"));
  ASSERT_TRUE(session.WaitQuiet());
  const std::size_t drawn = session.Output().size();
  session.Resize(90, 30);
  // The cursor goes back after "drawn" last.
  ASSERT_TRUE(session.WaitUntil(
      [&] {
        return session.Output().size() > drawn && session.Row(25) == "drawn" &&
               session.Cursor() == std::make_pair(6, 25);
      },
      "drawn again"));
  ASSERT_TRUE(session.WaitQuiet());
  const std::size_t redrawn = session.Output().size();
  session.Type("k");
  ASSERT_EQ(session.WaitExit(), 0);

  std::ifstream in(log);
  std::vector<long> writes;
  std::vector<std::string> modeChanges;
  for (std::string line; std::getline(in, line);) {
    // "write(1, ...) = N" and "ioctl(0, [NAME or ]TCSETS...".
    std::size_t result = line.rfind(" = ");
    if (line.find("write(1, ") != std::string::npos && result != std::string::npos &&
        line.find_first_not_of("0123456789", result + 3) == std::string::npos) {
      writes.push_back(std::stol(line.substr(result + 3)));
    }
    std::size_t mode = line.find("TCSETS");
    if (line.find("ioctl(0, ") != std::string::npos && mode != std::string::npos) {
      modeChanges.push_back(line.substr(mode, line.find_first_of(",) ", mode) - mode));
    }
  }
  // The whole screen up to its last text in one call, again in one call
  // after the resize; then only the restoring.
  const std::string& output = session.Output();
  ASSERT_EQ(writes.size(), 3u) << e2e::ReadFileBytes(log);
  EXPECT_EQ(writes[0], static_cast<long>(output.find("drawn") + 5));
  EXPECT_GT(writes[0], 4096);
  EXPECT_EQ(writes[1], static_cast<long>(redrawn - drawn));
  EXPECT_GT(writes[1], 90 * 30);
  // Raw mode in and out, each after the output already sent has drained.
  EXPECT_EQ(modeChanges, (std::vector<std::string>{"TCSETSW", "TCSETSW"}));
}

// ---------------------------------------------------------------------------
// Keys

TEST(ConsoleKeys, SequencesFromTerminalsBecomeKeyCodes) {
  struct Case {
    std::string typed;
    std::string codes;
  };
  const Case cases[] = {
      {"\x1b[A", "0 72"},
      {"\x1bOB", "0 80"},
      {"\x1b[1;5D", "0 75"},
      {"\x1b[C", "0 77"},
      {"\x1b[1~", "0 71"},
      {"\x1b[7~", "0 71"},
      {"\x1bOH", "0 71"},
      {"\x1b[4~", "0 79"},
      {"\x1b[8~", "0 79"},
      {"\x1b[F", "0 79"},
      {"\x1b[5~", "0 73"},
      {"\x1b[6~", "0 81"},
      {"\x1b[2~", "0 82"},
      {"\x1b[3~", "0 83"},
      {"\x1bOP", "0 59"},
      {"\x1b[[A", "0 59"},
      {"\x1b[21~", "0 68"},
      {"\x1b[23~", "0 133"},
      {"\x1b[24~", "0 134"},
      {"\x1b[1;3P", "0 104"},
      {"\x1bx", "27 120"},
      {"a", "97"},
      {"Я", "159"},
      {"ё", "241"},
      {"\x1b[99~", ""},
      {"€", ""},
      {"\x1b[A\x1b[B", "0 72 0 80"},
      {std::string(1, '\0') + "H", "0 3 72"},
  };
  TerminalSession session(Driver("keys"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  int line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    session.Type(c.typed + kEnter);
    std::string row =
        std::to_string(++line) + ": " + c.codes + (c.codes.empty() ? "" : " ") + "13 ";
    EXPECT_TRUE(session.WaitForText("\n" + row));
  }
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleKeys, LoneEscIsTheEscKeyOnceThePausePasses) {
  TerminalSession session(Driver("keys"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  session.Type("\x1b");
  ASSERT_TRUE(session.WaitForRow(2, "1: 27"));
  // What comes after the pause is no longer part of a sequence.
  session.Type("[A" + kEnter);
  EXPECT_TRUE(session.WaitForRow(2, "1: 27 91 65 13"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleKeys, CtrlCAtAKeyOrALineEndsWithStatus255AndNoReport) {
  struct Case {
    std::string scenario, typed, row;
  };
  for (const Case& c : {Case{"keys", "a\x03", "1: 97 ^C"}, Case{"lines", "ab\x03", "> ab^C"}}) {
    SCOPED_TRACE(c.scenario);
    TerminalSession session(Driver(c.scenario));
    ASSERT_TRUE(session.WaitQuiet());
    session.Type(c.typed);
    EXPECT_EQ(session.WaitExit(), 255);
    int row = c.scenario == "keys" ? 2 : 1;
    EXPECT_EQ(session.Row(row), c.row) << session.Screen();
    EXPECT_EQ(session.Cursor(), std::make_pair(1, row + 1));
    EXPECT_EQ(session.Output().find("Runtime error"), std::string::npos);
    ExpectTerminalRestored(session);
  }
}

// ---------------------------------------------------------------------------
// Line input

TEST(ConsoleLines, EditingKeysChangeTheLineAndItsEcho) {
  struct Case {
    std::string name, typed, line;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"Backspace 127",
       "abc\x7f\x7f"
       "d",
       "ad"},
      {"Backspace 8", "abc\bd", "abd"},
      {"Ctrl-S",
       "abc\x13"
       "d",
       "abd"},
      {"Ctrl-A",
       "abc\x01"
       "d",
       "d"},
      {"erasing nothing", "\x7f\x01x", "x"},
      {"other controls and Ctrl-Z",
       "a\x02\x05\x07\t\n\x0b\x0c\x0e\x0f\x10\x11\x12\x14\x15\x16\x17\x18\x19\x1a\x1c\x1d\x1e\x1f" +
           nul + "b",
       "ab"},
      {"extended keys", "a\x1b[A\x1bOP\x1b[3~\x1b[1;5C\x1b[[B\x1b\x1b[11~b", "ab"},
      {"characters without a code",
       "a€\xF0\x9F\x98\x80\xff"
       "b",
       "ab"},
      {"Cyrillic", "Привет, Ёж №1", "Привет, Ёж №1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSession session(Driver("lines"));
    ASSERT_TRUE(session.WaitForRow(1, ">"));
    session.Type(c.typed + kEnter);
    ASSERT_TRUE(session.WaitForRow(2, "[" + c.line + "]"));
    EXPECT_EQ(session.Row(1), c.line.empty() ? ">" : "> " + c.line);
    session.Type("\x03");
    EXPECT_EQ(session.WaitExit(), 255);
  }
}

TEST(ConsoleLines, EscErasesTheLineAndTypedTextIsEchoedInTheCurrentColours) {
  TerminalSession session(Driver("lines"));
  ASSERT_TRUE(session.WaitForRow(1, ">"));
  session.Type("abc");
  ASSERT_TRUE(session.WaitForRow(1, "> abc"));
  EXPECT_EQ(session.CellAt(3, 1).fg, 14);
  EXPECT_EQ(session.CellAt(3, 1).bg, 1);
  session.Type("\x1b");
  ASSERT_TRUE(session.WaitForRow(1, ">"));
  EXPECT_EQ(session.Cursor(), std::make_pair(3, 1));
  session.Type("d" + kEnter);
  EXPECT_TRUE(session.WaitForRow(2, "[d]"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

// What may follow an Esc: the line it erased, and the codes GetKey gives.
// rxvt sends Alt with a key as Esc and the key, and Alt counts only with a
// function key (Alt-F1 runs an item); before anything else, a paste or an
// arrow too, the Esc is the Esc key, so it erases what the user meant to.
struct AfterEsc {
  std::string name, after, line, codes;
  bool alsoApart;  // the same when the rest comes 0.1 s after the Esc
};
const AfterEsc kAfterEsc[] = {
    {"Down", "\x1b[B", "", "27 0 80", true},
    {"Up SS3", "\x1bOA", "", "27 0 72", true},
    {"Ctrl-Right", "\x1b[1;5C", "", "27 0 77", true},
    {"Alt-F1 rxvt", "\x1b[11~", "Война", "0 104", false},
    {"Alt-F1 SS3", "\x1bOP", "Война", "0 104", false},
    {"paste", e2e::Pasted("Мир"), "Мир", "27", true},
    {"Esc", "\x1b", "", "27 27", true},
    {"Cyrillic letter", "Анна Каренина", "Анна Каренина",
     "27 128 173 173 160 32 138 160 224 165 173 168 173 160", true},
    {"Latin letter", "Anna", "Anna", "27 65 110 110 97", true},
    {"digit", "89161234567", "89161234567", "27 56 57 49 54 49 50 51 52 53 54 55", true},
    {"nothing but Enter", "", "", "27", true},
};

// The Esc, then after it in the same write or 0.1 s later; within the
// Esc's pause, so the rest still may make one key with it.
void TypeEscThen(TerminalSession& session, const AfterEsc& c, bool apart) {
  session.Type("\x1b");
  if (apart) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  session.Type(c.after + kEnter);
}

TEST(ConsoleLines, EscErasesTheLineWhateverFollowsItButAFunctionKey) {
  for (const AfterEsc& c : kAfterEsc) {
    for (bool apart : {false, true}) {
      if (apart && !c.alsoApart) continue;
      SCOPED_TRACE(c.name + (apart ? " 0.1 s apart" : " in one write"));
      TerminalSession session(Driver("lines"));
      ASSERT_TRUE(session.WaitForRow(1, ">"));
      session.Type("Война");
      ASSERT_TRUE(session.WaitForRow(1, "> Война"));
      TypeEscThen(session, c, apart);
      ASSERT_TRUE(session.WaitForRow(2, "[" + c.line + "]"));
      EXPECT_EQ(session.Row(1), c.line.empty() ? ">" : "> " + c.line);
      // What is typed next starts a line of its own.
      session.Type("d" + kEnter);
      ASSERT_TRUE(session.WaitForRow(4, "[d]"));
      session.Type("\x03");
      EXPECT_EQ(session.WaitExit(), 255);
    }
  }
}

TEST(ConsoleKeys, EscIsTheEscKeyWhateverFollowsItButAFunctionKey) {
  TerminalSession session(Driver("keys"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  int line = 0;
  for (const AfterEsc& c : kAfterEsc) {
    for (bool apart : {false, true}) {
      if (apart && !c.alsoApart) continue;
      SCOPED_TRACE(c.name + (apart ? " 0.1 s apart" : " in one write"));
      TypeEscThen(session, c, apart);
      std::string row = std::to_string(++line) + ": " + c.codes + " 13 ";
      ASSERT_TRUE(session.WaitForText("\n" + row));
    }
  }
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

// A line that wrapped at column 80 is erased where it stands after the
// window widened: the wrap stays at column 80.
TEST(ConsoleLines, ErasingAcrossTheWrapAfterTheWindowWidensErasesWhereTheTextIs) {
  TerminalSession session(Driver("lines"));
  ASSERT_TRUE(session.WaitForRow(1, ">"));
  session.Type(std::string(80, 'a'));
  ASSERT_TRUE(session.WaitForRow(2, "aa"));
  const std::size_t before = session.Output().size();
  session.Resize(100, 25);
  ASSERT_TRUE(session.WaitUntil(
      [&] { return session.Output().size() > before && session.Cursor() == std::make_pair(3, 2); },
      "drawn again"));
  session.Type("\x7f\x7f\x7f");
  ASSERT_TRUE(session.WaitForRow(2, ""));
  EXPECT_EQ(session.Row(1), "> " + std::string(77, 'a'));
  EXPECT_EQ(session.Cursor(), std::make_pair(80, 1));
  session.Type("Z" + kEnter);  // the last column: the line goes on below, and Enter ends it there
  EXPECT_TRUE(session.WaitForRow(3, "[" + std::string(77, 'a') + "Z]"));
  EXPECT_EQ(session.Row(1), "> " + std::string(77, 'a') + "Z");
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleLines, CtrlDAndCtrlFBringBackThePreviousLine) {
  struct Step {
    std::string typed, line;
  };
  const Step steps[] = {
      {"hello", "hello"},
      {"\x04\x04X\x06", "heXlo"},      // one character twice, a new one, the rest
      {"abcdefg\x04\x06", "abcdefg"},  // nothing left past the previous line's end
      {"\x06\x7f\x7f\x04", "abcdef"},
  };
  TerminalSession session(Driver("lines"));
  int row = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.typed));
    ASSERT_TRUE(session.WaitForRow(row, ">"));
    session.Type(step.typed + kEnter);
    ASSERT_TRUE(session.WaitForRow(row + 1, "[" + step.line + "]"));
    EXPECT_EQ(session.Row(row), "> " + step.line);
    row += 2;
  }
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleLines, AtMost126CharactersAreTakenAndErasingCrossesAWrappedRow) {
  std::string typed;
  for (int i = 0; i < 130; ++i) typed += static_cast<char>('0' + i % 10);
  const std::string taken = typed.substr(0, 126);
  {
    TerminalSession session(Driver("lines"));
    ASSERT_TRUE(session.WaitForRow(1, ">"));
    session.Type(typed);
    ASSERT_TRUE(session.WaitForRow(2, taken.substr(78)));
    EXPECT_EQ(session.Row(1), "> " + taken.substr(0, 78));
    EXPECT_EQ(session.Cursor(), std::make_pair(49, 2));
    session.Type(kEnter);
    ASSERT_TRUE(session.WaitForRow(4, taken.substr(79) + "]"));
    EXPECT_EQ(session.Row(3), "[" + taken.substr(0, 79));
    session.Type("\x03");
    EXPECT_EQ(session.WaitExit(), 255);
  }
  {
    TerminalSession session(Driver("lines"));
    ASSERT_TRUE(session.WaitForRow(1, ">"));
    session.Type(typed.substr(0, 85));
    ASSERT_TRUE(session.WaitForRow(2, typed.substr(78, 7)));
    session.Type(std::string(10, '\x7f'));
    ASSERT_TRUE(session.WaitForRow(1, "> " + typed.substr(0, 75)));
    EXPECT_EQ(session.Row(2), "");
    EXPECT_EQ(session.Cursor(), std::make_pair(78, 1));
    session.Type("Z" + kEnter);
    EXPECT_TRUE(session.WaitForRow(2, "[" + typed.substr(0, 75) + "Z]"));
    session.Type("\x03");
    EXPECT_EQ(session.WaitExit(), 255);
  }
}

TEST(ConsoleLines, CyrillicTypedInUtf8IsReadAsCodePage866) {
  TerminalSession session(Driver("linecodes"));
  ASSERT_TRUE(session.WaitForRow(1, ">"));
  session.Type("АЯапряЁё№ z" + kEnter);
  EXPECT_TRUE(session.WaitForRow(2, "128 159 160 175 224 239 240 241 252 32 122 #"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleLines, PasteIsTypedTextWithLineEndsAsBlanksAndNeverEndsTheLine) {
  struct Case {
    std::string name, pasted, line;
  };
  std::string longText;
  for (int i = 0; i < 130; ++i) longText += static_cast<char>('0' + i % 10);
  const Case cases[] = {
      {"line ends between lines are blanks, controls dropped", "ab\r\ncd\x7f\x01\tef\x1b\ngh",
       "ab cdef gh"},
      {"line ends closing the paste dropped", "ab\r\n", "ab"},
      {"Cyrillic and a key sequence", "Я\x1b[Aя", "Яя"},
      {"at most 126 characters", longText, longText.substr(0, 126)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSession session(Driver("lines"));
    ASSERT_TRUE(session.WaitForRow(1, ">"));
    session.Type(std::string("x").append(e2e::Pasted(c.pasted)));
    ASSERT_TRUE(session.WaitQuiet());
    EXPECT_EQ(session.Screen().find('['), std::string::npos) << "the paste ended the line";
    session.Type("y" + kEnter);
    // The line shown in brackets below its echo, 80 characters a row.
    std::string line = ("x" + c.line + "y").substr(0, 126);
    std::string shown = "[" + line + "]";
    int echoRows = (2 + static_cast<int>(line.size()) + 79) / 80;  // after "> "
    int row = echoRows + 1;
    ASSERT_TRUE(session.WaitForRow(row, shown.substr(0, 80)));
    EXPECT_EQ(session.Row(row + 1), shown.size() > 80 ? shown.substr(80) : ">");
    session.Type("\x03");
    EXPECT_EQ(session.WaitExit(), 255);
  }
}

// Over a slow link the bytes of one key may come far apart.
TEST(ConsoleKeys, CharacterSplitByALongGapIsKeptAndASplitSequenceIsOneKey) {
  TerminalSession session(Driver("keys"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  // Far longer apart than the Esc pause.
  session.Type("\xD0");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  session.Type("\xAF" + kEnter);
  EXPECT_TRUE(session.WaitForRow(2, "1: 159 13"));
  // A lead byte is dropped only when a byte comes that cannot go on with it.
  session.Type(
      "\xD0"
      "a" +
      kEnter);
  EXPECT_TRUE(session.WaitForRow(3, "2: 97 13"));
  // Within the pause: the sequence is one key.
  session.Type("\x1b[");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  session.Type("A" + kEnter);
  EXPECT_TRUE(session.WaitForRow(4, "3: 0 72 13"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleKeys, CharacterWithoutACodeRingsTheBellAndIsNotStored) {
  struct Case {
    std::string scenario, typed, shown;
    int bells;
  };
  // Ukrainian i, e acute, an emoji, a combining acute, the euro sign.
  const Case cases[] = {
      {"linecodes",
       "aі\xCC\x81"
       "b" +
           kEnter,
       "97 98 #", 2},
      {"linecodes", "é😀€" + kEnter, "#", 3},
      {"keys",
       "é"
       "a" +
           kEnter,
       "1: 97 13", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + " " + c.typed);
    TerminalSession session(Driver(c.scenario));
    ASSERT_TRUE(session.WaitQuiet());
    session.Type(c.typed);
    ASSERT_TRUE(session.WaitForText(c.shown));
    const std::string& output = session.Output();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\a'), c.bells);
    session.Type("\x03");
    EXPECT_EQ(session.WaitExit(), 255);
  }
}

// ---------------------------------------------------------------------------
// The terminal on the ways out

TEST(ConsoleTerminal, NormalEndRestoresTheTerminalAndKeepsTheScreen) {
  TerminalSession session(DriverAfter("printf 'before\\r\\n'", "plain"));
  ASSERT_TRUE(session.WaitForRow(2, "plain"));
  EXPECT_EQ(session.Row(1), "before");
  EXPECT_FALSE(e2e::IsCooked(session.Modes()));
  session.Type("k");
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(session.Row(1), "before");
  EXPECT_EQ(session.Row(2), "plain");
  EXPECT_EQ(session.Output().find("\x1b[2J"), std::string::npos);
  ExpectTerminalRestored(session);
}

TEST(ConsoleTerminal, SignalsRestoreTheTerminalBeforeTheProcessEnds) {
  struct Case {
    int signal;
    int status;
  };
  const Case cases[] = {
      {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP},   {SIGQUIT, 128 + SIGQUIT},
      {SIGSEGV, 128 + SIGSEGV}, {SIGABRT, 128 + SIGABRT}, {SIGINT, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    TerminalSession session(DriverAfter("ulimit -c 0", "keys"));
    ASSERT_TRUE(session.WaitForRow(2, "1:"));
    ASSERT_TRUE(WaitForModes(session, false));
    // Signalled while waiting for a key. A break that comes between the
    // console's check for one and its wait is seen only at the next key.
    ASSERT_TRUE(support::WaitUntilWaitingForInput(session.Pid()));
    session.Signal(c.signal);
    EXPECT_EQ(session.WaitExit(), c.status);
    EXPECT_EQ(session.Row(1), "keys");
    EXPECT_EQ(session.Row(2), c.signal == SIGINT ? "1: ^C" : "1:");
    ExpectTerminalRestored(session);
  }
}

TEST(ConsoleTerminal, StoppedJobLeavesTheTerminalRestoredAndFgReentersRawMode) {
  // A shell with job control runs the program as its foreground job, reads
  // a line of its own while the job is stopped, then brings it back.
  e2e::SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "set -m; \"$0\" keys; echo stopped; read line; fg", DriverPath()};
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  ASSERT_TRUE(WaitForModes(session, false));
  pid_t program = support::ChildOf(session.Pid());
  ASSERT_GT(program, 0);
  ::kill(program, SIGTSTP);
  ASSERT_TRUE(session.WaitForText("stopped"));
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
  EXPECT_TRUE(session.CursorVisible());
  session.Type(kEnter);
  ASSERT_TRUE(WaitForModes(session, false));
  session.Type("a" + kEnter);
  EXPECT_TRUE(session.WaitForText("97 13"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
}

TEST(ConsoleTerminal, StopThatIsDiscardedLeavesKeysReadAsKeys) {
  // Started as the terminal's session leader, as a terminal emulator starts
  // it, the program's group is orphaned and a stop signal does nothing.
  TerminalSession session(Driver("keys"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  ASSERT_TRUE(support::WaitUntilWaitingForInput(session.Pid()));
  long switches = support::VoluntarySwitches(session.Pid());
  session.Signal(SIGTSTP);
  // The key comes once the handler has run and the program waits again: in
  // the moment of cooked mode the terminal would echo it itself.
  ASSERT_TRUE(support::WaitUntilWaitingForInput(session.Pid(), switches));
  session.Type("a" + kEnter);
  ASSERT_TRUE(session.WaitForText("1: 97 "));
  EXPECT_FALSE(e2e::IsCooked(session.Modes()));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

// On a terminal that is not its controlling one (setsid, su -c) there is
// no job control: the program still takes raw mode, so keys are echoed
// once, by the program, and it gives the modes back at the end.
TEST(ConsoleTerminal, TerminalThatIsNotTheControllingOneStillGoesRaw) {
  if (::access("/usr/bin/setsid", X_OK) != 0) GTEST_SKIP() << "setsid is not installed";
  e2e::SessionOptions options;
  options.program = "/usr/bin/setsid";
  options.args = {"-w", DriverPath(), "lines"};
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(1, ">"));
  ASSERT_TRUE(WaitForModes(session, false));
  session.Type("ab");
  ASSERT_TRUE(session.WaitForRow(1, "> ab"));
  session.Type(kEnter);
  ASSERT_TRUE(session.WaitForRow(2, "[ab]"));
  EXPECT_EQ(session.Row(1), "> ab");
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
  ExpectTerminalRestored(session);
}

TEST(ConsoleTerminal, ConsoleStartedOnGivenDescriptorsUsesThemAlone) {
  TerminalSession session(Driver("descriptors"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  EXPECT_TRUE(session.WaitUntil([&] { return !e2e::IsCooked(session.Modes()); }, "raw mode"));
  session.Type("a\x1b[A" + kEnter);
  EXPECT_TRUE(session.WaitForRow(2, "1: 97 0 72 13"));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
  ExpectTerminalRestored(session);
}

TEST(ConsoleTerminal, SignalIgnoredByTheParentStaysIgnored) {
  TerminalSession session(DriverAfter("trap '' TERM", "keys"));
  ASSERT_TRUE(session.WaitForRow(2, "1:"));
  session.Signal(SIGTERM);
  session.Type("a" + kEnter);
  ASSERT_TRUE(session.WaitForRow(2, "1: 97 13"));
  EXPECT_TRUE(session.Running());
  EXPECT_FALSE(e2e::IsCooked(session.Modes()));
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

TEST(ConsoleTerminal, FatalStopReportComesAfterTheRestoredTerminal) {
  support::TempDir directory;
  e2e::SessionOptions options = Driver("fatal");
  options.workdir = directory.Path();
  TerminalSession session(options);
  EXPECT_EQ(session.WaitExit(), 100);
  EXPECT_EQ(session.Row(1), "before");
  EXPECT_TRUE(support::IsRuntimeErrorReport(session.Row(2), 100)) << session.Screen();
  EXPECT_EQ(session.Cursor(), std::make_pair(1, 3));
  ExpectTerminalRestored(session);
  const std::string& output = session.Output();
  EXPECT_GT(output.find("Runtime error"), output.rfind("\x1b[0m"));
}

TEST(ConsoleTerminal, OutputPendingWhenMainReturnsStillShows) {
  TerminalSession session(Driver("return"));
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(session.Row(1), "returned") << testing::PrintToString(session.Output());
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
}

// ---------------------------------------------------------------------------
// Without a terminal

TEST(ConsolePipes, InputBytesAreKeysAndEndOfInputIsTheFatalStop) {
  struct Case {
    std::string name, scenario, input, shown;
    int status;
  };
  const Case cases[] = {
      {"line feed and CR LF are one Enter each", "keys", "ab\r\nc\nd",
       "keys\r\n1: 97 98 13 \r\n2: 99 13 \r\n3: 100 ", 100},
      {"nothing at all", "keys", "", "keys\r\n1: ", 100},
      {"lines", "lines",
       "ab\x7f"
       "c\r\nx\n",
       "[ac]\r\n> x\r\n[x]\r\n> ", 100},
      {"Ctrl-C", "keys",
       "a\x03"
       "b",
       "1: 97 ^C\r\n", 255},
      {"Esc before a line feed is Esc, then Enter", "keys", "\x1b\nx", "1: 27 13 \r\n2: 120 ", 100},
      {"lone Esc at the end of input", "keys", "a\x1b", "1: 97 27 ", 100},
      {"character cut short by the end of input", "keys", "a\xD0", "1: 97 ", 100},
      {"sequences and UTF-8", "keys", "\x1b[A\x1bOP\x1bxЯ", "1: 0 72 0 59 27 120 159 ", 100},
      {"keys among a long line", "lines",
       std::string(62, 'a') + "\x1b[A" + std::string(60, 'b') + "Я\n",
       "[" + std::string(62, 'a') + std::string(17, 'b') + "\r\n" + std::string(43, 'b') +
           "Я]\r\n> ",
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::PipeResult piped = e2e::RunWithPipes(Driver(c.scenario), c.input);
    EXPECT_EQ(piped.status, c.status);  // -1 would be a program still reading
    std::string shown = Plain(piped.output);
    std::size_t at = shown.find(c.shown);
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(shown);
    // Then only the report with its CR LF, or nothing after Ctrl-C.
    std::string rest = shown.substr(at + c.shown.size());
    EXPECT_TRUE(c.status == 100 ? support::IsRuntimeErrorReport(rest, 100, "\r\n") : rest.empty())
        << testing::PrintToString(shown);
  }
}

TEST(ConsolePipes, OutputThatCannotBeWrittenIsTheFatalStop) {
  for (const char* scenario : {"closedpipe-key", "closedpipe-end"}) {
    SCOPED_TRACE(scenario);
    e2e::PipeResult piped = e2e::RunWithPipes(Driver(scenario), "k");
    EXPECT_EQ(piped.status, EPIPE);
  }
}

}  // namespace
