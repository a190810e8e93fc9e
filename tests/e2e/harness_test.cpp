// Checks the harness against standard system programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

// The script goes to the shell as one argument, so escapes such as \033 in a raw string are left
// for the shell's own printf to decode. The window keeps its default 80 columns by 25 rows, on
// which the row and column numbers in these tests rest.
SessionOptions Sh(std::string script) {
  SessionOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

TEST(TerminalSessionScreen, GlyphsColoursCursorAndExitStatus) {
  // SGR 34 is ANSI blue, index 4, reported as palette 1; SGR 43 is ANSI brown, index 3, reported
  // as palette 6.
  TerminalSession s(Sh(R"(printf '\033[34;43mAB\033[0m'; printf 'x\n'; exit 3)"));
  ASSERT_EQ(s.WaitExit(), 3) << s.Screen();

  struct Expect {
    int column;
    const char* glyph;
    int fg, bg;
  };
  // Column 3 comes after the reset and so has default colours, reported as -1. Column 4 was not
  // written at all and still reads as a space.
  for (const Expect& e : {Expect{1, "A", 1, 6}, Expect{2, "B", 1, 6}, Expect{3, "x", -1, -1},
                          Expect{4, " ", -1, -1}}) {
    SCOPED_TRACE(e.column);
    auto c = s.CellAt(e.column, 1);
    EXPECT_EQ(c.glyph, e.glyph);
    EXPECT_EQ(c.fg, e.fg);
    EXPECT_EQ(c.bg, e.bg);
  }
  EXPECT_EQ(s.Row(1), "ABx");
  // RowRaw keeps the trailing blanks Row trims. Its size counts bytes and equals the width here
  // because every glyph in the row is ASCII.
  EXPECT_EQ(s.RowRaw(1).size(), 80u);
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 2));  // the terminal turned \n into \r\n
  EXPECT_NE(s.Output().find("\033[34;43mAB"), std::string::npos);
}

// Rows scrolled off the top go into the history; a clearing pushes the
// rows in use, as tmux does, and a clearing of a blank screen pushes none.
TEST(TerminalSessionScreen, HistoryHoldsScrolledRowsAndRowsClearedAway) {
  // The first clearing finds a blank screen. The two newlines on row 25 scroll "one" and "two"
  // away, and the second clearing pushes rows 1 to 25, of which only the last has text. The third
  // again finds nothing, so the history ends with 2 + 24 + 1 = 27 rows.
  TerminalSession s(Sh(R"(printf '\033[2Jone\r\ntwo\033[25;1H\n\nlast\033[2J\033[H\033[2J')"));
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  std::vector<std::string> expected = {"one", "two"};
  for (int row = 1; row < 25; ++row) expected.push_back("");  // the blank rows above "last"
  expected.push_back("last");
  EXPECT_EQ(s.History(), expected);
}

