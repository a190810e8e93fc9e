// The key decoder: the sequences terminals send, split or together.

#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console/cp866.h"

namespace {

// The span owns nothing, so the text must outlive its use. A temporary such as c.bytes + "x" lives
// to the end of the full expression, which is long enough for a decode made there.
std::span<const std::uint8_t> Bytes(const std::string& text) { return cp866::AsBytes(text); }

// Key decoder

struct KeyCase {
  std::string name;
  std::string bytes;
  keys::Status status;
  // A scan code when extended is true, otherwise the character's code page 866 byte or control
  // code. The pair matters: 3 is Ctrl-C as a character and Ctrl-@ as an extended key.
  std::uint8_t code;
  bool extended;
};

// A key without a character, told by its scan code: every spelling of Up expects 72.
KeyCase Extended(std::string name, std::string bytes, std::uint8_t scan) {
  return {std::move(name), std::move(bytes), keys::Status::kKey, scan, true};
}
KeyCase Character(std::string name, std::string bytes, std::uint8_t code) {
  return {std::move(name), std::move(bytes), keys::Status::kKey, code, false};
}
// A sequence that is complete but means no key. It must still be consumed to its last byte, or its
// tail would be typed as letters.
KeyCase Swallowed(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), keys::Status::kInvalid, 0, false};
}
// A well-formed character that code page 866 has no byte for; it is told apart from kInvalid so
// that the caller can react to it.
KeyCase Unmapped(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), keys::Status::kUnmapped, 0, false};
}

