// The pure rules of the console and run-time layer: number conversion,
// short texts, the key and UTF-8 decoders, the code page table, random
// numbers, the date, and the files with their error codes.
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp866.h"
#include "console/editor.h"
#include "console/files.h"
#include "console/keys.h"
#include "console/runtime.h"
#include "console/view.h"
#include "support/files.h"
#include "support/matching.h"
#include "support/temp_dir.h"

namespace {

// The span owns nothing and points into `text`, so a temporary argument lasts just to the end of
// the full expression. The callers here decode within that same expression and keep no span
// afterwards.
std::span<const std::uint8_t> Bytes(const std::string& text) { return cp866::AsBytes(text); }

// Converts with glibc's own tables, to check ours against.
std::string Convert(const char* to, const char* from, std::string_view text) {
  // A pair of names that glibc cannot convert gives the value -1 cast to a pointer, not null. The
  // failure comes back as marker text, so the comparison in the calling test fails and shows the
  // reason.
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string in(text);
  // Room for four output bytes per input byte, the longest UTF-8 character, plus eight spare, so
  // iconv does not stop for lack of space. A single code page byte gets 1 * 4 + 8 = 12 bytes.
  std::string out(in.size() * 4 + 8, '\0');
  // iconv moves these pointers and lowers the two counters as it goes, so it gets copies and the
  // strings themselves stay in place.
  char* inPointer = in.data();
  char* outPointer = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  std::size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return "<not convertible>";
  // outLeft now holds the unused room. For a letter that becomes two bytes, 12 - 10 = 2 bytes are
  // kept and the zero filling is cut off.
  out.resize(out.size() - outLeft);
  return out;
}

// Runs `body` in a child process with standard output caught.
struct ChildResult {
  // It is -1 when the pipe could not be made and no child was started.
  int status;  // exit status, or 128 + signal
  std::string output;
};

// A separate process lets `body` change the environment, limits and signals, or end the process
// outright, without touching the tests that follow. A gtest expectation failing inside `body`
// would be recorded in the child alone, so bodies print their findings and the parent checks the
// text.
ChildResult RunInChild(const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return {-1, "pipe failed"};
  // Text still waiting in the stdio buffer would be copied by fork, and the child would later
  // flush it into the pipe as if `body` had printed it.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    body();
    // _exit does not flush stdio, so the caught text has to be pushed out first. Leaving by _exit
    // also keeps the child from running the exit handlers it inherited from the test program. A
    // body that ends the process itself does not come this far.
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(ends[1]);
  // The parent has given up its writing end, so read returns 0 once the child's end closes too.
  // The pipe is emptied before the wait, since a child with more output than the pipe holds would
  // block while the parent waited for it to exit.
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    // A signal that interrupts read loses no data, so the read is simply repeated. Other errors
    // end the loop with what has arrived so far.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int waitStatus = 0;
  // Only an interrupted wait is repeated. Collecting the child also keeps it from staying behind
  // as a zombie.
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  // Adding 128 follows the shell's custom and keeps a death by signal apart from small exit codes:
  // signal 9 gives 137.
  int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  return {status, output};
}

// ---------------------------------------------------------------------------
// Number conversion and texts

TEST(TextToInt, AcceptsBlanksSignDecimalAndHexWithinSixteenBits) {
  // errorPosition counts bytes from 1, which leaves 0 free to mean success.
  struct Case {
    std::string text;
    int value;
    int errorPosition;
  };
  // A number too large is refused at the digit that takes it out of range: "32768" is still 3276
  // after four digits, so the position is 5, and the minus in "-32769" moves it to 6. The minus
  // counts before the limit is applied, so "-$8000" is accepted as -32768 while "$8000" is not.
  // Blanks are allowed in front but not behind, a tab is no blank, and a second sign is a bad
  // byte.
  const Case cases[] = {
      {"0", 0, 0},           {"5", 5, 0},          {" 5", 5, 0},         {"   42", 42, 0},
      {"+5", 5, 0},          {"-5", -5, 0},        {"  -17", -17, 0},    {"007", 7, 0},
      {"32767", 32767, 0},   {"-32768", -32768, 0}, {"+32767", 32767, 0},
      {"$14", 20, 0},        {"$7FFF", 32767, 0},  {"$7fff", 32767, 0},  {"$aBc", 2748, 0},
      {"-$10", -16, 0},      {"-$8000", -32768, 0}, {" $0", 0, 0},
      // Refused: the value is 0 and the position names the first bad byte,
      // or the place just past the end where a digit is missing.
      {"", 0, 1},            {" ", 0, 2},          {"+", 0, 2},          {"-", 0, 2},
      {"$", 0, 2},           {"-$", 0, 3},         {"1 ", 0, 2},         {"5 ", 0, 2},
      {"abc", 0, 1},         {"12a", 0, 3},        {"32768", 0, 5},      {"-32769", 0, 6},
      {"70000", 0, 5},       {"$8000", 0, 5},      {"$FFFF", 0, 5},      {"$G", 0, 2},
      {"$-1", 0, 2},         {"+-1", 0, 2},        {"\t5", 0, 1},        {"5.0", 0, 2},
      {"99999999999999999999", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // Starting from -1, which no case expects, shows that the position is also written on success,
    // when it must become 0.
    int position = -1;
    std::int16_t value = runtime::TextToInt(c.text, position);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(position, c.errorPosition);
  }
}

TEST(IntToText, RightAlignsInTheWidthAndNeverCuts) {
  struct Case {
    long value;
    int width;
    std::string text;
  };
  // The sign takes part in the width: -5 in three places gets one blank, and in two places none. A
  // width that is too small, zero or negative adds no blanks, and the digits stay whole.
  const Case cases[] = {
      {0, 0, "0"},          {7, 1, "7"},         {7, 3, "  7"},       {-5, 3, " -5"},
      {-5, 2, "-5"},        {-5, 1, "-5"},       {12345, 3, "12345"}, {-32768, 8, "  -32768"},
      {42, -4, "42"},       {1234567890L, 0, "1234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
    EXPECT_EQ(runtime::IntToText(c.value, c.width), c.text);
  }
}

TEST(SubText, CountsFromOneAndStopsAtTheEnd) {
  struct Case {
    std::string text;
    int start, count;
    std::string result;
  };
  // A start below 1 counts as 1 and does not shorten the count, so -7 with 2 gives "he", the same
  // as 0 with 2. A count of zero or less gives an empty text. The largest int as count guards
  // against a sum of start and count that overflows.
  const Case cases[] = {
      {"hello", 1, 3, "hel"}, {"hello", 2, 3, "ell"},  {"hello", 0, 2, "he"},
      {"hello", -7, 2, "he"}, {"hello", 4, 10, "lo"},  {"hello", 5, 1, "o"},
      {"hello", 6, 1, ""},    {"hello", 99, 1, ""},    {"hello", 2, 0, ""},
      {"hello", 2, -3, ""},   {"", 1, 1, ""},          {"hello", 1, 2147483647, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" " + std::to_string(c.start) + "," + std::to_string(c.count));
    EXPECT_EQ(runtime::SubText(c.text, c.start, c.count), c.result);
  }
}

TEST(ShortText, KeepsTheFirst255BytesWhenMadeOrJoined) {
  std::string long300;
  // The letters run through the alphabet instead of repeating one, so a text cut at the wrong
  // place or taken from the wrong offset compares unequal.
  for (int i = 0; i < 300; ++i) long300 += static_cast<char>('a' + i % 26);

  runtime::ShortText made = runtime::MakeShortText(long300);
  EXPECT_EQ(made.length, 255);
  EXPECT_EQ(runtime::TextOf(made), long300.substr(0, 255));

  // 250 bytes leave room for five more, so of the ten digits "01234" stays and the rest is
  // dropped. Appending to the full text after that changes nothing.
  runtime::ShortText joined = runtime::MakeShortText(long300.substr(0, 250));
  runtime::AppendText(joined, "0123456789");
  EXPECT_EQ(runtime::TextOf(joined), long300.substr(0, 250) + "01234");
  runtime::AppendText(joined, "more");
  EXPECT_EQ(runtime::TextOf(joined).size(), 255u);
  EXPECT_EQ(runtime::TextOf(joined).substr(250), "01234");

  // The record slot: length byte, the bytes, zeros after them.
  runtime::ShortText small = runtime::MakeShortText("ab");
  runtime::AppendText(small, "c");
  // The slot is read as raw bytes because its layout matters, not just the text that TextOf gives
  // back.
  const auto* slot = reinterpret_cast<const unsigned char*>(&small);
  // The literal is split so that the "a" is not read as another digit of the hex escape. The
  // explicit length of 5 is needed because the expected bytes end in a zero, which would otherwise
  // end the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot), 5), std::string("\x03" "abc\0", 5));
  // The first four bytes are the length 3 and the letters "abc", so the filling starts at index 4
  // and has to be zero up to the end of the slot.
  for (std::size_t i = 4; i < sizeof small; ++i) ASSERT_EQ(slot[i], 0) << "slot byte " << i;

  // Equality is byte for byte: a trailing blank counts and case matters.
  EXPECT_TRUE(runtime::AreTextsEqual("ab", "ab"));
  EXPECT_FALSE(runtime::AreTextsEqual("ab", "ab "));
  EXPECT_FALSE(runtime::AreTextsEqual("ab", "AB"));
}

// ---------------------------------------------------------------------------
// Key decoder

struct KeyCase {
  // `bytes` is exactly one key, so its size is also the length the decoder must report. `code` and
  // `extended` count only when `status` is kKey.
  std::string name;
  std::string bytes;
  keys::Status status;
  std::uint8_t code;
  bool extended;
};

// For keys without a character of their own; `scan` is the scan code the decoder must give, marked
// as extended.
KeyCase Extended(std::string name, std::string bytes, std::uint8_t scan) {
  return {std::move(name), std::move(bytes), keys::Status::kKey, scan, true};
}
// `code` is the byte in code page 866, not the UTF-8 input: "А" arrives as two bytes and must come
// out as the single code 0x80.
KeyCase Character(std::string name, std::string bytes, std::uint8_t code) {
  return {std::move(name), std::move(bytes), keys::Status::kKey, code, false};
}
// The input must be taken off the queue in full but gives no key. If a part were left behind, its
// letters would show up as typed text.
KeyCase Swallowed(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), keys::Status::kInvalid, 0, false};
}
// Well-formed UTF-8 whose character has no place in the code page. It is kept apart from malformed
// input so that a caller can tell that a real character was typed.
KeyCase Unmapped(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), keys::Status::kUnmapped, 0, false};
}

