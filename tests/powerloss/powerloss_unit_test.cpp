// The replay's own rules: what it reads from a strace log, and which disk
// states it makes of the steps.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "powerloss/crash_states.h"
#include "powerloss/trace_log.h"

namespace {

using powerloss::Files;
using powerloss::Step;
using powerloss::StepKind;

// Spells text the way strace -xx does, four characters for each byte, so the letter j (0x6a)
// becomes \x6a. Quotes, commas and brackets in a path or payload thus never appear raw in the log
// lines built here.
std::string Escaped(const std::string& text) {
  static const char* kHex = "0123456789abcdef";
  std::string escaped;
  for (char byte : text) {
    // char may be signed; without the cast a byte from 0x80 up would give a negative index into
    // kHex.
    auto c = static_cast<unsigned char>(byte);
    escaped += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
  }
  return escaped;
}

std::string Fd(int number, const std::string& path) {
  return std::to_string(number) + "<" + Escaped(path) + ">";
}

std::string Quoted(const std::string& text) { return "\"" + Escaped(text) + "\""; }

// Kept, ignored and failed calls share one log. The terminal write, the opens of /etc/x and of the
// directory, the failed unlink and the exit line must all leave no step behind.
TEST(ParseTrace, TakesTheChangesAndSyncsOfTheDirectoryAndLeavesTheRest) {
  const std::string d = "/t/run";
  const std::string cwd = "AT_FDCWD<" + Escaped(d) + ">";
  const std::string j = Fd(4, d + "/j");
  const std::string c = Fd(3, d + "/c");
  const std::vector<std::string> calls = {
      "openat(" + cwd + ", " + Quoted("j") + ", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = " + j,
      "write(" + j + ", " + Quoted("abc") + ", 3) = 3",
      "write(" + j + ", " + Quoted("de, f") + ", 5) = 2",
      "fdatasync(" + j + ") = 0",
      "openat(" + cwd + ", " + Quoted(".") + ", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = " + Fd(5, d),
      "fsync(" + Fd(5, d) + ") = 0",
      "pwrite64(" + c + ", " + Quoted("R") + ", 1, 12804) = 1",
      "ftruncate(" + c + ", 6402) = 0",
      "write(" + Fd(1, "/dev/pts/3") + ", " + Quoted("screen") + ", 6) = 6",
      "openat(" + cwd + ", " + Quoted("/etc/x") + ", O_RDWR|O_CREAT, 0666) = " + Fd(6, "/etc/x"),
      "unlink(" + Quoted("gone") + ") = -1 ENOENT (No such file or directory)",
      "unlink(" + Quoted("j") + ") = 0",
      "renameat2(" + cwd + ", " + Quoted("a") + ", " + cwd + ", " + Quoted("b") + ", 0) = 0",
      "+++ exited with 0 +++",
  };
  std::string log;
  for (const std::string& call : calls) log += "501 " + call + "\n";
  std::vector<Step> steps = powerloss::ParseTrace(log, d);
  // Has no target, as only the rename sets one; that is compared on its own at the end.
  struct Expected {
    StepKind kind;
    std::string name;
    std::int64_t offset;
    std::string bytes;
  };
  // The first open has both O_CREAT and O_TRUNC and so makes two steps. The second write was asked
  // for 5 bytes but returned 2, so only "de" counts, and it lands at 3, where the first write
  // ended. For a truncate the offset is the new size.
  const std::vector<Expected> expected = {
      {StepKind::kCreate, "j", 0, ""},     {StepKind::kTruncate, "j", 0, ""},
      {StepKind::kWrite, "j", 0, "abc"},   {StepKind::kWrite, "j", 3, "de"},
      {StepKind::kSyncFile, "j", 0, ""},   {StepKind::kSyncDirectory, ".", 0, ""},
      {StepKind::kWrite, "c", 12804, "R"}, {StepKind::kTruncate, "c", 6402, ""},
      {StepKind::kUnlink, "j", 0, ""},     {StepKind::kRename, "a", 0, ""},
  };
  // Stops the test on a mismatch, since the loop indexes expected by the size of steps.
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(powerloss::DescribeStep(steps[i]));
    EXPECT_EQ(steps[i].kind, expected[i].kind);
    EXPECT_EQ(steps[i].name, expected[i].name);
    EXPECT_EQ(steps[i].offset, expected[i].offset);
    EXPECT_EQ(steps[i].bytes, expected[i].bytes);
  }
  EXPECT_EQ(steps.back().target, "b");
}

// Another thread's call between the halves of a write (the mapped scan's
// page-touching thread) leaves the write as if it had come in one line.
TEST(ParseTrace, JoinsACallThatAnotherThreadsCallSplit) {
  const std::string d = "/t/run";
  const std::string j = Fd(4, d + "/j");
  // The second half of the write holds only ") = 3", which completes the first. The futex wait of
  // 502 never resumes, but it changes no file, so its leftover half must not make the parse throw.
  const std::string log = "501 write(" + j + ", " + Quoted("abc") + ", 3 <unfinished ...>\n" +
                          "502 madvise(0x7f0000000000, 4096, MADV_WILLNEED) = 0\n" +
                          "502 futex(0x7f0000001000, FUTEX_WAIT, 0, NULL <unfinished ...>\n" +
                          "501 <... write resumed>) = 3\n" + "502 +++ exited with 0 +++\n";
  std::vector<Step> steps = powerloss::ParseTrace(log, d);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].kind, StepKind::kWrite);
  EXPECT_EQ(steps[0].name, "j");
  EXPECT_EQ(steps[0].bytes, "abc");
}

