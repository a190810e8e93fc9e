// The field readers in a terminal, driven through field_reader_driver: what
// a person sees after a refused line, and what the caller gets back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/text.h"

namespace {

using support::CellCount;
using support::TrimmedRight;

using e2e::TerminalSession;

// This prompt and kNumberPrompt share their words and differ only in leading spaces, four here and
// six there, so those spaces tell the two refusals apart. The trailing space counts too, since the
// cursor stands after it.
const std::string kFormPrompt = "    Ошибка, повторите ввод: ";
const std::string kDatePrompt = " Ваша дата не корректна, повторите ввод: ";
const std::string kNumberPrompt = "      Ошибка, повторите ввод: ";
// Latin "H" and "e" (bytes 72 and 101), not the Cyrillic letters.
const std::string kRangePrompt = "      He корректно, повторите ввод: ";

const std::string kEnter = "\r";
const std::string kEsc = "\x1b";

// The names in `readers` become the driver's arguments, so one process runs them in that order on
// one screen.
std::unique_ptr<TerminalSession> StartDriver(std::vector<std::string> readers,
                                             std::string fakeDate = "") {
  e2e::SessionOptions options =
      e2e::ProgramSession("field_reader_driver", {}, std::move(fakeDate), std::move(readers));
  return std::make_unique<TerminalSession>(options);
}

// The prompt, then `typed`, on row 2 of an otherwise empty screen, the cursor after them.
void ExpectPromptAlone(const TerminalSession& session, const std::string& prompt,
                       const std::string& typed = "") {
  // Trailing blanks are trimmed for the screen comparison, so the cursor check is what proves the
  // prompt's last space. Columns start at 1 and are counted in cells, because a Cyrillic letter
  // takes two bytes in UTF-8: kFormPrompt fills 28 cells, which puts the cursor at column 29.
  EXPECT_TRUE(e2e::ShowsScreen(session, {"", TrimmedRight(prompt + typed)}));
  EXPECT_EQ(session.Cursor(), std::make_pair(1 + CellCount(prompt + typed), 2));
}

// Types a line that must be refused and waits for its prompt.
void TypeRefused(TerminalSession& session, const std::string& line, const std::string& prompt) {
  session.Type(line + kEnter);
  ASSERT_TRUE(session.WaitForRow(2, TrimmedRight(prompt)));
  ExpectPromptAlone(session, prompt);
}

TEST(FieldReaders, RefusedLineLeavesOnlyItsPromptAndTheNextLineIsReadAfterIt) {
  struct Case {
    std::string reader, refused, prompt, accepted, returned;
  };
  // Shape and value have separate refusals: 01.09.89 has the wrong shape and gets kFormPrompt,
  // while 31.02.1989 is well formed but names no real day and gets kDatePrompt. For the count, abc
  // is no number and 21 is one out of range; $14 is hexadecimal for 20, which is still accepted.
  const Case cases[] = {
      {"name", "Сомов Д.Д", kFormPrompt, "Сомов Д.Д.", "[Сомов Д.Д.]"},
      {"name", "Сомов1 Д.Д.", kFormPrompt, "А Б.В.", "[А Б.В.]"},
      {"phone", "8-916-123-4567", kFormPrompt, "89161234567", "[89161234567]"},
      {"date", "01.09.89", kFormPrompt, "01.09.1989", "[01.09.1989]"},
      {"date", "31.02.1989", kDatePrompt, "01.09.1989", "[01.09.1989]"},
      {"date", "31.12.1899", kDatePrompt, "01.01.1900", "[01.01.1900]"},
      {"book", "Война и мир06.11.2006", kFormPrompt, "Война и мир/06.11.2006",
       "[Война и мир/06.11.2006]"},
      {"book", "Война и мир/31.11.2006", kDatePrompt, "A/06.11.2006", "[A/06.11.2006]"},
      {"count", "abc", kNumberPrompt, "$14", "count=20"},
      {"count", "21", kRangePrompt, "20", "count=20"},
      {"count", "-1", kRangePrompt, " 5", "count=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader + ": \"" + c.refused + "\" then \"" + c.accepted + "\"");
    auto session = StartDriver({c.reader});
    ASSERT_TRUE(session->WaitForRow(1, ">"));
    TypeRefused(*session, c.refused, c.prompt);
    session->Type(c.accepted + kEnter);
    ASSERT_TRUE(session->WaitForRow(3, c.returned));
    EXPECT_EQ(session->Row(2), TrimmedRight(c.prompt + c.accepted));
    EXPECT_EQ(session->WaitExit(), 0);
  }
}

TEST(FieldReaders, AcceptedFirstLineIsReturnedExactlyAsTypedAfterTheCallersPrompt) {
  auto session = StartDriver({"name", "book", "phone", "date", "count"});
  struct Step {
    std::string typed, returned;
  };
  // Listed in the order of the names given to StartDriver. The book title may itself hold a slash,
  // and 29.02.2000 exists because a century year divisible by 400 is a leap year.
  const Step steps[] = {
      {"  Сомов Д.Д.", "[  Сомов Д.Д.]"},
      {"Война/мир/06.11.2006", "[Война/мир/06.11.2006]"},
      {"80000000000", "[80000000000]"},
      {"29.02.2000", "[29.02.2000]"},
      {"+5", "count=5"},
  };
  int row = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed);
    // The reader writes nothing before its first read.
    ASSERT_TRUE(session->WaitForRow(row, ">"));
    EXPECT_EQ(session->Cursor(), std::make_pair(3, row));
    session->Type(step.typed + kEnter);
    ASSERT_TRUE(session->WaitForRow(row + 1, step.returned));
    EXPECT_EQ(session->Row(row), "> " + step.typed);
    // Each reader uses two rows, one for the prompt and typed line and one for the result, so the
    // prompts stand on rows 1, 3, 5, 7 and 9.
    row += 2;
  }
  EXPECT_EQ(session->WaitExit(), 0);
}