// The whole screen matches only row for row, blank rows below included;
// a failure names each row that differs, as expected and as shown.
TEST(TerminalSessionScreen, ShowsScreenComparesEveryRowAndNamesTheOnesThatDiffer) {
  TerminalSession s(Sh(R"(printf 'one\r\ntwo  \r\n\r\nfour')"));
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  EXPECT_TRUE(ShowsScreen(s, {"one", "two", "", "four"}));
  // Empty strings at the end of the list mean the same as leaving those rows out, as long as the
  // list is no longer than the screen.
  EXPECT_TRUE(ShowsScreen(s, {"one", "two", "", "four", "", ""}));

  ::testing::AssertionResult wrong = ShowsScreen(s, {"one", "TWO", "", "four", "five"});
  EXPECT_FALSE(wrong);
  const std::string message = wrong.message();
  // The second line is indented by seven blanks, the width of "row 2: ", so that the two quoted
  // texts stand under each other.
  EXPECT_NE(message.find("row 2: expected \"TWO\"\n       shown    \"two\"\n"), std::string::npos)
      << message;
  EXPECT_NE(message.find("row 5: expected \"five\"\n       shown    \"\"\n"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("row 1:"), std::string::npos) << message;
  EXPECT_NE(message.find("  4|four\n"), std::string::npos) << message;
  // The list has 26 entries and "past" is the last, one row beyond the 25 of the screen. It has to
  // fail although no visible row differs.
  EXPECT_FALSE(ShowsScreen(s, {"one", "two", "", "four", "", "", "", "", "", "", "", "", "",
                               "",    "",    "", "",     "", "", "", "", "", "", "", "", "past"}));
  EXPECT_FALSE(ShowsScreen(s, {"one", "two"})) << "a row shown where none was expected";
}

// Row 1 gets one letter per foreground code and row 2 one per background code, so entry i of the
// table is checked at column i + 1 of both rows.
TEST(TerminalSessionScreen, EveryAnsiColourMapsToTextPalette) {
  // SGR code -> palette index: ANSI red/blue and brown/cyan trade places.
  const int kFg[16][2] = {{30, 0}, {31, 4},  {32, 2},  {33, 6},  {34, 1},  {35, 5},
                          {36, 3}, {37, 7},  {90, 8},  {91, 12}, {92, 10}, {93, 14},
                          {94, 9}, {95, 13}, {96, 11}, {97, 15}};
  std::string script = "printf '";
  for (const auto& f : kFg) script += "\\033[" + std::to_string(f[0]) + "mf";
  script += "\\033[0m\\n";
  // A background code is its foreground code plus 10, for the bright ones too: 31 becomes 41 and
  // 91 becomes 101.
  for (const auto& f : kFg) script += "\\033[" + std::to_string(f[0] + 10) + "mb";
  script += "\\033[0m'";
  TerminalSession s(Sh(script));
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(kFg[i][0]);
    EXPECT_EQ(s.CellAt(i + 1, 1).fg, kFg[i][1]);
    // Setting one of the two colours must leave the other at its default.
    EXPECT_EQ(s.CellAt(i + 1, 1).bg, -1);
    EXPECT_EQ(s.CellAt(i + 1, 2).bg, kFg[i][1]);
    EXPECT_EQ(s.CellAt(i + 1, 2).fg, -1);
  }
}

TEST(TerminalSessionScreen, ErasedAndScrolledCellsTakeCurrentBackground) {
  // Blue whole-screen erase, then green on the bottom row and a newline that
  // scrolls, then a red erase-to-end-of-line on row 3.
  TerminalSession s(
      Sh(R"(printf '\033[44m\033[2J\033[25;1H\033[42mG\n\033[3;5H\033[41m\033[K\033[0m')"));
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  // The colours used are SGR 44, 42 and 41, which the palette numbers 1, 2 and 4. The newline on
  // row 25 moves every row up by one, so what was painted on row 25 is looked for on row 24.
  EXPECT_EQ(s.CellAt(40, 12).bg, 1);  // erased, then scrolled up one row
  EXPECT_EQ(s.CellAt(80, 23).bg, 1);
  EXPECT_EQ(s.CellAt(1, 24).glyph, "G");
  EXPECT_EQ(s.CellAt(1, 24).bg, 2);
  EXPECT_EQ(s.CellAt(80, 24).bg, 1);  // the old bottom row kept its blue fill
  EXPECT_EQ(s.CellAt(1, 25).bg, 2);   // row scrolled in
  EXPECT_EQ(s.CellAt(80, 25).bg, 2);
  // The erase starts at the cursor in column 5, so column 4 keeps the blue and columns 5 to 80
  // turn red.
  EXPECT_EQ(s.CellAt(4, 3).bg, 1);
  EXPECT_EQ(s.CellAt(5, 3).bg, 4);
  EXPECT_EQ(s.CellAt(80, 3).bg, 4);
  EXPECT_EQ(s.CellAt(5, 3).glyph, " ");
}

