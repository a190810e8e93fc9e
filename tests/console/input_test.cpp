// Key input's pauses, measured by a clock the test moves: the lone Esc and
// the paste whose end never came.

#include "console/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "console/keys.h"

namespace {

using namespace std::chrono_literals;

// Moved only by Pass and not set back between tests, so time just goes forward and no test waits
// on the real clock.
std::chrono::steady_clock::time_point clockNow{};
std::string arriving;  // what the next read takes

std::chrono::steady_clock::time_point Now() { return clockNow; }
bool IsTerminal() { return true; }
// Takes up to capacity bytes off the front of arriving and leaves the rest for the next read. With
// nothing there it reports a timeout at once, whatever wait was asked for.
terminal::ReadStatus ReadArriving(std::uint8_t* buffer, std::size_t capacity, int,
                                  std::size_t& count, int& error) {
  error = 0;
  count = std::min(capacity, arriving.size());
  if (count == 0) return terminal::ReadStatus::kTimeout;
  std::memcpy(buffer, arriving.data(), count);
  arriving.erase(0, count);
  return terminal::ReadStatus::kData;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { input::UseSource({Now, IsTerminal, ReadArriving}); }
  // Whatever a test left pending is settled, so the next one starts clean.
  void TearDown() override {
    // Longer than both pauses the tests measure, 200 ms for an Esc and 1000 ms for a paste, so
    // whatever waits below is already overdue.
    Pass(10s);
    input::KeyEvent event;
    // SettleEscape is asked only when TakeEvent has no event left; a settled Esc may free the
    // bytes behind it, so the loop goes back to taking.
    while (input::TakeEvent(event) == input::Taken::kEvent || input::SettleEscape(event)) {
    }
    // Ending an open paste queues a kPasteEnd event, which the second loop removes.
    input::EndStalledPaste(input::IsInPaste());
    while (input::TakeEvent(event) == input::Taken::kEvent) {
    }
  }
  // Replaces whatever is still unread. A failed ASSERT here leaves only this helper, and the test
  // goes on.
  static void Arrive(const std::string& bytes) {
    arriving = bytes;
    int error = 0;
    bool breakTyped = false;
    ASSERT_EQ(input::ReadInput(0, error, breakTyped), terminal::ReadStatus::kData);
  }
  static void Pass(std::chrono::milliseconds time) { clockNow += time; }
  static input::KeyEvent Next() {
    input::KeyEvent event;
    EXPECT_EQ(input::TakeEvent(event), input::Taken::kEvent);
    return event;
  }
};

TEST_F(InputTest, ALoneEscSettlesOnceItsPauseIsOverAndNotBefore) {
  Arrive("\x1b");
  input::KeyEvent event;
  EXPECT_EQ(input::TakeEvent(event), input::Taken::kNeedMore);
  ASSERT_TRUE(input::IsEscapeWaiting());
  EXPECT_EQ(input::WaitLimitMs(true, false), 200);
  Pass(150ms);
  EXPECT_EQ(input::WaitLimitMs(true, false), 50);
  // Settling too early must change nothing: 150 of the 200 ms are over and the Esc still waits.
  EXPECT_FALSE(input::SettleEscape(event));
  EXPECT_TRUE(input::IsEscapeWaiting());
  Pass(50ms);
  ASSERT_TRUE(input::SettleEscape(event));
  EXPECT_EQ(event.kind, input::Kind::kKey);
  EXPECT_EQ(event.stroke.code, keys::kEscape);
  EXPECT_FALSE(event.stroke.extended);
  EXPECT_FALSE(input::IsEscapeWaiting());
}

TEST_F(InputTest, TheRestOfASequenceWithinThePauseMakesOneKey) {
  Arrive("\x1b");
  Pass(150ms);
  Arrive("[");
  Pass(150ms);  // the pause counts from the last byte
  input::KeyEvent event;
  // 300 ms have passed since the Esc but only 150 since the "[", so the sequence is still open.
  EXPECT_FALSE(input::SettleEscape(event));
  Arrive("A");
  event = Next();
  EXPECT_TRUE(event.stroke.extended);
  EXPECT_EQ(event.stroke.code, keys::kUp);
  EXPECT_FALSE(input::IsEscapeWaiting());
}

TEST_F(InputTest, APasteWhoseEndNeverCameEndsAfterItsPause) {
  Arrive("\x1b[200~ab");
  EXPECT_TRUE(Next().stroke.pasted);
  EXPECT_TRUE(Next().stroke.pasted);
  input::KeyEvent event;
  EXPECT_EQ(input::TakeEvent(event), input::Taken::kNeedMore);
  Pass(999ms);
  EXPECT_EQ(input::WaitLimitMs(false, true), 1);
  // At 999 ms this call must do nothing, hence kNeedMore below; one millisecond later the same
  // call ends the paste.
  input::EndStalledPaste(true);
  EXPECT_EQ(input::TakeEvent(event), input::Taken::kNeedMore);
  Pass(1ms);
  input::EndStalledPaste(true);
  EXPECT_EQ(Next().kind, input::Kind::kPasteEnd);
  EXPECT_FALSE(input::IsInPaste());
  Arrive("c");
  event = Next();
  EXPECT_EQ(event.stroke.code, 'c');
  EXPECT_FALSE(event.stroke.pasted);
}

}  // namespace