TEST(FieldReaders, NothingButAnAcceptedLineLeavesTheReader) {
  auto session = StartDriver({"date"});
  ASSERT_TRUE(session->WaitForRow(1, ">"));
  TypeRefused(*session, "1.09.1989", kFormPrompt);
  TypeRefused(*session, "31.02.1989", kDatePrompt);

  session->Type("01.0");
  ASSERT_TRUE(session->WaitForRow(2, TrimmedRight(kDatePrompt + "01.0")));
  ExpectPromptAlone(*session, kDatePrompt, "01.0");

  // Esc only erases the line; the empty line that follows is refused.
  session->Type(kEsc);
  ASSERT_TRUE(session->WaitForRow(2, TrimmedRight(kDatePrompt)));
  ExpectPromptAlone(*session, kDatePrompt);
  // The prompt changes from kDatePrompt to kFormPrompt here, which shows that the empty line was
  // really read and refused.
  TypeRefused(*session, "", kFormPrompt);

  session->Type("29.02.2000" + kEnter);
  ASSERT_TRUE(session->WaitForRow(3, "[29.02.2000]"));
  EXPECT_EQ(session->WaitExit(), 0);
}

TEST(FieldReaders, DatesRunUpToTodayWhateverTheYear) {
  struct Case {
    std::string fakeDate, reader, tomorrow, today, earlier;
  };
  // Dates must be compared year first: on 31.12.2007 the refused 01.01.2008 has the smaller day
  // and month, and on 15.06.2007 the accepted 31.12.2006 has the larger ones.
  const Case cases[] = {
      {"2026-12-21 12:00:00", "date", "22.12.2026", "21.12.2026", "01.01.2008"},
      {"2026-12-21 12:00:00", "book", "Война и мир/22.12.2026", "Война и мир/21.12.2026",
       "A/01.01.2008"},
      {"2007-06-15 12:00:00", "date", "16.06.2007", "15.06.2007", "31.12.2006"},
      {"2007-12-31 12:00:00", "book", "A/01.01.2008", "A/31.12.2007", "A/01.01.1900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader + " on " + c.fakeDate);
    // The reader is named twice: the first run refuses tomorrow and takes today, ending on row 3;
    // the second starts at row 4 and takes the earlier date at once.
    auto session = StartDriver({c.reader, c.reader}, c.fakeDate);
    ASSERT_TRUE(session->WaitForRow(1, ">"));
    TypeRefused(*session, c.tomorrow, kDatePrompt);
    session->Type(c.today + kEnter);
    ASSERT_TRUE(session->WaitForRow(3, "[" + c.today + "]"));
    ASSERT_TRUE(session->WaitForRow(4, ">"));
    session->Type(c.earlier + kEnter);
    ASSERT_TRUE(session->WaitForRow(5, "[" + c.earlier + "]"));
    EXPECT_EQ(session->WaitExit(), 0);
  }
}

}  // namespace