// What xterm, tmux, screen, rxvt and the Linux console send.
std::vector<KeyCase> KeyCases() {
  // Modifiers are dropped for arrows and editing keys, so Ctrl-Up gives 72 like Up, but they
  // select other codes for function keys: F1 is 59, with Shift 84, with Ctrl 94 and with Alt 104.
  // The Ctrl-@ row builds its string by count because a literal holding just a zero byte would
  // become an empty string.
  std::vector<KeyCase> cases = {
      Extended("Up", "\x1b[A", 72),            Extended("Down", "\x1b[B", 80),
      Extended("Right", "\x1b[C", 77),         Extended("Left", "\x1b[D", 75),
      Extended("Up SS3", "\x1bOA", 72),        Extended("Down SS3", "\x1bOB", 80),
      Extended("Right SS3", "\x1bOC", 77),     Extended("Left SS3", "\x1bOD", 75),
      Extended("Ctrl-Up", "\x1b[1;5A", 72),    Extended("Shift-Down", "\x1b[1;2B", 80),
      Extended("Alt-Right", "\x1b[1;3C", 77),  Extended("Shift-Up rxvt", "\x1b[a", 72),
      Extended("Ctrl-Left rxvt", "\x1bOd", 75),
      Extended("Home CSI", "\x1b[H", 71),      Extended("Home SS3", "\x1bOH", 71),
      Extended("Home 1~", "\x1b[1~", 71),      Extended("Home 7~", "\x1b[7~", 71),
      Extended("Ctrl-Home", "\x1b[1;5H", 71),
      Extended("End CSI", "\x1b[F", 79),       Extended("End SS3", "\x1bOF", 79),
      Extended("End 4~", "\x1b[4~", 79),       Extended("End 8~", "\x1b[8~", 79),
      Extended("PgUp", "\x1b[5~", 73),         Extended("PgDn", "\x1b[6~", 81),
      Extended("Ins", "\x1b[2~", 82),          Extended("Del", "\x1b[3~", 83),
      Extended("Ctrl-Del", "\x1b[3;5~", 83),   Extended("Ctrl-PgDn rxvt", "\x1b[6^", 81),
      Extended("Ctrl-Shift-Del rxvt", "\x1b[3@", 83), Extended("Ctrl-@", std::string(1, '\0'), 3),
      Extended("F1 SS3", "\x1bOP", 59),        Extended("F2 SS3", "\x1bOQ", 60),
      Extended("F3 SS3", "\x1bOR", 61),        Extended("F4 SS3", "\x1bOS", 62),
      Extended("F1 11~", "\x1b[11~", 59),      Extended("F2 12~", "\x1b[12~", 60),
      Extended("F3 13~", "\x1b[13~", 61),      Extended("F4 14~", "\x1b[14~", 62),
      Extended("F1 console", "\x1b[[A", 59),   Extended("F2 console", "\x1b[[B", 60),
      Extended("F3 console", "\x1b[[C", 61),   Extended("F4 console", "\x1b[[D", 62),
      Extended("F5 console", "\x1b[[E", 63),   Extended("F5", "\x1b[15~", 63),
      Extended("F6", "\x1b[17~", 64),          Extended("F7", "\x1b[18~", 65),
      Extended("F8", "\x1b[19~", 66),          Extended("F9", "\x1b[20~", 67),
      Extended("F10", "\x1b[21~", 68),         Extended("F11", "\x1b[23~", 133),
      Extended("F12", "\x1b[24~", 134),
      Extended("Alt-F1 xterm", "\x1b[1;3P", 104), Extended("Alt-F1 old xterm", "\x1bO3P", 104),
      Extended("Alt-F1 rxvt", "\x1b\x1b[11~", 104), Extended("Alt-F1 11~", "\x1b[11;3~", 104),
      Extended("Shift-F1", "\x1b[1;2P", 84),   Extended("Ctrl-F1", "\x1b[1;5P", 94),
      Extended("Alt-F12", "\x1b[24;3~", 140),  Extended("Shift-Tab", "\x1b[Z", 15),
      Character("letter", "a", 'a'),           Character("Enter", "\r", 13),
      Character("Backspace", "\x7f", 127),     Character("Ctrl-H", "\b", 8),
      Character("Ctrl-C", "\x03", 3),          Character("Ctrl-Z", "\x1a", 26),
      Character("А", "А", 0x80),               Character("п", "п", 0xAF),
      Character("р", "р", 0xE0),               Character("я", "я", 0xEF),
      Character("Ё", "Ё", 0xF0),               Character("ё", "ё", 0xF1),
      Character("№", "№", 0xFC),               Character("░", "░", 0xB0),
      Character("╬", "╬", 0xCE),
      Swallowed("unknown 99~", "\x1b[99~"),    Swallowed("unknown final", "\x1b[X"),
      Swallowed("unknown SS3", "\x1bOx"),      Swallowed("unknown console", "\x1b[[Z"),
      Swallowed("three parameters", "\x1b[27;5;9~"), Swallowed("private", "\x1b[?1u"),
      Swallowed("focus in", "\x1b[I"),         Unmapped("no code page letter", "€"),
      Unmapped("emoji", "\xF0\x9F\x98\x80"),   Unmapped("Ukrainian i", "і"),
      Unmapped("e acute", "é"),                 Unmapped("combining acute", "\xCC\x81"),
      Swallowed("byte FF", "\xff"),
      Swallowed("stray continuation", "\x80"),
  };
  return cases;
}