// What xterm, tmux, screen, rxvt and the Linux console send.
std::vector<KeyCase> KeyCases() {
  // Modifiers are dropped on arrows and editing keys, so Ctrl-Up is 72 like Up, but they pick
  // another code on function keys: F1 is 59, with Shift 84, with Ctrl 94, with Alt 104. The
  // Cyrillic letters fall in two ranges, А to п at 0x80 to 0xAF and р to я at 0xE0 to 0xEF, so
  // both sides of the gap are tried. Ctrl-@ is built with a count because the literal "\0" would
  // convert to an empty string.
  std::vector<KeyCase> cases = {
      Extended("Up", "\x1b[A", 72),
      Extended("Down", "\x1b[B", 80),
      Extended("Right", "\x1b[C", 77),
      Extended("Left", "\x1b[D", 75),
      Extended("Up SS3", "\x1bOA", 72),
      Extended("Down SS3", "\x1bOB", 80),
      Extended("Right SS3", "\x1bOC", 77),
      Extended("Left SS3", "\x1bOD", 75),
      Extended("Ctrl-Up", "\x1b[1;5A", 72),
      Extended("Shift-Down", "\x1b[1;2B", 80),
      Extended("Alt-Right", "\x1b[1;3C", 77),
      Extended("Shift-Up rxvt", "\x1b[a", 72),
      Extended("Ctrl-Left rxvt", "\x1bOd", 75),
      Extended("Home CSI", "\x1b[H", 71),
      Extended("Home SS3", "\x1bOH", 71),
      Extended("Home 1~", "\x1b[1~", 71),
      Extended("Home 7~", "\x1b[7~", 71),
      Extended("Ctrl-Home", "\x1b[1;5H", 71),
      Extended("End CSI", "\x1b[F", 79),
      Extended("End SS3", "\x1bOF", 79),
      Extended("End 4~", "\x1b[4~", 79),
      Extended("End 8~", "\x1b[8~", 79),
      Extended("PgUp", "\x1b[5~", 73),
      Extended("PgDn", "\x1b[6~", 81),
      Extended("Ins", "\x1b[2~", 82),
      Extended("Del", "\x1b[3~", 83),
      Extended("Ctrl-Del", "\x1b[3;5~", 83),
      Extended("Ctrl-PgDn rxvt", "\x1b[6^", 81),
      Extended("Ctrl-Shift-Del rxvt", "\x1b[3@", 83),
      Extended("Ctrl-@", std::string(1, '\0'), 3),
      Extended("F1 SS3", "\x1bOP", 59),
      Extended("F2 SS3", "\x1bOQ", 60),
      Extended("F3 SS3", "\x1bOR", 61),
      Extended("F4 SS3", "\x1bOS", 62),
      Extended("F1 11~", "\x1b[11~", 59),
      Extended("F2 12~", "\x1b[12~", 60),
      Extended("F3 13~", "\x1b[13~", 61),
      Extended("F4 14~", "\x1b[14~", 62),
      Extended("F1 console", "\x1b[[A", 59),
      Extended("F2 console", "\x1b[[B", 60),
      Extended("F3 console", "\x1b[[C", 61),
      Extended("F4 console", "\x1b[[D", 62),
      Extended("F5 console", "\x1b[[E", 63),
      Extended("F5", "\x1b[15~", 63),
      Extended("F6", "\x1b[17~", 64),
      Extended("F7", "\x1b[18~", 65),
      Extended("F8", "\x1b[19~", 66),
      Extended("F9", "\x1b[20~", 67),
      Extended("F10", "\x1b[21~", 68),
      Extended("F11", "\x1b[23~", 133),
      Extended("F12", "\x1b[24~", 134),
      Extended("Alt-F1 xterm", "\x1b[1;3P", 104),
      Extended("Alt-F1 old xterm", "\x1bO3P", 104),
      Extended("Alt-F1 rxvt", "\x1b\x1b[11~", 104),
      Extended("Alt-F1 11~", "\x1b[11;3~", 104),
      Extended("Shift-F1", "\x1b[1;2P", 84),
      Extended("Ctrl-F1", "\x1b[1;5P", 94),
      Extended("Alt-F12", "\x1b[24;3~", 140),
      Extended("Shift-Tab", "\x1b[Z", 15),
      Character("letter", "a", 'a'),
      Character("Enter", "\r", 13),
      Character("Backspace", "\x7f", 127),
      Character("Ctrl-H", "\b", 8),
      Character("Ctrl-C", "\x03", 3),
      Character("Ctrl-Z", "\x1a", 26),
      Character("А", "А", 0x80),
      Character("п", "п", 0xAF),
      Character("р", "р", 0xE0),
      Character("я", "я", 0xEF),
      Character("Ё", "Ё", 0xF0),
      Character("ё", "ё", 0xF1),
      Character("№", "№", 0xFC),
      Character("░", "░", 0xB0),
      Character("╬", "╬", 0xCE),
      Swallowed("unknown 99~", "\x1b[99~"),
      Swallowed("unknown final", "\x1b[X"),
      Swallowed("unknown SS3", "\x1bOx"),
      Swallowed("unknown console", "\x1b[[Z"),
      Swallowed("three parameters", "\x1b[27;5;9~"),
      Swallowed("private", "\x1b[?1u"),
      Swallowed("focus in", "\x1b[I"),
      Unmapped("no code page letter", "€"),
      Unmapped("emoji", "\xF0\x9F\x98\x80"),
      Unmapped("Ukrainian i", "і"),
      Unmapped("e acute", "é"),
      Unmapped("combining acute", "\xCC\x81"),
      Swallowed("byte FF", "\xff"),
      Swallowed("stray continuation", "\x80"),
  };
  return cases;
}

// The length must be that of the case's own bytes even when more follow. Code and extended are
// compared for keys only, since the other cases carry mere zeros there; the casts make a failure
// print numbers instead of characters.
void ExpectDecoded(const keys::Decoded& decoded, const KeyCase& c) {
  EXPECT_EQ(decoded.status, c.status);
  EXPECT_EQ(decoded.length, c.bytes.size());
  if (c.status == keys::Status::kKey) {
    EXPECT_EQ(static_cast<int>(decoded.code), static_cast<int>(c.code));
    EXPECT_EQ(decoded.extended, c.extended);
  }
}

TEST(DecodeKey, GivesEachSequenceItsKeyOrSwallowsItWhole) {
  for (const KeyCase& c : KeyCases()) {
    SCOPED_TRACE(c.name + " " + testing::PrintToString(c.bytes));
    // Decoded first with nothing behind it: the last byte alone must complete the key, without a
    // look at the next one.
    ExpectDecoded(keys::DecodeKey(Bytes(c.bytes)), c);
    // Bytes after the key are left for the next one.
    ExpectDecoded(keys::DecodeKey(Bytes(c.bytes + "x")), c);
  }
}