TEST(TerminalSessionScreen, Utf8AndWideGlyphs) {
  TerminalSession s(Sh(R"(printf 'Ёж╔═╗\n中x')"));
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  EXPECT_EQ(s.Row(1), "Ёж╔═╗");
  EXPECT_EQ(s.CellAt(2, 1).glyph, "ж");
  EXPECT_EQ(s.CellAt(4, 1).glyph, "═");
  EXPECT_EQ(s.Row(2), "中x");
  EXPECT_EQ(s.CellAt(1, 2).glyph, "中");
  // The wide glyph fills columns 1 and 2. Its right half gives an empty string, not a space, which
  // is why Row(2) shows no gap and x stands in column 3.
  EXPECT_EQ(s.CellAt(2, 2).glyph, "");
  EXPECT_EQ(s.CellAt(3, 2).glyph, "x");
  EXPECT_THROW(s.CellAt(81, 1), std::out_of_range);
}

TEST(TerminalSessionScreen, CursorPositionAndVisibility) {
  // The read holds the program between hiding and showing the cursor, so that the hidden state can
  // be checked without a race.
  TerminalSession s(Sh(R"(printf '\033[?25l\033[5;10Hhere'; read x; printf '\033[?25h')"));
  ASSERT_TRUE(s.WaitForText("here"));
  EXPECT_FALSE(s.CursorVisible());
  // "here" fills columns 10 to 13 of row 5, which leaves the cursor in column 14.
  EXPECT_EQ(s.Cursor(), std::make_pair(14, 5));
  s.Type("\r");
  ASSERT_EQ(s.WaitExit(), 0);
  EXPECT_TRUE(s.CursorVisible());
}

TEST(TerminalSessionScreen, FailedWaitCarriesTheScreen) {
  TerminalSession s(Sh("printf 'first\\r\\nsecond'; exec sleep 10"));
  ASSERT_TRUE(s.WaitForRow(2, "second"));
  // The three kinds of wait run one after another, 50 ms each, while sleep keeps the program
  // alive; their failures must all quote the same numbered screen.
  for (const testing::AssertionResult& failed :
       {s.WaitForText("absent", 50), s.WaitForRow(1, "other", 50),
        s.WaitUntil([] { return false; }, "never", 50)}) {
    EXPECT_FALSE(failed);
    EXPECT_NE(std::string(failed.message()).find(" 1|first\n 2|second\n 3|\n"), std::string::npos)
        << failed.message();
  }
}

TEST(TerminalSessionInput, TypedLineReachesProgram) {
  TerminalSession s(Sh(R"(printf 'name? '; read line; printf 'got:%s\n' "$line"; read x)"));
  // The blank after the question mark can be matched because WaitForText searches rows with their
  // trailing blanks.
  ASSERT_TRUE(s.WaitForText("name? "));
  s.Type("Жук 1");
  s.Type("\r");
  ASSERT_TRUE(s.WaitForRow(2, "got:Жук 1"));
  EXPECT_EQ(s.Row(1), "name? Жук 1");  // echoed by the cooked terminal
  // The second read keeps the program waiting, so this wait runs into its timeout and not into the
  // end of the program.
  EXPECT_FALSE(s.WaitForRow(3, "never", 50));
  EXPECT_TRUE(s.Running());
}

TEST(TerminalSessionInput, QueriesAreAnswered) {
  // The cursor position report comes back as input: ESC [ 3 ; 7 R.
  TerminalSession s(Sh(
      R"(stty -icanon -echo min 1; printf '\033[3;7H\033[6n'; r=$(head -c 6 | tr '\033' E); printf '\033[1;1H%s' "$r")"));
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  EXPECT_EQ(s.Row(1), "E[3;7R");
}

TEST(TerminalSessionInput, ResizeReachesProgram) {
  // stty prints rows before columns, the reverse of Resize's arguments: Resize(100, 30) shows as
  // "30 100". The first read holds back the second stty until the new size is set.
  TerminalSession s(Sh(R"(stty size; read x; stty size; read x)"));
  ASSERT_TRUE(s.WaitForRow(1, "25 80"));
  s.Resize(100, 30);
  s.Type("\r");
  ASSERT_TRUE(s.WaitForText("30 100"));
  EXPECT_EQ(s.Columns(), 100);
  EXPECT_EQ(s.RowRaw(30).size(), 100u);
}