// Shared by the tests of whole sequences. The length is compared with the case's own bytes, so it
// also holds when the caller decodes a longer input with further bytes behind the key.
void ExpectDecoded(const keys::Decoded& decoded, const KeyCase& c) {
  EXPECT_EQ(decoded.status, c.status);
  EXPECT_EQ(decoded.length, c.bytes.size());
  if (c.status == keys::Status::kKey) {
    // The casts make gtest print numbers on failure; an 8-bit value would be shown as a character.
    EXPECT_EQ(static_cast<int>(decoded.code), static_cast<int>(c.code));
    EXPECT_EQ(decoded.extended, c.extended);
  }
}

TEST(DecodeKey, GivesEachSequenceItsKeyOrSwallowsItWhole) {
  for (const KeyCase& c : KeyCases()) {
    SCOPED_TRACE(c.name + " " + testing::PrintToString(c.bytes));
    ExpectDecoded(keys::DecodeKey(Bytes(c.bytes)), c);
    // Bytes after the key are left for the next one.
    ExpectDecoded(keys::DecodeKey(Bytes(c.bytes + "x")), c);
  }
}

TEST(DecodeKey, SequenceSplitAtAnyByteWaitsForTheRestAndNeverTypesItsPieces) {
  for (const KeyCase& c : KeyCases()) {
    // The cuts run from one byte to one short of the whole, so single-byte keys are passed over
    // here. Cut UTF-8 characters go through the same check as cut escape sequences.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      std::string piece = c.bytes.substr(0, cut);
      SCOPED_TRACE(c.name + " cut to " + testing::PrintToString(piece));
      EXPECT_EQ(keys::DecodeKey(Bytes(piece)).status, keys::Status::kNeedMore);
      // The rest never came: escapes alone are the Esc key, one at a time;
      // anything else is dropped whole.
      keys::Decoded settled = keys::SettleIncomplete(Bytes(piece));
      // npos means the piece holds nothing but escapes. The rxvt Alt-F1 sequence cut after two
      // bytes is such a piece: settling takes one escape as the Esc key and leaves the second for
      // the next round.
      if (piece.find_first_not_of('\x1b') == std::string::npos) {
        EXPECT_EQ(settled.status, keys::Status::kKey);
        EXPECT_EQ(settled.length, 1u);
        EXPECT_EQ(settled.code, 27);
        EXPECT_FALSE(settled.extended);
      } else {
        EXPECT_EQ(settled.status, keys::Status::kInvalid);
        // The length is the whole piece, not one byte, because the bytes after a dropped escape
        // would otherwise be decoded as letters.
        EXPECT_EQ(settled.length, piece.size());
      }
    }
  }
}

// rxvt ends its shifted keys with "$", elsewhere an intermediate byte: taken
// for one, the key would wait for a final byte that never comes.
TEST(DecodeKey, RxvtShiftedKeysEndWithDollar) {
  // Shift is dropped here as well: the scan codes equal those of plain PgUp, Home and Del in
  // KeyCases.
  for (const KeyCase& c : {Extended("Shift-PgUp rxvt", "\x1b[5$", 73),
                           Extended("Shift-Home rxvt", "\x1b[7$", 71),
                           Extended("Shift-Del rxvt", "\x1b[3$", 83)}) {
    SCOPED_TRACE(c.name);
    ExpectDecoded(keys::DecodeKey(Bytes(c.bytes)), c);
  }
}

