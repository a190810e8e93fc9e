// The screens shown in the READMEs are the screens the programs draw: each
// block is taken afresh from the program in a terminal and compared whole.
// On a mismatch the fresh block is printed; README_SCREENS_WRITE=1 writes
// the fresh blocks into the READMEs instead. readercard-tool's messages
// shown in "<!-- output: NAME -->" blocks are taken and compared alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/temp_dir.h"

#if !defined(README_PATH) || !defined(README_RU_PATH)
#error "README_PATH and README_RU_PATH must name the READMEs of the source tree"
#endif

namespace {

// Today for every screen; the matrix pass draws from a clock frozen here.
const std::string kToday = "2007-03-15 10:00:00";
const std::string kEnterPrompt = "Для продолжения нажмите [Enter].";

using support::Reader;

// The card file behind the readercard screens: a debtor, a pensioner and
// a reader whose only book is recent.
const std::vector<Reader> kCardFile = {
    {"Сомов Д.Д.",
     "89161234567",
     "01.09.1989",
     {"Война и мир/06.11.2006", "Анна Каренина/01.03.2007"},
     {}},
    {"Петрова А.В.", "89031112233", "15.03.1945", {}, {}},
    {"Иванов И.И.", "89265554433", "12.12.1980", {"Мастер и Маргарита/10.03.2007"}, {}},
};

// The screen as text, without the empty rows below the last drawn one.
std::string ShownScreen(const e2e::TerminalSession& session) {
  std::string screen = session.Screen();
  screen.erase(screen.find_last_not_of('\n') + 1);
  return screen;
}

// The lines of the fenced block that follows "<!-- screen: NAME -->" in
// the README, each with its line end.
struct Block {
  std::size_t start = std::string::npos, length = 0;
};

Block FindBlock(const std::string& readme, const std::string& name,
                const std::string& kind = "screen") {
  Block block;
  std::size_t marker = readme.find("<!-- " + kind + ": " + name + " -->");
  if (marker == std::string::npos) return block;
  std::size_t open = readme.find("```", marker);
  if (open == std::string::npos) return block;
  std::size_t start = readme.find('\n', open);
  if (start == std::string::npos) return block;
  ++start;
  std::size_t close = readme.compare(start, 3, "```") == 0 ? start : readme.find("\n```", start);
  if (close == std::string::npos) return block;
  if (close != start) ++close;  // past the last line's end
  block.start = start;
  block.length = close - start;
  return block;
}

bool IsWriteRequested() {
  const char* write = std::getenv("README_SCREENS_WRITE");
  return write != nullptr && std::string_view(write) == "1";
}

// Compares the fresh screen with the README's block of that name, or
// writes it there when asked to.
void ExpectReadmeBlock(const std::string& name, const std::string& screen,
                       const std::string& path = README_PATH, const std::string& kind = "screen") {
  SCOPED_TRACE(path);
  const std::string fresh = screen + "\n";
  std::string readme = e2e::ReadFileBytes(path);
  Block block = FindBlock(readme, name, kind);
  ASSERT_NE(block.start, std::string::npos)
      << path << " has no block after <!-- " << kind << ": " << name << " -->; fresh block:\n"
      << fresh;
  if (IsWriteRequested()) {
    readme.replace(block.start, block.length, fresh);
    e2e::WriteFileBytes(path, readme);
    return;
  }
  // Both blocks as text, since escaped glyphs would not show what changed.
  const std::string shown = readme.substr(block.start, block.length);
  EXPECT_TRUE(shown == fresh) << "the README's screen '" << name
                              << "' is no longer what the program draws; in the README:\n"
                              << shown
                              << "fresh block (or run with README_SCREENS_WRITE=1):\n```text\n"
                              << fresh << "```";
}

class ReadmeScreensTest : public ::testing::Test {
 protected:
  e2e::SessionOptions Options(const std::string& program) const {
    return e2e::ProgramSession(program, directory, kToday);
  }

  // readercard on the card file, at its first menu.
  void StartReadercard(std::unique_ptr<e2e::TerminalSession>& session) {
    support::WriteCardFile(directory, kCardFile);
    session = std::make_unique<e2e::TerminalSession>(Options("readercard"));
    ASSERT_TRUE(session->WaitForText("[Esc]."));
    ASSERT_TRUE(session->WaitQuiet());
  }