TEST(TerminalSessionModes, ShowTerminalSettingsLeftByProgram) {
  struct Case {
    const char* script;
    bool canonical;
    bool echo;
  };
  for (const Case& c : {Case{"exit 0", true, true}, Case{"stty -icanon -echo", false, false},
                        Case{"stty -icanon -echo; stty sane", true, true}}) {
    SCOPED_TRACE(c.script);
    TerminalSession s(Sh(c.script));
    ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
    // The program has ended by now; the settings are read through the test's own side of the
    // terminal, which stays open.
    termios t = s.Modes();
    EXPECT_EQ((t.c_lflag & ICANON) != 0, c.canonical);
    EXPECT_EQ((t.c_lflag & ECHO) != 0, c.echo);
  }
}

TEST(TerminalSessionLifetime, ExitBySignalAndTimeout) {
  {
    // With exec, sleep takes over the shell's process, so the signal ends the child itself and the
    // status is 128 + 15 = 143.
    TerminalSession s(Sh("printf up; exec sleep 30"));
    ASSERT_TRUE(s.WaitForText("up"));
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  }
  {
    // Output still buffered in the terminal when the program exits is kept.
    TerminalSession s(Sh("yes 0123456789 | head -n 20000; printf END; exit 4"));
    // The lines alone make 20000 * 11 = 220000 bytes. They scroll the screen many times over, so
    // END comes to stand on the bottom row.
    EXPECT_EQ(s.WaitExit(), 4);
    EXPECT_EQ(s.Row(25), "END") << s.Screen();
  }
  {
    TerminalSession s(Sh("exec sleep 30"));
    // A wait for the exit that runs out kills the program, so it no longer runs afterwards.
    EXPECT_EQ(s.WaitExit(50), -1);
    EXPECT_FALSE(s.Running());
  }
  {
    // Never quiet while output keeps coming; quiet at once when idle.
    TerminalSession busy(Sh("exec yes"));
    EXPECT_FALSE(busy.WaitQuiet(100, 400));
    TerminalSession idle(Sh("exec sleep 30"));
    EXPECT_TRUE(idle.WaitQuiet(50));
  }
}

TEST(TerminalSessionLifetime, StartFailuresThrow) {
  SessionOptions missing;
  missing.program = "/nonexistent/program";
  // The braces make a temporary. With parentheses the statement would declare a variable named
  // missing and test nothing.
  EXPECT_THROW(TerminalSession{missing}, std::runtime_error);
  SessionOptions badDir = Sh("exit 0");
  badDir.workdir = "/nonexistent/dir";
  EXPECT_THROW(TerminalSession{badDir}, std::runtime_error);
  EXPECT_THROW(RunWithPipes(missing, ""), std::runtime_error);
}

TEST(Environment, CleanWithExtrasAndWorkdir) {
  support::TempDir temp;
  const std::string& dir = temp.Path();
  // Set in the test's own environment, and removed after the run, to show that the child does not
  // inherit it.
  setenv("E2E_SHOULD_NOT_LEAK", "1", 1);
  SessionOptions o = Sh("pwd; env | sort");
  o.workdir = dir;
  o.extraEnv = {"FOO=bar", "LANG=ru_RU.UTF-8"};
  PipeResult r = RunWithPipes(o, "");
  unsetenv("E2E_SHOULD_NOT_LEAK");
  ASSERT_EQ(r.status, 0) << r.errors;
  // rfind from position 0 tests for a prefix. The line printed by pwd also puts a newline before
  // the first variable, which the searches below rely on.
  EXPECT_EQ(r.output.rfind(dir + "\n", 0), 0u) << r.output;
  for (const char* want :
       {"\nFOO=bar\n", "\nTERM=xterm-256color\n", "\nLANG=ru_RU.UTF-8\n", "\nPATH="})
    EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
  // The LANG given as an extra must replace the default, not stand beside it.
  EXPECT_EQ(r.output.find("LANG=C.UTF-8"), std::string::npos);
  EXPECT_EQ(r.output.find("E2E_SHOULD_NOT_LEAK"), std::string::npos);
}