TEST(DecodeKey, EscapesArrivingTogetherAreOneEscKeyEach) {
  // Esc pressed several times before the pause: as many Esc keys, as the
  // input loop takes them (decode, and settle what stays incomplete).
  for (int presses : {2, 3, 4}) {
    SCOPED_TRACE(std::to_string(presses) + " presses");
    std::string pending(static_cast<std::size_t>(presses), '\x1b');
    int escKeys = 0;
    while (!pending.empty()) {
      keys::Decoded decoded = keys::DecodeKey(Bytes(pending));
      // An escape followed by nothing, or by more escapes, may still begin a sequence, so
      // DecodeKey can ask for more. No more bytes come in this test, which makes settling the
      // right answer, as after a pause at the keyboard.
      if (decoded.status == keys::Status::kNeedMore) decoded = keys::SettleIncomplete(Bytes(pending));
      // A length of zero would erase nothing and keep the loop running for good, so it ends the
      // test here.
      ASSERT_GT(decoded.length, 0u);
      if (decoded.status == keys::Status::kKey && decoded.code == 27 && !decoded.extended) ++escKeys;
      pending.erase(0, decoded.length);
    }
    EXPECT_EQ(escKeys, presses);
  }
}

// Every key in `bytes`, as the console's input loop takes them: decimal
// codes, "x" before a scan code, "(" and ")" for the paste brackets, "?"
// for a character without a code; what stays incomplete is settled.
std::string DecodeAll(std::string pending) {
  // The text is built up key by key with a blank after each entry, so an expected value such as
  // "27 97 " shows the number, order and kind of the keys at once.
  std::string keys;
  while (!pending.empty()) {
    keys::Decoded decoded = keys::DecodeKey(Bytes(pending));
    if (decoded.status == keys::Status::kNeedMore) decoded = keys::SettleIncomplete(Bytes(pending));
    // Without progress the loop would not end. The marker makes the caller's comparison fail while
    // still showing the keys found up to that point.
    if (decoded.length == 0) return keys + "<stuck>";
    switch (decoded.status) {
      case keys::Status::kKey:
        if (decoded.extended) keys += 'x';
        keys += std::to_string(decoded.code);
        keys += ' ';
        break;
      case keys::Status::kPasteStart: keys += "( "; break;
      case keys::Status::kPasteEnd: keys += ") "; break;
      case keys::Status::kUnmapped: keys += "? "; break;
      // Swallowed sequences leave no mark in the result but are still erased below. That is why
      // "\x1b[200^a" gives just "97 ".
      default: break;
    }
    pending.erase(0, decoded.length);
  }
  return keys;
}

// No Alt with a character: Esc before anything that starts no sequence is
// the Esc key, and what follows is a key of its own.
TEST(DecodeKey, EscBeforeAKeyAndPasteBracketsAreKeysOfTheirOwn) {
  struct Case {
    std::string name, bytes, keys;
  };
  // Several literals are split after the escape because a hex escape takes in every hex digit that
  // follows it, and "a", "A" and "1" are such digits. The codes are decimal: "А" is 0x80 and shows
  // as 128, "Я" is 0x9F and shows as 159. Inside the brackets CR and LF come through as plain 13
  // and 10; turning them into blanks is the line editor's work.
  const Case cases[] = {
      {"Esc then a Latin letter", "\x1b" "a", "27 97 "},
      {"Esc then a capital", "\x1b" "A", "27 65 "},
      {"Esc then a digit", "\x1b" "1", "27 49 "},
      {"Esc then a Cyrillic letter", "\x1bА", "27 128 "},
      {"Esc then a letter the code page lacks", "\x1b€", "27 ? "},
      {"Esc then Backspace", "\x1b\x7f", "27 127 "},
      {"Esc Esc then a letter", "\x1b\x1b" "a", "27 27 97 "},
      {"Alt-Up rxvt", "\x1b\x1b[A", "x72 "},
      {"Esc then Enter", "\x1b\r", "27 13 "},
      {"Esc then a line feed", "\x1b\n", "27 10 "},
      {"Esc then Tab", "\x1b\t", "27 9 "},
      {"Esc then Ctrl-C", "\x1b\x03", "27 3 "},
      {"pasted text", "\x1b[200~ab\r\n\x1b[201~", "( 97 98 13 10 ) "},
      {"paste with a key sequence in it", "\x1b[200~\x1b[A\x1b[201~x", "( x72 ) 120 "},
      {"paste of letters the code page lacks", "\x1b[200~é€Я\x1b[201~", "( ? ? 159 ) "},
      {"200 with another ending is no bracket", "\x1b[200^a", "97 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeAll(c.bytes), c.keys);
  }
}

TEST(DecodeKey, OnlyAnEscapeWaitsOutThePause) {
  // `pending` tells whether more bytes could still change what the escape means.
  struct Case {
    std::string bytes;
    bool pending;
  };
  // The cut characters "\xD0" and "\xF0\x9F" are incomplete for DecodeKey too, yet they are not
  // pending escapes. An escape before "a" or "\xD0" is already settled as the Esc key, because
  // neither byte can continue a sequence. Empty input is not pending either.
  const Case cases[] = {
      {"\x1b", true},      {"\x1b[", true},  {"\x1b[1;5", true}, {"\x1b\x1b", true},
      {"\x1bO", true},     {"\xD0", false},  {"\xF0\x9F", false}, {"\x1b[A", false},
      {"\x1b" "a", false}, {"\x1b\xD0", false}, {"a", false},        {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(keys::IsPendingEscape(Bytes(c.bytes)), c.pending);
  }
}

// ---------------------------------------------------------------------------
// Line editor

struct EditCase {
  std::string name;
  // The edit depends on the key and on the state left by the rows before it, so a row has no
  // meaning by itself.
  editor::Keystroke key;
  std::string text;  // the line after the key
  // Counted in characters at the end of the line. The screen can be updated from these two numbers
  // without drawing the line again.
  std::size_t erased, appended;
};

// The three fields are the code, whether it is an extended key, and whether it came from a paste.
editor::Keystroke Typed(std::uint8_t code) { return {code, false, false}; }
// The paste mark changes what control codes do: typed 13 finishes the line, while pasted 13 does
// not.
editor::Keystroke Pasted(std::uint8_t code) { return {code, false, true}; }

TEST(LineEditor, EachKeyChangesTheTextAtItsEndAndSaysWhatToDraw) {
  editor::EditorState state;
  // The previous line is filled in by hand, byte and length together, so the recall keys have
  // something to take from.
  for (char c : std::string("hello")) state.previous.text[state.previous.length++] = c;
  // The rows form one session and their order matters. Recall continues at the current length:
  // with "a" in the line Ctrl-D takes the second letter of "hello" and gives "ae", then Ctrl-F
  // adds the remaining "llo", 3 characters. At equal length there is nothing left to recall. Esc
  // then erases the three characters of "ael". In the pasted rows Backspace and Esc do not edit,
  // so text from elsewhere cannot delete what was typed.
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
    // ApplyKey returns the new state instead of changing its argument, so without this line each
    // key would meet the first, empty line again.
    state = result.state;
    EXPECT_EQ(editor::TextOf(state.line), step.text);
    EXPECT_EQ(result.erased, step.erased);
    EXPECT_EQ(result.appended, step.appended);
    EXPECT_FALSE(state.finished);
  }
  // Ctrl-A has just emptied the line, so this also shows that an empty line can be submitted.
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
  // A run of line ends, mixed or not, counts once: the five bytes between "a" and "b" become one
  // blank, and a tab in the run joins it. A run with no text before it leaves no blank at the
  // front, so "\r\n" and then "x" give "x".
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
    // The UTF-8 bytes are passed one by one as if they were codes. The editor keeps bytes from
    // 0x80 up as they are, so the text can be compared with the UTF-8 literal without conversion.
    for (char code : c.pasted) {
      state = editor::ApplyKey(state, Pasted(static_cast<std::uint8_t>(code))).state;
    }
    // The end of the paste drops a blank that is still waiting for text. After "ab\n" the typed
    // "c" therefore follows directly and gives "abc".
    state = editor::EndPaste(state);
    for (char code : c.typed) {
      state = editor::ApplyKey(state, Typed(static_cast<std::uint8_t>(code))).state;
    }
    EXPECT_EQ(editor::TextOf(state.line), c.text);
    EXPECT_FALSE(state.finished);
  }
  // The blank is drawn with the text after it, in one step.
  editor::EditorState state;
  // The line end in the middle only leaves a blank waiting. The "b" then brings it in, so its step
  // reports two characters: the blank and the letter.
  state = editor::ApplyKey(state, Pasted('a')).state;
  state = editor::ApplyKey(state, Pasted('\n')).state;
  editor::EditStep next = editor::ApplyKey(state, Pasted('b'));
  EXPECT_EQ(next.appended, 2u);
}