TEST(DecodeKey, SequenceSplitAtAnyByteWaitsForTheRestAndNeverTypesItsPieces) {
  for (const KeyCase& c : KeyCases()) {
    // Cuts run from one byte to one short of the whole, so Ctrl-Up's six bytes give five pieces
    // and one-byte cases give none.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      std::string piece = c.bytes.substr(0, cut);
      SCOPED_TRACE(c.name + " cut to " + testing::PrintToString(piece));
      // A status other than kNeedMore would let the caller consume a piece, and the rest of the
      // sequence would then appear as typed characters.
      EXPECT_EQ(keys::DecodeKey(Bytes(piece)).status, keys::Status::kNeedMore);
      // The rest never came: escapes alone are the Esc key, one at a time;
      // anything else is dropped whole.
      keys::Decoded settled = keys::SettleIncomplete(Bytes(piece));
      // Holds for "\x1b" and for the "\x1b\x1b" that opens rxvt's Alt-F1. Length 1 leaves the
      // second Esc pending, to become a key of its own.
      if (piece.find_first_not_of('\x1b') == std::string::npos) {
        EXPECT_EQ(settled.status, keys::Status::kKey);
        EXPECT_EQ(settled.length, 1u);
        EXPECT_EQ(settled.code, 27);
        EXPECT_FALSE(settled.extended);
      } else {
        // For example "\x1b[1;" cut from Ctrl-Up is dropped with length 4, and the first byte of a
        // split Cyrillic letter with length 1.
        EXPECT_EQ(settled.status, keys::Status::kInvalid);
        EXPECT_EQ(settled.length, piece.size());
      }
    }
  }
}

// rxvt ends its shifted keys with "$", elsewhere an intermediate byte: taken
// for one, the key would wait for a final byte that never comes.
TEST(DecodeKey, RxvtShiftedKeysEndWithDollar) {
  // The same number gives the same key as with "~": both "\x1b[5$" and "\x1b[5~" are PgUp, 73. The
  // length of 4 shows that the "$" is consumed as the ending.
  for (const KeyCase& c :
       {Extended("Shift-PgUp rxvt", "\x1b[5$", 73), Extended("Shift-Home rxvt", "\x1b[7$", 71),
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
      // Two escapes may still open an Alt function key, as in "\x1b\x1b[11~", so decoding can ask
      // for more. Settling then yields one Esc of length 1, and the loop returns for the others:
      // two pending, then one, then none.
      if (decoded.status == keys::Status::kNeedMore)
        decoded = keys::SettleIncomplete(Bytes(pending));
      // A zero length would erase nothing and the loop would not end, so the test stops here.
      ASSERT_GT(decoded.length, 0u);
      if (decoded.status == keys::Status::kKey && decoded.code == 27 && !decoded.extended)
        ++escKeys;
      pending.erase(0, decoded.length);
    }
    EXPECT_EQ(escKeys, presses);
  }
}

// Every key in `bytes`, as the console's input loop takes them: decimal
// codes, "x" before a scan code, "(" and ")" for the paste brackets, "?"
// for a character without a code; what stays incomplete is settled.
std::string DecodeAll(std::string pending) {
  // For "\x1b\x1b[A" the first pass takes the Esc alone and writes "27 ", the second takes the
  // three bytes of Up and writes "x72 ". Each item ends in a blank, so expected texts end in one
  // too.
  std::string keys;
  while (!pending.empty()) {
    keys::Decoded decoded = keys::DecodeKey(Bytes(pending));
    // Settling at once stands for a pause that has run out: no further bytes can come after the
    // end of the string.
    if (decoded.status == keys::Status::kNeedMore) decoded = keys::SettleIncomplete(Bytes(pending));
    // Without progress the loop would run forever; the marker makes the comparison fail and still
    // shows the keys found before it.
    if (decoded.length == 0) return keys + "<stuck>";
    switch (decoded.status) {
      case keys::Status::kKey:
        if (decoded.extended) keys += 'x';
        keys += std::to_string(decoded.code);
        keys += ' ';
        break;
      case keys::Status::kPasteStart:
        keys += "( ";
        break;
      case keys::Status::kPasteEnd:
        keys += ") ";
        break;
      case keys::Status::kUnmapped:
        keys += "? ";
        break;
      // Swallowed bytes leave no mark but are erased below, so "\x1b\x1b[99~a" reads "27 97 ".
      default:
        break;
    }
    pending.erase(0, decoded.length);
  }
  return keys;
}