TEST(Environment, FakeDate) {
  SessionOptions o;
  o.program = "date";
  // The format stops at the hour, so the result does not depend on whether the faked clock moves
  // on while date starts.
  o.args = {"+%Y-%m-%d %H"};
  o.fakeDate = "2026-12-21 12:00:00";
  TerminalSession s(o);
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  EXPECT_EQ(s.Row(1), "2026-12-21 12");
}

TEST(Environment, DropsToUnprivilegedIds) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can drop to another user";
  SessionOptions o = Sh("id -u; id -G");
  o.uid = 65534;
  o.gid = 65534;
  o.fakeDate = "2026-12-21 12:00:00";  // preloading must survive the drop
  TerminalSession s(o);
  ASSERT_EQ(s.WaitExit(), 0) << s.Screen();
  EXPECT_EQ(s.Row(1), "65534");
  // id -G lists all groups, so a lone 65534 shows that root's supplementary groups are gone as
  // well.
  EXPECT_EQ(s.Row(2), "65534");
}

TEST(Pipes, InputOutputAndStatus) {
  std::string big(1 << 20, 'z');  // larger than any pipe buffer
  // Without a terminal in between these bytes must come back as they are, with no newline
  // translation.
  big += "\x01\r\n";
  // The shell prints "notty:" only when its standard input is not a terminal.
  PipeResult r = RunWithPipes(Sh("test -t 0 || printf 'notty:'; cat; exit 5"), big);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.output, "notty:" + big);

  PipeResult err = RunWithPipes(Sh("printf oops >&2; kill -TERM $$"), "");
  EXPECT_EQ(err.status, 128 + SIGTERM);
  EXPECT_EQ(err.errors, "oops");
  EXPECT_EQ(err.output, "");

  // A program that ignores its input must neither block nor kill the test.
  PipeResult ignored = RunWithPipes(Sh("exec 0<&-; printf done"), big);
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.output, "done");

  EXPECT_EQ(RunWithPipes(Sh("exec sleep 30"), "", 50).status, -1);
}

TEST(Files, WriteThenReadBytes) {
  support::TempDir temp;
  // The length is given because the first byte is a NUL, at which the string would otherwise end.
  std::string bytes("\x00\xff\r\n\x1a", 5);
  WriteFileBytes(temp / "f.bin", bytes);
  EXPECT_EQ(ReadFileBytes(temp / "f.bin"), bytes);
  EXPECT_THROW(ReadFileBytes(temp / "missing"), std::runtime_error);
}

TEST(Files, TempDirIsUnderTmpdirAndGoesWithEverythingInIt) {
  support::TempDir outer;
  std::string inner;
  {
    // Copied into a string because setenv may invalidate what getenv returned. An empty value is
    // treated as unset when it is restored.
    std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", outer.Path().c_str(), 1);
    support::TempDir temp("harness");
    previous.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", previous.c_str(), 1);
    inner = temp.Path();
    EXPECT_EQ(inner.rfind(outer.Path() + "/harness-", 0), 0u) << inner;
    // Locked as a test may leave it: a read-only file in a directory without rights.
    ASSERT_EQ(mkdir((temp / "locked").c_str(), 0700), 0);
    WriteFileBytes(temp / "locked/file", "x");
    // The file is locked before its directory: once the directory has no rights, an ordinary user
    // can no longer reach the file by its path.
    ASSERT_EQ(chmod((temp / "locked/file").c_str(), 0400), 0);
    ASSERT_EQ(chmod((temp / "locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(inner));
}

}  // namespace
}  // namespace e2e