TEST(LineEditor, TakesAtMost126CharactersTypedPastedOrRecalled) {
  editor::EditorState state;
  // Of the 130 pasted characters the first 126 are kept. The last four are refused without ending
  // the line or pushing out earlier text.
  for (int i = 0; i < 130; ++i) state = editor::ApplyKey(state, Pasted(static_cast<std::uint8_t>('a' + i % 26))).state;
  EXPECT_EQ(state.line.length, editor::kLineLimit);
  EXPECT_EQ(editor::ApplyKey(state, Typed('z')).appended, 0u);

  editor::EditorState recalled;
  // The full line of 126 serves as the previous line, to test that recall keeps to the same limit.
  recalled.previous = state.line;
  recalled = editor::ApplyKey(recalled, Typed('x')).state;
  // One character is typed already, so Ctrl-F takes the previous line from its second character
  // on: 125 characters, which fills the line exactly.
  editor::EditStep rest = editor::ApplyKey(recalled, Typed(6));
  EXPECT_EQ(rest.state.line.length, editor::kLineLimit);
  EXPECT_EQ(rest.appended, editor::kLineLimit - 1);
  // The typed "x" keeps its place, and "b" and "c" come from the same positions of the previous
  // line.
  EXPECT_EQ(editor::TextOf(rest.state.line).substr(0, 3), "xbc");
}

// ---------------------------------------------------------------------------
// The view of a low window

// As high as it can be with the cursor's row in sight: the menu shows from
// the top, a field on the last rows pulls the view down.
TEST(ViewTopRow, KeepsTheCursorInSightAndTheTopOfTheScreenWhenItCan) {
  // Cursor rows count from 1, and `top` is the number of screen rows hidden above the window, 0
  // when the view begins at the first row.
  struct Case {
    int cursorRow, windowRows, top;
  };
  // The view moves only as far as the cursor requires: row 25 in 10 rows hides 25 - 10 = 15 rows
  // and puts the cursor on the last visible one. When the row fits, as 24 in 24 does, the
  // difference is zero or below and the top stays 0.
  const Case cases[] = {
      {9, 24, 0}, {24, 24, 0}, {25, 24, 1}, {25, 23, 2},
      {10, 10, 0}, {11, 10, 1}, {25, 10, 15}, {1, 10, 0},
      {30, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.cursorRow) + " in " + std::to_string(c.windowRows));
    EXPECT_EQ(view::TopRow(c.cursorRow, c.windowRows), c.top);
  }
}

// ---------------------------------------------------------------------------
// UTF-8 decoder

