// The reader record as bytes, and the data file kept whole when an append
// cannot be written in full.
#include <gtest/gtest.h>

#include <string>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "readercard/readers.h"
#include "support/temp_dir.h"

namespace {

using readers::ReaderRecord;

// The bytes are read straight from the record's memory, since a getter and setter sharing one
// wrong byte order would still agree with each other.
TEST(ReaderRecord, BookCountIsLittleEndianAtItsOffset) {
  struct Case {
    std::int16_t count;
    unsigned char low, high;
  };
  // 0x1234 must give 0x34 at 1280 and 0x12 at 1281; -32768 is 0x8000, so only its high byte is
  // set.
  for (const Case& c : {Case{0, 0x00, 0x00}, Case{20, 0x14, 0x00}, Case{0x1234, 0x34, 0x12},
                        Case{-1, 0xFF, 0xFF}, Case{-32768, 0x00, 0x80}}) {
    SCOPED_TRACE(c.count);
    ReaderRecord record{};
    readers::SetBookCount(record, c.count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[1280], c.low);
    EXPECT_EQ(bytes[1281], c.high);
    EXPECT_EQ(readers::BookCountOf(record), c.count);
  }
}

TEST(ReaderRecord, BooksHeldNeverReachesBeyondTheTwentySlots) {
  struct Case {
    std::int16_t stored;
    int held;
  };
  // 20 and 21 stand on either side of the upper limit and both give 20; negative counts give 0.
  for (const Case& c : {Case{-32768, 0}, Case{-5, 0}, Case{0, 0}, Case{3, 3}, Case{20, 20},
                        Case{21, 20}, Case{32767, 20}}) {
    SCOPED_TRACE(c.stored);
    ReaderRecord record{};
    readers::SetBookCount(record, c.stored);
    EXPECT_EQ(readers::BooksHeld(record), c.held);
  }
}

// A file size limit lets only part of the new record reach the file: the
// part is taken back, so every later scan still meets whole records only.
TEST(DataFile, ShortAppendLeavesTheFileAsItWas) {
  const support::TempDir directory;
  const std::string path = directory / "DataCard.dat";
  // The length byte 3 goes before its text "A.B". With 6402 bytes stored, the 10000 limit leaves
  // room for 3598 more, too few for a second block of this size.
  std::string stored(6402, '\0');
  stored[0] = 3;
  stored.replace(1, 3, "A.B");
  e2e::WriteFileBytes(path, stored);

  e2e::SessionOptions options;
  options.program = "prlimit";
  options.args = {"--fsize=10000", e2e::ProgramPath("readercard")};
  options.workdir = directory.Path();
  options.fakeDate = "2026-12-21 12:00:00";
  e2e::TerminalSession session(options);
  ASSERT_TRUE(e2e::MenuShown(session));
  struct Step {
    const char* prompt;
    const char* answer;
  };
  session.Type("i");
  // Each answer waits for its prompt, so no key is sent before the program asks for it.
  for (const Step& step : {Step{"Пример: Сомов Д.Д.", "Сомов Д.Д.\r"},
                           Step{"Телефон (полностью):", "81234567890\r"},
                           Step{"пример: 01.09.1989", "01.09.1989\r"},
                           Step{"Кол-во взятых книг", "0\r"}}) {
    ASSERT_TRUE(session.WaitForText(step.prompt));
    session.Type(step.answer);
  }
  EXPECT_EQ(session.WaitExit(), 101);
  EXPECT_TRUE(session.WaitForText("Runtime error 101 at 0013:"));
  std::string after = e2e::ReadFileBytes(path);
  EXPECT_EQ(after.size(), stored.size());
  // Compared through EXPECT_TRUE because EXPECT_EQ would print both long strings on failure; the
  // size check already tells a changed length from changed content.
  EXPECT_TRUE(after == stored) << "the stored record changed";
}

}  // namespace