// No Alt with a character: Esc before anything that starts no sequence is
// the Esc key, and what follows is a key of its own. Before a sequence the
// Esc is Alt only when Alt makes another key of it: a function key.
TEST(DecodeKey, EscBeforeAKeyAndPasteBracketsAreKeysOfTheirOwn) {
  struct Case {
    std::string name, bytes, keys;
  };
  // The literals are split after "\x1b" where a hexadecimal digit follows, because the escape
  // would otherwise take that digit in. The Alt-F1 rows differ on purpose: Esc before plain
  // "\x1bOP" merges into x104, while before "\x1b[1;3P", which carries Alt already, it stays an
  // Esc of its own. A paste bracket needs the "~" ending: "200^" is swallowed whole and opens
  // nothing.
  const Case cases[] = {
      {"Esc then a Latin letter",
       "\x1b"
       "a",
       "27 97 "},
      {"Esc then a capital",
       "\x1b"
       "A",
       "27 65 "},
      {"Esc then a digit",
       "\x1b"
       "1",
       "27 49 "},
      {"Esc then a Cyrillic letter", "\x1bА", "27 128 "},
      {"Esc then a letter the code page lacks", "\x1b€", "27 ? "},
      {"Esc then Backspace", "\x1b\x7f", "27 127 "},
      {"Esc Esc then a letter",
       "\x1b\x1b"
       "a",
       "27 27 97 "},
      {"Esc then Up", "\x1b\x1b[A", "27 x72 "},
      {"Esc then Down", "\x1b\x1b[B", "27 x80 "},
      {"Esc then Right SS3", "\x1b\x1bOC", "27 x77 "},
      {"Esc then Left SS3", "\x1b\x1bOD", "27 x75 "},
      {"Esc then Ctrl-Up", "\x1b\x1b[1;5A", "27 x72 "},
      {"Esc then Del", "\x1b\x1b[3~", "27 x83 "},
      {"Esc then a paste", "\x1b\x1b[200~ab\x1b[201~", "27 ( 97 98 ) "},
      {"Esc then an unknown sequence", "\x1b\x1b[99~a", "27 97 "},
      {"Alt-F1 SS3", "\x1b\x1bOP", "x104 "},
      {"Alt-F12 rxvt", "\x1b\x1b[24~", "x140 "},
      {"Alt-F1 console", "\x1b\x1b[[A", "x104 "},
      {"Esc then xterm's Alt-F1", "\x1b\x1b[1;3P", "27 x104 "},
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
    // One text compares order, codes and extended marks together, so a lost, added or swapped key
    // shows at once.
    EXPECT_EQ(DecodeAll(c.bytes), c.keys);
  }
}

TEST(DecodeKey, OnlyAnEscapeWaitsOutThePause) {
  struct Case {
    std::string bytes;
    bool pending;
  };
  // An unfinished UTF-8 character is incomplete too, but does not count as a pending escape. In
  // "\x1b\xD0" the Esc is already settled as a key, since 0xD0 starts no sequence; finished
  // sequences and empty input have nothing to wait for.
  const Case cases[] = {
      {"\x1b", true},
      {"\x1b[", true},
      {"\x1b[1;5", true},
      {"\x1b\x1b", true},
      {"\x1bO", true},
      {"\xD0", false},
      {"\xF0\x9F", false},
      {"\x1b[A", false},
      {"\x1b"
       "a",
       false},
      {"\x1b\xD0", false},
      {"a", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // Only the yes or no is checked here; what becomes of a pending escape once the pause is over
    // is settled by SettleIncomplete.
    EXPECT_EQ(keys::IsPendingEscape(Bytes(c.bytes)), c.pending);
  }
}

}  // namespace