TEST(ParseTrace, RefusesWhatItCannotReplayFaithfully) {
  const std::string d = "/t/run";
  // Each line is refused at a different point: when the payload is decoded, when a half is still
  // held at the end of the log, and when the call's name is looked up.
  const std::vector<std::string> lines = {
      // The bytes cut at the string limit.
      "1 write(" + Fd(4, d + "/j") + ", " + Quoted("ab") + "..., 300) = 300",
      // A call split by another process's and never joined.
      "1 write(" + Fd(4, d + "/j") + ", " + Quoted("ab") + ", 2 <unfinished ...>",
      "1 writev(" + Fd(4, d + "/j") + ", [{iov_base=" + Quoted("ab") + ", iov_len=2}], 1) = 2",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_THROW(powerloss::ParseTrace(line + "\n", d), std::runtime_error);
  }
}

// Gathers the file contents of the listed states into a set, so the tests compare them without
// regard to order. A content listed twice fails the test under the label of its second state.
std::set<Files> StatesOf(const Files& start, const std::vector<Step>& steps) {
  std::set<Files> states;
  for (const powerloss::CrashState& state : powerloss::ListCrashStates(start, steps)) {
    EXPECT_TRUE(states.insert(state.files).second) << "twice: " << state.label;
  }
  return states;
}

// A file made, written, synced, named on disk and removed again: it may be
// found empty while its bytes are not synced, and after the removal while
// the directory is not.
TEST(ListCrashStates, NamesAndBytesReachTheDiskOnlyAtTheirSyncs) {
  const Files start = {{"d", "AB"}};
  const std::vector<Step> steps = {
      {StepKind::kCreate, "n", "", 0, "", "openat"},
      {StepKind::kWrite, "n", "", 0, "xy", "write"},
      {StepKind::kSyncFile, "n", "", 0, "", "fdatasync"},
      {StepKind::kSyncDirectory, ".", "", 0, "", "fsync"},
      {StepKind::kUnlink, "n", "", 0, "", "unlink"},
  };
  EXPECT_EQ(StatesOf(start, steps),
            (std::set<Files>{{{"d", "AB"}}, {{"d", "AB"}, {"n", ""}}, {{"d", "AB"}, {"n", "xy"}}}));

  // Without the directory's sync the name is never safe, nor its removal:
  // the same states, and a rename either done or not.
  const std::vector<Step> renamed = {
      {StepKind::kRename, "d", "e", 0, "", "rename"},
  };
  // A rename is one change: no state may show both names or neither.
  EXPECT_EQ(StatesOf(start, renamed), (std::set<Files>{{{"d", "AB"}}, {{"e", "AB"}}}));
}

// Each file's unsynced bytes, and each unsynced name, reach the disk or
// not on their own.
TEST(ListCrashStates, EachFileAndEachNameIsKeptOrLostOnItsOwn) {
  const std::vector<Step> written = {
      {StepKind::kWrite, "a", "", 0, "x", "pwrite64"},
      {StepKind::kWrite, "b", "", 0, "y", "pwrite64"},
  };
  EXPECT_EQ(StatesOf({{"a", "1"}, {"b", "2"}}, written),
            (std::set<Files>{{{"a", "1"}, {"b", "2"}},
                             {{"a", "x"}, {"b", "2"}},
                             {{"a", "1"}, {"b", "y"}},
                             {{"a", "x"}, {"b", "y"}}}));
  const std::vector<Step> named = {
      {StepKind::kCreate, "m", "", 0, "", "openat"},
      {StepKind::kUnlink, "b", "", 0, "", "unlink"},
  };
  // Two independent changes give 2 x 2 = 4 states; the empty one has the removal of b on disk and
  // the creation of m lost.
  EXPECT_EQ(StatesOf({{"b", "2"}}, named),
            (std::set<Files>{{{"b", "2"}}, {{"b", "2"}, {"m", ""}}, {{"m", ""}}, {}}));
}

TEST(ListCrashStates, AWriteInFlightIsCutAtEachSectorWithTheFileShortOrAtItsNewLength) {
  const std::string old(100, 'a');
  const std::string written(1200, 'b');
  // The write covers bytes 100 to 1299 and so crosses 512 and 1024. Sectors count from the start
  // of the file, not of the write: 512 - 100 = 412 written bytes are kept at the first cut, 1024 -
  // 100 = 924 at the second.
  const std::vector<Step> steps = {{StepKind::kWrite, "f", "", 100, written, "pwrite64"}};
  auto cut = [&](std::size_t kept, std::size_t length) {
    std::string bytes = old + written.substr(0, kept);
    // Changes nothing when length is what was kept (100 + 412 = 512); at 1300 it fills the
    // remaining 788 bytes with zeros, as in a file whose length reached the disk before its data.
    bytes.resize(length, '\0');
    return Files{{"f", bytes}};
  };
  EXPECT_EQ(StatesOf({{"f", old}}, steps), (std::set<Files>{{{"f", old}},
                                                            {{"f", old + written}},
                                                            cut(412, 512),
                                                            cut(412, 1300),
                                                            cut(924, 1024),
                                                            cut(924, 1300)}));
}

}  // namespace
