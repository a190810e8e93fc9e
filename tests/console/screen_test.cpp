// The screen's output by difference: what a push sends once the terminal
// follows the model.

#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string written;

bool IsTerminal() { return true; }
int Capture(std::string_view bytes) {
  written.append(bytes);
  return 0;
}

// What one push of the output sends.
std::string Pushed() {
  written.clear();
  EXPECT_EQ(screen::Flush(), 0);
  return written;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen::UseTerminal({IsTerminal, Capture});
    screen::Clear();  // from the first clearing on, the terminal is followed by difference
    Pushed();
  }
};

TEST_F(ScreenTest, TheSameScreenDrawnAgainSendsNothing) {
  screen::MoveTo(1, 1);
  screen::PutText("ABCDEF");
  EXPECT_NE(Pushed().find("ABCDEF"), std::string::npos);
  EXPECT_EQ(Pushed(), "");
  screen::MoveTo(1, 1);
  screen::PutText("ABCDEF");
  EXPECT_EQ(Pushed(), "");
}

TEST_F(ScreenTest, AChangedRunSendsOnlyItselfAndTheCursorsPlace) {
  screen::MoveTo(1, 3);
  screen::PutText("ABCDEF");
  Pushed();
  screen::MoveTo(3, 3);
  screen::PutText("cd");
  EXPECT_EQ(Pushed(), "\x1b[3Gcd");
  screen::MoveTo(2, 3);
  screen::Put('b');
  screen::MoveTo(1, 20);
  EXPECT_EQ(Pushed(), "\x1b[2Gb\x1b[20;1H");
}

}  // namespace