TEST(DecodeUtf8, TakesValidCharactersAndRefusesMalformedOnes) {
  using cp866::Utf8Status;
  struct Case {
    std::string name;
    std::string bytes;
    Utf8Status status;
    std::size_t length;  // for a refusal: bytes swallowed, 0 when any
    char32_t codePoint;
  };
  // The rows sit on both sides of each limit of UTF-8: "\xE0\x9F\xBF" would be 0x7FF written too
  // long and is refused, while "\xE0\xA0\x80" is 0x800, the first value that needs three bytes. In
  // a cut character only the bytes that belonged to it are swallowed: of "\xE2\x96\x41" two go and
  // the "A" remains. The same start at the end of the input is not wrong yet and asks for more.
  const Case cases[] = {
      {"ASCII", "A", Utf8Status::kComplete, 1, U'A'},
      {"lowest two-byte", "\xC2\x80", Utf8Status::kComplete, 2, 0x80},
      {"highest two-byte", "\xDF\xBF", Utf8Status::kComplete, 2, 0x7FF},
      {"lowest three-byte", "\xE0\xA0\x80", Utf8Status::kComplete, 3, 0x800},
      {"below surrogates", "\xED\x9F\xBF", Utf8Status::kComplete, 3, 0xD7FF},
      {"above surrogates", "\xEE\x80\x80", Utf8Status::kComplete, 3, 0xE000},
      {"highest three-byte", "\xEF\xBF\xBF", Utf8Status::kComplete, 3, 0xFFFF},
      {"lowest four-byte", "\xF0\x90\x80\x80", Utf8Status::kComplete, 4, 0x10000},
      {"highest code point", "\xF4\x8F\xBF\xBF", Utf8Status::kComplete, 4, 0x10FFFF},
      {"overlong C0", "\xC0\x80", Utf8Status::kInvalid, 0, 0},
      {"overlong C1", "\xC1\xBF", Utf8Status::kInvalid, 0, 0},
      {"overlong three-byte", "\xE0\x80\x80", Utf8Status::kInvalid, 0, 0},
      {"overlong three-byte max", "\xE0\x9F\xBF", Utf8Status::kInvalid, 0, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", Utf8Status::kInvalid, 0, 0},
      {"high surrogate", "\xED\xA0\x80", Utf8Status::kInvalid, 0, 0},
      {"low surrogate", "\xED\xBF\xBF", Utf8Status::kInvalid, 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Utf8Status::kInvalid, 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", Utf8Status::kInvalid, 0, 0},
      {"byte FF", "\xFF", Utf8Status::kInvalid, 1, 0},
      {"stray continuation", "\x80", Utf8Status::kInvalid, 1, 0},
      {"stray continuation BF", "\xBF\x41", Utf8Status::kInvalid, 1, 0},
      // A cut character leaves the byte after it alone.
      {"cut two-byte", "\xD0\x41", Utf8Status::kInvalid, 1, 0},
      {"cut three-byte", "\xE2\x96\x41", Utf8Status::kInvalid, 2, 0},
      {"cut four-byte", "\xF0\x9F\x98\x41", Utf8Status::kInvalid, 3, 0},
      {"cut before Esc", "\xD0\x1b", Utf8Status::kInvalid, 1, 0},
      {"truncated two-byte", "\xD0", Utf8Status::kNeedMore, 0, 0},
      {"truncated three-byte", "\xE2\x96", Utf8Status::kNeedMore, 0, 0},
      {"truncated four-byte", "\xF0\x9F\x98", Utf8Status::kNeedMore, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + testing::PrintToString(c.bytes));
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(Bytes(c.bytes));
    EXPECT_EQ(decoded.status, c.status);
    if (c.status == Utf8Status::kComplete) {
      EXPECT_EQ(decoded.length, c.length);
      // Compared as plain integers so that a failure prints numbers that can be looked up.
      EXPECT_EQ(static_cast<std::uint32_t>(decoded.codePoint), static_cast<std::uint32_t>(c.codePoint));
    } else if (c.status == Utf8Status::kInvalid) {
      // A refusal has to take at least one byte, or a reading loop would stand still on it, and it
      // may not claim more bytes than it was given.
      EXPECT_GE(decoded.length, 1u);
      EXPECT_LE(decoded.length, c.bytes.size());
      if (c.length != 0) {
        EXPECT_EQ(decoded.length, c.length);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Code page 866

TEST(Cp866, GlyphsMatchTheSystemTableAndControlCodesShowAsPictures) {
  // The counter is an int on purpose: an 8-bit one would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int code = 0x20; code <= 0xFF; ++code) {
    if (code == 0x7F) continue;  // the system gives DEL itself
    SCOPED_TRACE("code " + std::to_string(code));
    std::string byte(1, static_cast<char>(code));
    EXPECT_EQ(cp866::GlyphOf(static_cast<std::uint8_t>(code)), Convert("UTF-8", "IBM866", byte));
  }
  // The list begins with code 1, so the picture for a code is at index code - 1, and 31 entries
  // reach to 0x1F. A picture added or removed in the middle would shift the ones after it.
  const std::string pictures[] = {"☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂",
                                  "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§", "▬",
                                  "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
  for (int code = 0x01; code <= 0x1F; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_EQ(cp866::GlyphOf(static_cast<std::uint8_t>(code)), pictures[code - 1]);
  }
  EXPECT_EQ(cp866::GlyphOf(0x7F), "⌂");
  // Each glyph is one printable character: no code reaches the terminal as a control.
  for (int code = 0; code <= 0xFF; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    // This pass includes code 0, which neither the table comparison nor the picture list covers.
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    cp866::Utf8Decoded decoded = cp866::DecodeUtf8(cp866::AsBytes(glyph));
    // It stops here on failure because the length and code point checked next mean something only
    // for a complete character.
    ASSERT_EQ(decoded.status, cp866::Utf8Status::kComplete);
    // Equal lengths prove that nothing follows the first character in the glyph.
    EXPECT_EQ(decoded.length, glyph.size());
    // Besides the codes below 0x20, terminals may act on 0x7F to 0x9F. The bound is exact: code
    // 0xFF shows as the no-break space, U+00A0, the first value allowed again.
    EXPECT_TRUE(decoded.codePoint >= 0x20 && !(decoded.codePoint >= 0x7F && decoded.codePoint < 0xA0));
  }
}

TEST(Cp866, TypedCharactersGiveTheirCodes) {
  // In this range a character's code point and its code are the same number.
  for (int code = 0x20; code <= 0x7E; ++code) EXPECT_EQ(cp866::CodeOf(static_cast<char32_t>(code)), code);
  for (int code = 0x80; code <= 0xFF; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::string_view glyph = cp866::GlyphOf(static_cast<std::uint8_t>(code));
    // A round trip from code to glyph to code point and back. If two codes shared one glyph, at
    // least one of them would come back as the other and fail.
    EXPECT_EQ(cp866::CodeOf(cp866::DecodeUtf8(cp866::AsBytes(glyph)).codePoint), code);
  }
  // -1 means the code page has no such character. It cannot be confused with a code, since those
  // run from 0 to 255.
  EXPECT_EQ(cp866::CodeOf(U'€'), -1);
  EXPECT_EQ(cp866::CodeOf(U'ä'), -1);
  EXPECT_EQ(cp866::CodeOf(0x1F600), -1);
}

TEST(Cp866, EncodedLiteralMatchesTheSystemConversion) {
  // constexpr makes the compiler do the encoding, so the program text holds ready code page bytes
  // and no conversion runs for such literals.
  constexpr auto kText = cp866::Encode(
      "Съешь же ещё этих мягких французских булок, да выпей чаю! "
      "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя № 1-9");
  // The same text a second time, left in UTF-8 as input for glibc. A change to one copy has to be
  // made in the other.
  const std::string utf8 =
      "Съешь же ещё этих мягких французских булок, да выпей чаю! "
      "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя № 1-9";
  // Both sides are printed in escaped form because code page bytes are not valid UTF-8 and would
  // be unreadable in a failure message.
  EXPECT_EQ(testing::PrintToString(std::string(kText)), testing::PrintToString(Convert("IBM866", "UTF-8", utf8)));
  // A short pair with its bytes written out, checked without help from iconv.
  EXPECT_EQ(std::string_view(cp866::Encode("Ёж")), "\xF0\xA6");
}

// ---------------------------------------------------------------------------
// Random numbers and the date

TEST(RandomBelow, StaysInRangeAndReachesEveryValue) {
  runtime::SeedRandom();
  for (int n : {1, 2, 3, 7, 10}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::set<int> seen;
    // With ten values the chance that 2000 even draws miss one is about 10 * 0.9^2000, far too
    // small to make the test fail by luck. For n = 1 the only value allowed is 0.
    for (int draw = 0; draw < 2000; ++draw) {
      int value = runtime::RandomBelow(n);
      ASSERT_GE(value, 0);
      ASSERT_LT(value, n);
      seen.insert(value);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), n);
  }
  // For a range this wide only the bounds are checked, as 2000 draws cannot reach 32767 different
  // values.
  for (int draw = 0; draw < 2000; ++draw) {
    int value = runtime::RandomBelow(32767);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 32767);
  }
}

TEST(Today, IsTheDateOfTheLocalZone) {
  // Zones 26 hours apart never share a date, so a UTC date fails one of them.
  for (const char* zone : {"EAST-14", "WEST+12"}) {
    // In this notation the sign is the reverse of the usual one: "EAST-14" is 14 hours ahead of
    // UTC and "WEST+12" is 12 hours behind it.
    SCOPED_TRACE(zone);
    // The zone is set in a child process because TZ belongs to the whole process and would stay
    // changed for later tests.
    ChildResult child = RunInChild([zone] {
      ::setenv("TZ", zone, 1);
      ::tzset();
      auto dateNow = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        // localtime_r counts years from 1900 and months from 0, hence the two additions.
        return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) +
               "-" + std::to_string(local.tm_mday);
      };
      // Midnight may pass while the date is being read. Taking the expected date before and after
      // means the result must equal one of them, so the test does not fail at the change of day.
      std::string before = dateNow();
      runtime::CalendarDate today = runtime::Today();
      std::string after = dateNow();
      std::string got = std::to_string(today.year) + "-" + std::to_string(today.month) + "-" +
                        std::to_string(today.day);
      // On a mismatch the child prints both dates, which then appear in the parent's failure
      // message.
      std::printf("%s", got == before || got == after ? "same" : (got + " not " + before).c_str());
    });
    EXPECT_EQ(child.output, "same");
  }
}

// ---------------------------------------------------------------------------
// Files and error codes

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change so that TearDown can go back to it.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.Path());
    // With the failure test in force a failed call ends the process. Suspended, it leaves its code
    // behind for the test to take.
    runtime::SuspendFailureTest();
    // Clears a code left from earlier, which would otherwise hide the first one of this test,
    // since a later code does not replace it.
    runtime::TakeErrorCode();
  }
  void TearDown() override {
    // The code is taken before the failure test comes back into force, so an error that a test
    // left behind is not carried into checked code.
    runtime::TakeErrorCode();
    runtime::ResumeFailureTest();
    // Leaves the temporary directory before the `directory_` member is destroyed, so the process
    // does not stay in a directory that is going away.
    std::filesystem::current_path(previous_);
  }
  // Names are relative and so refer to the temporary directory that SetUp has entered.
  static std::string Contents(const char* name) { return support::ReadFileBytes(name); }
  static void Put(const char* name, std::string_view bytes) { support::WriteFileBytes(name, bytes); }

  // Built with the fixture object, so the path is ready when SetUp runs.
  support::TempDir directory_{"console-files"};
  std::filesystem::path previous_;
};

