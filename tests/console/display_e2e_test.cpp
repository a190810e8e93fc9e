// What reaches the terminal as readercard is used day by day: only the
// cells that change, no clearing after the first drawing, lines that leave
// the top of a listing in the terminal's history and nothing else there,
// and windows lower than the screen shown through a view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/waits.h"

namespace {

using e2e::TerminalSession;

const std::string kDown = "\x1b[B";
const std::string kClear = "\x1b[2J";
const std::string kNamePrompt = "     Фамилия и инициалы (Пример: Сомов Д.Д.): ";
const std::pair<int, int> kMenuCursor = {59, 9};

class DisplayTest : public ::testing::Test {
 protected:
  e2e::SessionOptions Options(int columns = 80, int rows = 25) const {
    e2e::SessionOptions options = e2e::ProgramSession("readercard", temp.Path());
    options.columns = columns;
    options.rows = rows;
    return options;
  }

  support::TempDir temp;
};

// From the second move on a Down sends the two item lines that change and
// a cursor move; a key that changes nothing sends nothing.
TEST_F(DisplayTest, MenuMoveSendsOnlyTheCellsThatChange) {
  TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  const std::size_t firstDrawing = session.Output().size();
  session.Type(kDown);  // repaints the blanks of the first drawing in black
  ASSERT_TRUE(e2e::MenuShown(session, {2}));
  for (int selected : {3, 4, 5, 1, 2}) {
    SCOPED_TRACE("to item " + std::to_string(selected));
    const std::size_t before = session.Output().size();
    session.Type(kDown);
    ASSERT_TRUE(e2e::MenuShown(session, {selected}));
    EXPECT_LE(session.Output().size() - before, 400u);
    EXPECT_EQ(session.Cursor(), kMenuCursor);
  }
  const std::size_t before = session.Output().size();
  session.Type("x");
  ASSERT_TRUE(session.WaitQuiet(300));
  EXPECT_EQ(session.Output().size(), before);
  EXPECT_EQ(session.Output().find(kClear, firstDrawing), std::string::npos);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

// A hundred moves add no line to the terminal's history, while the lines
// of a listing that scroll off the top all reach it, in order.
TEST_F(DisplayTest, HistoryGainsTheLinesOfAListingAndNothingOfTheMenu) {
  std::vector<support::Reader> readers;
  for (int n = 1; n <= 12; ++n) {
    readers.push_back(
        {"Читатель" + std::to_string(n) + " А.Б.", "81234567890", "01.01.1930", {}, {}});
  }
  support::WriteCardFile(temp.Path(), readers);
  TerminalSession session(Options());
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  std::string moves;
  for (int i = 0; i < 100; ++i) moves += kDown;
  session.Type(moves);
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  EXPECT_EQ(session.History(), std::vector<std::string>{});

  session.Type("e");
  ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter]."));
  ASSERT_TRUE(session.WaitQuiet());
  // Six rows a reader, the notice and the prompt: what does not fit went up.
  std::vector<std::string> listed;
  for (const support::Reader& reader : readers) {
    for (std::string row :
         {std::string(), "Пользователь: " + reader.name, std::string("Телефон: 81234567890"),
          std::string("Дата рождения: 01.01.1930г."), std::string("Ничего не должен."),
          std::string()}) {
      listed.push_back(row);
    }
  }
  std::vector<std::string> history = session.History();
  ASSERT_GT(history.size(), 40u);
  ASSERT_LT(history.size(), listed.size());
  listed.resize(history.size() + 1);
  EXPECT_EQ(session.Row(1), listed.back());
  listed.pop_back();
  EXPECT_EQ(history, listed);
  // The Enter that answers the prompt on the last row scrolls once more;
  // the menu then takes the screen without a line into the history.
  history.push_back(session.Row(1));
  session.Type("\r");
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  EXPECT_EQ(session.History(), history);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

// A word of a shell's command line standing for `text` as it is.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// readercard in the pane of a tmux server of its own, which copies each
// cleared screen into the pane's history; skipped where tmux is missing.
class TmuxPane {
 public:
  explicit TmuxPane(const support::TempDir& temp)
      : socket_(temp / "tmux.socket"), config_(temp / "tmux.conf") {
    e2e::WriteFileBytes(config_, "set -g history-limit 5000\n");
    // tmux hands the command to a shell: the program's path is one word of it.
    Run("new-session -d -x 80 -y 25 -c " + ShellWord(temp.Path()) + " " +
        ShellWord(ShellWord(e2e::ProgramPath("readercard"))));
  }
  ~TmuxPane() { Run("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string Run(const std::string& command) const {
    std::string output;
    std::string line =
        "tmux -S " + ShellWord(socket_) + " -f " + ShellWord(config_) + " " + command + " 2>&1";
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      std::array<char, 4096> chunk{};
      for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        output.append(chunk.data(), got);
      }
      ::pclose(pipe);
    }
    return output;
  }

  // The pane shows `text`, as capture-pane gives it (with its colours when
  // asked by `flags`).
  ::testing::AssertionResult WaitFor(const std::string& text, const std::string& flags = "") const {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(support::ScaledMs(5000));
    do {
      if (Run("capture-pane -p" + flags).find(text) != std::string::npos)
        return ::testing::AssertionSuccess();
      ::usleep(20000);
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "no " << text << " in the pane:\n"
                                         << Run("capture-pane -p");
  }

  // The lines in the pane's history, as a number tmux gives.
  std::string HistorySize() const { return Run("display -p '#{history_size}'"); }

  // The menu drawn, and the pane's history then.
  ::testing::AssertionResult ShowsMenu(std::string& history) const {
    if (auto shown = WaitFor(e2e::kMenuBottom); !shown) return shown;
    history = HistorySize();
    // A failing tmux would answer the same error twice.
    if (history.empty() || history.find_first_not_of("0123456789\n") != std::string::npos)
      return ::testing::AssertionFailure() << "tmux answers " << history;
    return ::testing::AssertionSuccess();
  }

 private:
  std::string socket_, config_;
};

class TmuxPaneTest : public DisplayTest {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  }
};

// The menu must leave the pane's history as it was.
TEST_F(TmuxPaneTest, HistoryGainsNoLineFromAHundredMenuMoves) {
  TmuxPane pane(temp);
  std::string historyBefore;
  ASSERT_TRUE(pane.ShowsMenu(historyBefore));
  std::string keys;
  for (int i = 0; i < 100; ++i) keys += " Down";
  // The registration's first prompt comes after every move has been drawn;
  // its screen takes the menu's place without a clearing either.
  pane.Run("send-keys" + keys + " i");
  ASSERT_TRUE(pane.WaitFor("Фамилия и инициалы"));
  EXPECT_EQ(pane.HistorySize(), historyBefore);
}

// Each redraw after a resize blanks the pane row by row: shrinking and
// growing the pane again and again adds nothing to its history.
TEST_F(TmuxPaneTest, HistoryGainsNoLineFromResizes) {
  TmuxPane pane(temp);
  std::string historyBefore;
  ASSERT_TRUE(pane.ShowsMenu(historyBefore));
  int selected = 1;
  for (int pair = 0; pair < 5; ++pair) {
    for (int rows : {12, 24}) {
      SCOPED_TRACE("pair " + std::to_string(pair) + ", " + std::to_string(rows) + " rows");
      pane.Run("resize-window -x 80 -y " + std::to_string(rows));
      // A move typed after the resize is drawn after its redraw: the item
      // highlighted (on blue) shows the program has got that far.
      pane.Run("send-keys Down");
      selected = selected % 5 + 1;
      ASSERT_TRUE(pane.WaitFor("\x1b[44m  " + std::to_string(selected) + ".", " -e"));
    }
  }
  EXPECT_EQ(pane.HistorySize(), historyBefore);
}

// Over a slow link a long listing waits for the terminal to take it; a
// Ctrl-C typed meanwhile ends the program at once. What went out ends on a
// whole line with "^C" on the next; the rest of the listing never comes,
// only what the pseudo-terminal already held.
TEST_F(DisplayTest, CtrlCOnASlowLinkEndsTheListingAtAWholeLine) {
  constexpr int kLinkRate = 4000;  // bytes a second
  std::vector<support::Reader> readers;
  // Some 130 KB of listing: more than a pseudo-terminal ever holds.
  for (int n = 1; n <= 600; ++n) {
    readers.push_back(
        {"Читатель" + std::to_string(n) + " А.Б.", "81234567890", "01.01.1930", {}, {}});
  }
  support::WriteCardFile(temp.Path(), readers);
  e2e::SessionOptions options = Options();
  options.linkBytesPerSecond = kLinkRate;
  TerminalSession session(options);
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  session.Type("f281234567890\r");
  ASSERT_TRUE(session.WaitForText("Читатель20 А.Б."));
  const std::size_t before = session.Output().size();
  const auto typed = std::chrono::steady_clock::now();
  session.Type("\x03");
  ASSERT_EQ(session.WaitExit(60000), 255);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count();
  const std::size_t after = session.Output().size() - before;
  // What came after the Ctrl-C: what the terminal already held (6 to 20 KB,
  // never above 68), then the rest of a line and the "^C".
  EXPECT_LT(after, 80u * 1024) << "bytes after the Ctrl-C";
  EXPECT_EQ(session.Output().find("Читатель600 А.Б."), std::string::npos);
  EXPECT_EQ(session.Output().find("Для продолжения нажмите [Enter]."), std::string::npos);
  auto [column, row] = session.Cursor();
  EXPECT_EQ(column, 1);
  ASSERT_GT(row, 1);
  EXPECT_EQ(session.Row(row - 1), "^C") << session.Screen();
  EXPECT_TRUE(e2e::IsCooked(session.Modes()));
  std::printf("Ctrl-C on a %d B/s link: %zu bytes and %.2f s after it, %.2f s beyond them\n",
              kLinkRate, after, seconds, seconds - static_cast<double>(after) / kLinkRate);
}

// A window of 80 columns and fewer than 25 rows shows the screen through a
// view that keeps the cursor in sight: the menu at the top, a field at the
// bottom. Under 10 rows, or narrower, only the notice shows.
TEST_F(DisplayTest, LowWindowShowsTheScreenThroughAViewThatFollowsTheCursor) {
  TerminalSession session(Options(80, 24));
  ASSERT_TRUE(e2e::MenuShown(session, {1}));
  EXPECT_EQ(session.Row(1), "╔" + support::Repeat("═", 56) + "╗");
  EXPECT_EQ(session.Cursor(), kMenuCursor);
  session.Type(kDown);
  ASSERT_TRUE(e2e::MenuShown(session, {2}));

  struct Size {
    int columns, rows;
  };
  for (Size size :
       {Size{80, 10}, Size{80, 9}, Size{79, 24}, Size{100, 30}, Size{80, 23}, Size{80, 12}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    session.Resize(size.columns, size.rows);
    if (size.columns < 80 || size.rows < 10) {
      EXPECT_TRUE(session.WaitForRow(1, "Окно слишком мало."));
    } else {
      EXPECT_TRUE(e2e::MenuShown(session, {2}));
      EXPECT_EQ(session.Cursor(), kMenuCursor);
    }
  }
  // A registration typed in a low window: each entry shows where it is typed.
  session.Resize(80, 12);
  ASSERT_TRUE(e2e::MenuShown(session, {2}));
  session.Type("i");
  ASSERT_TRUE(session.WaitForText(kNamePrompt));
  session.Type("Сомов Д.Д.\r89161234567\r01.09.1989\r20\r");
  for (int book = 1; book <= 20; ++book) {
    SCOPED_TRACE("book " + std::to_string(book));
    std::string entry = "Книга" + std::to_string(book) + "/06.11.2006";
    session.Type(entry);
    ASSERT_TRUE(session.WaitUntil(
        [&] {
          auto [column, row] = session.Cursor();
          return column > 1 && session.Row(row).ends_with(entry) &&
                 session.CellAt(column - 1, row).glyph == "6";
        },
        "the entry typed in sight"));
    session.Type("\r");
  }
  ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter]."));
  session.Type("\r");
  ASSERT_TRUE(e2e::MenuShown(session, {2}));
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

// The view follows the cursor down the screen, and the rows it leaves
// above go into the terminal's history in order, as in a window of the
// screen's height.
TEST_F(DisplayTest, RowsTheViewLeavesAboveGoIntoTheHistoryInOrder) {
  e2e::SessionOptions options = e2e::ProgramSession("console_driver", {}, {}, {"lines"});
  options.rows = 10;
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForRow(1, ">"));
  std::vector<std::string> rows;  // the screen's rows, echo and answer of each line
  for (int n = 1; n <= 9; ++n) {
    std::string text = "line" + std::to_string(n);
    rows.push_back("> " + text);
    rows.push_back("[" + text + "]");
    session.Type(text + "\r");
    ASSERT_TRUE(session.WaitForText(rows.back()));
  }
  ASSERT_TRUE(session.WaitUntil([&] { return session.Cursor() == std::make_pair(3, 10); },
                                "the cursor on the last row"));
  EXPECT_EQ(session.Row(10), ">");
  for (int row = 1; row < 10; ++row)
    EXPECT_EQ(session.Row(row), rows[static_cast<std::size_t>(8 + row)]);
  rows.resize(9);
  EXPECT_EQ(session.History(), rows);
  session.Type("\x03");
  EXPECT_EQ(session.WaitExit(), 255);
}

}  // namespace