  static void AwaitScreen(e2e::TerminalSession& session, std::string_view last) {
    ASSERT_TRUE(session.WaitForText(last));
    ASSERT_TRUE(session.WaitQuiet());
  }

  support::TempDir temp;
  const std::string directory = temp.Path();
};

TEST_F(ReadmeScreensTest, Menu) {
  std::unique_ptr<e2e::TerminalSession> session;
  ASSERT_NO_FATAL_FAILURE(StartReadercard(session));
  ExpectReadmeBlock("menu", ShownScreen(*session));
  ExpectReadmeBlock("menu", ShownScreen(*session), README_RU_PATH);
}

TEST_F(ReadmeScreensTest, Registration) {
  std::unique_ptr<e2e::TerminalSession> session;
  ASSERT_NO_FATAL_FAILURE(StartReadercard(session));
  for (std::string_view answer : {"i", "Орлова Е.К.\r", "89057778899\r", "23.06.1975\r"}) {
    session->Type(answer);
    ASSERT_TRUE(session->WaitQuiet());
  }
  session->Type("2\r");
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(*session, "1ая книга: "));
  session->Type("Мастер и Маргарита/01.03.2007");
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(*session, "/01.03.2007"));
  ExpectReadmeBlock("registration", ShownScreen(*session));
  ExpectReadmeBlock("registration", ShownScreen(*session), README_RU_PATH);
}

TEST_F(ReadmeScreensTest, SearchResult) {
  std::unique_ptr<e2e::TerminalSession> session;
  ASSERT_NO_FATAL_FAILURE(StartReadercard(session));
  session->Type("f");
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(*session, "дате рождения  "));
  session->Type("1");
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(*session, "Сомов Д.Д.): "));
  session->Type("Сомов Д.Д.\r");
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(*session, kEnterPrompt));
  ExpectReadmeBlock("search", ShownScreen(*session));
  ExpectReadmeBlock("search", ShownScreen(*session), README_RU_PATH);
}

TEST_F(ReadmeScreensTest, DebtorsReport) {
  std::unique_ptr<e2e::TerminalSession> session;
  ASSERT_NO_FATAL_FAILURE(StartReadercard(session));
  session->Type("g");
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(*session, kEnterPrompt));
  ExpectReadmeBlock("debtors", ShownScreen(*session));
  ExpectReadmeBlock("debtors", ShownScreen(*session), README_RU_PATH);
}

TEST_F(ReadmeScreensTest, MatrixPass) {
  e2e::SessionOptions options = Options("matrixtrim");
  // A frozen clock seeds every run alike, so the pass draws the same matrix.
  options.extraEnv.push_back("FAKETIME=" + kToday);
  e2e::TerminalSession session(options);
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(session, "клавишу."));
  session.Type("y");
  for (std::string_view number : {"150\r", "6\r", "5\r"}) {
    ASSERT_TRUE(session.WaitQuiet());
    session.Type(number);
  }
  ASSERT_NO_FATAL_FAILURE(AwaitScreen(session, "любую клавишу."));
  ExpectReadmeBlock("matrix", ShownScreen(session));
}

#ifdef WITH_READERCARD_TOOL
// check and repair on a card file whose last record is cut short, as a
// person types them: each command after "$ ", then what it says.
TEST_F(ReadmeScreensTest, RepairOfADamagedTail) {
  support::WriteCardFile(directory, {kCardFile[0], kCardFile[1]}, std::string(100, 'x'));
  std::string shown;
  for (const char* command : {"check", "repair", "check"}) {
    e2e::PipeResult result =
        e2e::RunWithPipes(e2e::ProgramSession("readercard-tool", directory, kToday, {command}), "");
    shown += "$ readercard-tool " + std::string(command) + "\n" + result.errors;
  }
  shown.pop_back();  // the block's own line end follows
  ExpectReadmeBlock("repair", shown, README_PATH, "output");
  ExpectReadmeBlock("repair", shown, README_RU_PATH, "output");
}
#endif

}  // namespace