TEST_F(FilesTest, TextFileLinesEndWithCrLfAndCreatingEmptiesTheFile) {
  const std::string longLine(10000, 'x');  // past the write buffer
  files::TextFile file;
  files::CreateTextFile(file, "Report.txt");
  files::WriteTextLine(file, "first");
  files::WriteTextLine(file, "");
  files::WriteTextLine(file, cp866::Encode("Отчет"));
  files::WriteTextLine(file, longLine);
  files::CloseTextFile(file);
  // One check is enough for all the calls above, because the first error code is kept until it is
  // taken.
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  // The empty line appears as a bare CR LF, and the Cyrillic word is stored in code page bytes, as
  // it was passed in.
  EXPECT_EQ(Contents("Report.txt"), "first\r\n\r\n\x8E\xE2\xE7\xA5\xE2\r\n" + longLine + "\r\n");

  // Creating the same name again succeeds and throws the old text away. CreateRecordFile differs
  // here: it refuses a name that exists.
  files::CreateTextFile(file, "Report.txt");
  files::CloseTextFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Report.txt"), "");
}

TEST_F(FilesTest, RecordFileIsWrittenReadPositionedAndMeasuredByRecords) {
  files::RecordFile file;
  files::CreateRecordFile(file, "Data.dat", 8);
  // Each literal is exactly 8 characters, the record size. Its closing zero is not part of the
  // record.
  for (const char* record : {"record0.", "record1.", "record2."}) files::WriteRecord(file, record);
  EXPECT_EQ(files::SizeInRecords(file), 3);
  EXPECT_TRUE(files::IsAtEnd(file));
  // No room for a closing zero, so the texts below are made with an explicit length of 8.
  char record[8];
  // Records count from 0, so this is the second one. Reading it moves the position to record 2,
  // where the next write lands.
  files::SeekRecord(file, 1);
  EXPECT_FALSE(files::IsAtEnd(file));
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "record1.");
  files::WriteRecord(file, "second2.");  // over record 2, already read ahead
  EXPECT_TRUE(files::IsAtEnd(file));
  // Reading the record back shows that the new bytes are seen, not the older copy fetched ahead of
  // the write.
  files::SeekRecord(file, 2);
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "second2.");
  // Reopening puts the position back at record 0 and keeps the contents.
  files::ReopenRecordFile(file);
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "record0.");
  files::CloseRecordFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Data.dat"), "record0.record1.second2.");

  // Opened afresh, the size comes from the file itself: 24 bytes in records of 8 make 3.
  files::OpenRecordFile(file, "Data.dat", 8);
  EXPECT_EQ(files::SizeInRecords(file), 3);
  files::CloseRecordFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
}

TEST_F(FilesTest, FailedCallsLeaveTheSystemErrorCode) {
  Put("Data.dat", "kept");
  files::RecordFile file;
  // Creating a record file over an existing one is refused, and the four bytes already there must
  // survive the attempt.
  files::CreateRecordFile(file, "Data.dat", 8);
  EXPECT_EQ(runtime::TakeErrorCode(), EEXIST);
  EXPECT_EQ(Contents("Data.dat"), "kept");
  files::OpenRecordFile(file, "Missing.dat", 8);
  EXPECT_EQ(runtime::TakeErrorCode(), ENOENT);
  files::TextFile text;
  // Here it is the directory that is missing. Creating a file does not create the directories on
  // its path.
  files::CreateTextFile(text, "no-such-dir/Report.txt");
  EXPECT_EQ(runtime::TakeErrorCode(), ENOENT);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
}

TEST_F(FilesTest, ReadingIntoAFragmentIsAShortRead) {
  // Twelve bytes: one whole record and a fragment of four.
  Put("Data.dat", "record0.frag");
  files::RecordFile file;
  files::OpenRecordFile(file, "Data.dat", 8);
  // Only whole records count: 12 / 8 gives 1.
  EXPECT_EQ(files::SizeInRecords(file), 1);
  char record[8];
  files::ReadRecord(file, record);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  // Four bytes remain, so this is not the end although the last whole record has been read. A loop
  // that runs until IsAtEnd will therefore meet the short read, while one that counts by
  // SizeInRecords will not.
  EXPECT_FALSE(files::IsAtEnd(file));
  files::ReadRecord(file, record);
  EXPECT_EQ(runtime::TakeErrorCode(), runtime::kShortRead);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);  // taking it reset it
  files::CloseRecordFile(file);
}

TEST_F(FilesTest, EveryStepOnAFileNotOpenIsError103) {
  // Freshly made file objects count as not open, with no earlier call needed.
  files::RecordFile closed;
  files::TextFile closedText;
  char record[8];
  // The lambdas hold references to the objects above, so all the steps work on the same two files
  // that are not open.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"read", [&] { files::ReadRecord(closed, record); }},
      {"write", [&] { files::WriteRecord(closed, "record0."); }},
      {"seek", [&] { files::SeekRecord(closed, 0); }},
      {"size", [&] { files::SizeInRecords(closed); }},
      {"at end", [&] { files::IsAtEnd(closed); }},
      {"close", [&] { files::CloseRecordFile(closed); }},
      {"reopen", [&] { files::ReopenRecordFile(closed); }},
      {"text line", [&] { files::WriteTextLine(closedText, "line"); }},
      {"text close", [&] { files::CloseTextFile(closedText); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    // Taking the code after each step also resets it. Otherwise the first step's code would stay
    // and make the later steps pass without being tested.
    EXPECT_EQ(runtime::TakeErrorCode(), runtime::kNotOpen);
  }
  // A closed file is not open either; the first code of several is kept.
  files::CreateRecordFile(closed, "Data.dat", 8);
  files::CloseRecordFile(closed);
  files::ReadRecord(closed, record);
  // By itself this would leave ENOENT, but the read before it has already left kNotOpen and that
  // one stays.
  files::OpenRecordFile(closed, "Missing.dat", 8);
  EXPECT_EQ(runtime::TakeErrorCode(), runtime::kNotOpen);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
}

TEST_F(FilesTest, WriteBeyondTheFileSizeLimitLeavesTheFileAsItWas) {
  struct Case {
    rlim_t limit;
    int code;  // a partial write, or none at all
  };
  // Two records fill 16 bytes. With a limit of 20 the third gets four of its eight bytes down, a
  // partial write; with 16 not one byte fits and the system's own EFBIG comes through.
  for (Case c : {Case{20, runtime::kShortWrite}, Case{16, EFBIG}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    // The second round needs a free name, since CreateRecordFile refuses an existing file.
    std::filesystem::remove("Data.dat");
    ChildResult child = RunInChild([limit = c.limit] {
      files::RecordFile file;
      files::CreateRecordFile(file, "Data.dat", 8);
      files::WriteRecord(file, "record0.");
      files::WriteRecord(file, "record1.");
      // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that can
      // be turned into a code.
      std::signal(SIGXFSZ, SIG_IGN);
      // The limit is set after the two good records, and in the child, because it holds for the
      // whole process and a lowered hard limit cannot normally be raised again.
      rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      files::WriteRecord(file, "record2.");
      std::printf("%d", runtime::TakeErrorCode());
    });
    EXPECT_EQ(child.output, std::to_string(c.code));
    // In both rounds exactly the first two records remain. With the limit of 20 this means that
    // the four bytes already written were taken away again.
    EXPECT_EQ(Contents("Data.dat"), "record0.record1.");
  }
}

// ---------------------------------------------------------------------------
// The fatal stop

TEST_F(FilesTest, FailureWithTheTestInForceIsTheFatalStopReport) {
  // Four bytes, less than one record of 8, so the first read falls short.
  Put("Short.dat", "frag");
  struct Case {
    std::string name;
    std::function<void()> step;
    // Both the exit status of the child and the number in its report.
    int code;
  };
  const Case cases[] = {
      {"short read", [] {
         files::RecordFile file;
         files::OpenRecordFile(file, "Short.dat", 8);
         char record[8];
         files::ReadRecord(file, record);
       }, 100},
      {"short write", [] {
         files::RecordFile file;
         files::CreateRecordFile(file, "Limited.dat", 8);
         std::signal(SIGXFSZ, SIG_IGN);
         // Room for half a record, so the write begins but cannot finish.
         rlimit size{4, 4};
         ::setrlimit(RLIMIT_FSIZE, &size);
         files::WriteRecord(file, "record0.");
       }, 101},
      {"not open", [] {
         files::RecordFile file;
         files::SeekRecord(file, 0);
       }, 103},
      {"missing file", [] {
         files::RecordFile file;
         files::OpenRecordFile(file, "Missing.dat", 8);
       }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult child = RunInChild([&c] {
      // The fixture has suspended the failure test and the child inherits that. Resuming it here
      // leaves the parent's own setting as it was.
      runtime::ResumeFailureTest();
      c.step();
      // Reached only if the step returned. The status would then be 0 and the output no report, so
      // both checks fail.
      std::printf("not stopped");
    });
    EXPECT_EQ(child.status, c.code);
    EXPECT_TRUE(support::IsRuntimeErrorReport(child.output, c.code, "\r\n"))
        << testing::PrintToString(child.output);
  }
}

// A default argument is evaluated at the place of the call, so `where` describes the caller's line
// and not this one. Runtime functions that take a Place in the same way can name their caller.
runtime::Place PlaceOfCall(runtime::Place where = runtime::Place::current()) { return where; }

TEST(Place, NamesTheCallersFileAndLineInHexadecimal) {
  // The call must stay on the very next line, or the expected number no longer fits.
  int line = __LINE__ + 1;
  runtime::Place where = PlaceOfCall();
  EXPECT_EQ(where.line, line);
  EXPECT_TRUE(std::string_view(where.file).ends_with("console_unit_test.cpp")) << where.file;
  // The part before the colon depends on the file and is 0000 for this one; the part after it is
  // the line in at least four hexadecimal digits.
  EXPECT_EQ(runtime::PlaceText(where), "0000:" + [line] {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(line));
    return std::string(hex);
  }());
  EXPECT_EQ(runtime::PlaceText({"/src/readercard/readers.cpp", 164}), "0013:00A4");
  // Only the low 16 bits of the line are shown, so 0x1ABCD loses its leading 1 and the text keeps
  // its fixed width.
  EXPECT_EQ(runtime::PlaceText({"console/files.cpp", 0x1ABCD}), "0002:ABCD");
}

}  // namespace
