// The four operations of readercard's menu as a person sees them through
// the terminal, and the bytes they leave in DataCard.dat and Report.txt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp866.h"
#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "readercard/reader_record.h"
#include "support/card_file.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using support::Repeat;
using support::ToCp866;
using support::TrimmedRight;

// Three 256-byte text fields start at 0, 256 and 512, the book count stands at 1280 and twenty
// 256-byte book slots start at 1282, so a record is 1282 + 20 * 256 = 6402 bytes.
constexpr std::size_t kRecordSize = 6402;
constexpr int kRows = 25;
constexpr int kColumns = 80;

const std::string kEnterPrompt = "Для продолжения нажмите [Enter].";
const std::string kNothingFoundLine = "По вашему запросу ничего не найдено.";
const std::string kNoAccess = "Нет доступа к файлу базы данных.";

// Counts characters as the terminal does: one byte per character in CP866, while a Cyrillic letter
// takes two bytes in the UTF-8 literals. Cursor columns and stored length bytes must come from
// this and not from size() of the literal.
std::size_t LengthOf(std::string_view utf8) { return ToCp866(utf8).size(); }

using support::Reader;

// Expected bytes of a record, put together field by field at the offsets
// of the file, everything else zero.
std::string RecordBytes(const Reader& reader) {
  std::string bytes(kRecordSize, '\0');
  // Writes a length byte and then the text, as the file stores strings. The replaced range is as
  // long as the text, so the record keeps its size. A text may have at most 255 bytes: one more
  // would not fit the length byte and would run into the next field.
  auto put = [&bytes](std::size_t offset, std::string_view utf8) {
    std::string text = ToCp866(utf8);
    bytes[offset] = static_cast<char>(text.size());
    bytes.replace(offset + 1, text.size(), text);
  };
  put(0, reader.name);
  put(256, reader.birthDate);
  put(512, reader.phone);
  // The count is stored as 16 bits, low byte first. Going through an unsigned type keeps the bit
  // pattern of a negative count: -5 becomes 0xFFFB and is written as FB FF.
  auto count = static_cast<std::uint16_t>(reader.Count());
  bytes[1280] = static_cast<char>(count & 0xFF);
  bytes[1281] = static_cast<char>(count >> 8);
  // Book k, counted from 0, goes to 1282 + k * 256. The twentieth starts at 6146 and its slot ends
  // with the record's last byte, so a reader given here must not have more than twenty books.
  for (std::size_t k = 0; k < reader.books.size(); ++k) put(1282 + k * 256, reader.books[k]);
  return bytes;
}

// Records follow one another with no header or separator, so the order of the vector is the order
// in the file.
std::string FileBytesOf(const std::vector<Reader>& readers) {
  std::string bytes;
  for (const Reader& reader : readers) bytes += RecordBytes(reader);
  return bytes;
}

// The report line: the pieces joined, then the first 255 bytes, then CR LF.
std::string ReportLineOf(const Reader& reader) {
  std::string line =
      reader.name + " Телефон: " + reader.phone + " Дата рождения: " + reader.birthDate + "г. ";
  // Held() rather than the stored count bounds the loop, because a fixture may carry a count such
  // as 30000 that has no books behind it.
  if (reader.Held() > 0) {
    line += " Должен(а) след. книги: ";
    for (int k = 0; k < reader.Held(); ++k)
      line += reader.books[static_cast<std::size_t>(k)] + "; ";
  } else {
    line += "Нечего не должен(а). ";
  }
  // Converted before the cut, because the limit of 255 is in CP866 bytes. Cutting the UTF-8 text
  // would stop too early and could split a letter.
  std::string bytes = ToCp866(line);
  // The minimum matters: resizing a shorter line straight to 255 would pad it with zero bytes. CR
  // LF is added after the cut, so the longest line takes 257 bytes in the file.
  bytes.resize(std::min<std::size_t>(bytes.size(), 255));
  return bytes + "\r\n";
}

std::string ReportOf(const std::vector<Reader>& listed) {
  // An empty result still produces a report of one line, so a report left by an earlier operation
  // cannot pass for this one.
  if (listed.empty()) return ToCp866(kNothingFoundLine) + "\r\n";
  std::string report;
  for (const Reader& reader : listed) report += ReportLineOf(reader);
  return report;
}

// What the screen should show: 80 columns, writing past the last one goes
// on in the next row, and the screen scrolls past row 25.
class ScreenModel {
 public:
  // Every code becomes one glyph in one column, control codes included, so an Esc byte in a name
  // is expected as a visible character and not as the start of a terminal command.
  void Write(std::string_view utf8) {
    for (char code : ToCp866(utf8)) {
      rows_.back() += cp866::GlyphOf(static_cast<std::uint8_t>(code));
      // The wrap comes right after column 80 is filled, not when the next character arrives. A
      // line of exactly 80 characters followed by EndLine therefore leaves an empty row below it.
      if (++column_ > kColumns) EndLine();
    }
  }
  void WriteLine(std::string_view utf8) {
    Write(utf8);
    EndLine();
  }
  void EndLine() {
    rows_.emplace_back();
    column_ = 1;
  }
  // Maps a screen row, counted from 1, to the last 25 rows written, the one with the cursor
  // included. With 30 rows, row 1 is rows_[5]. Rows not reached yet read as empty, and trailing
  // blanks are dropped because a screen row cannot tell them from unwritten cells.
  std::string Row(int row) const {
    std::size_t first = rows_.size() > kRows ? rows_.size() - kRows : 0;
    std::size_t index = first + static_cast<std::size_t>(row - 1);
    return index < rows_.size() ? TrimmedRight(rows_[index]) : "";
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= kRows; ++row) rows.push_back(Row(row));
    return rows;
  }

 private:
  // The braces make one empty string, since 1 cannot turn into a string and is taken as the size.
  // Write appends to rows_.back() and so needs a row from the start.
  std::vector<std::string> rows_{1};
  int column_ = 1;
};

// A block opens and closes with an empty row, so two blocks in a row are two empty rows apart. The
// books share one logical line that wraps at column 80, each followed by "; ", the last one too.
void ShowBlock(ScreenModel& screen, const Reader& reader) {
  screen.EndLine();
  screen.WriteLine("Пользователь: " + reader.name);
  screen.WriteLine("Телефон: " + reader.phone);
  screen.WriteLine("Дата рождения: " + reader.birthDate + "г.");
  if (reader.Held() > 0) {
    screen.Write("Должен(а) следующие книги: ");
    for (int k = 0; k < reader.Held(); ++k)
      screen.Write(reader.books[static_cast<std::size_t>(k)] + "; ");
    screen.EndLine();
  } else {
    screen.WriteLine("Ничего не должен.");
  }
  screen.EndLine();
}

// Search and reports print the same blocks but end differently, so each has its own model. After
// the last block a search goes straight on to its closing line, with just the block's own empty
// row between them.
ScreenModel SearchScreen(const std::vector<Reader>& listed) {
  ScreenModel screen;
  for (const Reader& reader : listed) ShowBlock(screen, reader);
  if (listed.empty()) {
    screen.EndLine();
    screen.WriteLine(kNothingFoundLine);
    screen.EndLine();
  }
  screen.WriteLine("Отчет сформирован (файл: report.txt).");
  screen.WriteLine(kEnterPrompt);
  return screen;
}

// Differs from a search in three ways: the text for an empty result has blanks around it, the
// closing line is worded with blanks and a small letter, and an extra empty row stands before it.
// After a block that makes two empty rows.
ScreenModel ReportScreen(const std::vector<Reader>& listed) {
  ScreenModel screen;
  for (const Reader& reader : listed) ShowBlock(screen, reader);
  if (listed.empty()) {
    screen.EndLine();
    screen.WriteLine("  По вашему запросу ничего не найдено. ");
  }
  screen.EndLine();
  screen.WriteLine(" отчет сформирован (файл: report.txt) ");
  screen.WriteLine(kEnterPrompt);
  return screen;
}

void ExpectScreen(const e2e::TerminalSession& session, const ScreenModel& expected) {
  EXPECT_TRUE(e2e::ShowsScreen(session, expected.Rows()));
}

// The date given here is what the program takes as today, which fixes ages and overdue days
// whatever day the tests run on.
e2e::SessionOptions Options(const std::string& directory, const std::string& fakeDate) {
  return e2e::ProgramSession("readercard", directory, fakeDate);
}

// ASSERT_TRUE leaves just this helper when it fails. The calling test goes on, so one missed menu
// can bring further failures after it; the first one is the one to read.
void WaitForMenu(e2e::TerminalSession& session) { ASSERT_TRUE(e2e::MenuShown(session)); }

// The operation has ended: its output stands above the menu's Enter prompt.
void WaitForEnterPrompt(e2e::TerminalSession& session) {
  // The text alone is not enough: its line end may still be on the way. Waiting for quiet as well
  // lets the screen be compared as a whole.
  ASSERT_TRUE(session.WaitForText(kEnterPrompt));
  ASSERT_TRUE(session.WaitQuiet());
}

void BackToMenu(e2e::TerminalSession& session) {
  session.Type("\r");
  WaitForMenu(session);
}

// The row can show before the trailing blanks of the same write have come.
bool WaitForCursor(e2e::TerminalSession& session, std::pair<int, int> position) {
  return session.WaitUntil([&] { return session.Cursor() == position; }, "the cursor in place");
}

// A prompt on its row with the cursor right after it, its trailing blank included.
void ExpectPrompt(e2e::TerminalSession& session, int row, const std::string& prompt) {
  ASSERT_TRUE(session.WaitForRow(row, TrimmedRight(prompt)));
  // Columns count from 1, so a prompt of 30 characters leaves the cursor in column 31. Its
  // trailing blank cannot be seen in the trimmed row and is proved by the cursor alone.
  EXPECT_TRUE(WaitForCursor(session, {static_cast<int>(LengthOf(prompt)) + 1, row}))
      << prompt << " with the cursor at " << session.Cursor().first << ","
      << session.Cursor().second;
}

std::string DataFileOf(const std::string& directory) {
  return e2e::ReadFileBytes(directory + "/DataCard.dat");
}
std::string ReportFileOf(const std::string& directory) {
  return e2e::ReadFileBytes(directory + "/Report.txt");
}

// Item 1 up to the moment the scan for an equal reader starts.
void TypeIdentity(e2e::TerminalSession& session, const Reader& reader) {
  // The hot key acts without Enter, while the three fields each end with one. Every answer waits
  // for its own prompt, so a failure points at the step where the dialogue went astray.
  session.Type("i");
  ExpectPrompt(session, 4, "     Фамилия и инициалы (Пример: Сомов Д.Д.): ");
  EXPECT_EQ(session.Row(1), "");
  EXPECT_EQ(session.Row(2), "             Заполните данные пользователя библиотеки:");
  EXPECT_EQ(session.Row(3), "");
  session.Type(reader.name + "\r");
  ExpectPrompt(session, 2, "         Телефон (полностью): ");
  EXPECT_EQ(session.Row(4), "") << "cleared before the phone";
  session.Type(reader.phone + "\r");
  ExpectPrompt(session, 2, "         Дата рождения (пример: 01.09.1989): ");
  EXPECT_EQ(session.Row(3), "");
  // Nothing is awaited after the birth date because the outcome depends on the caller's case: the
  // count prompt for a new reader, a refusal for a known one, or the end of the program on a
  // damaged file.
  session.Type(reader.birthDate + "\r");
}

// The whole dialogue of a new reader, each prompt waited for and checked.
void RegisterReader(e2e::TerminalSession& session, const Reader& reader) {
  SCOPED_TRACE("registering " + reader.name);
  TypeIdentity(session, reader);
  const std::string countPrompt = "        Кол-во взятых книг (до 20): ";
  ExpectPrompt(session, 2, countPrompt);
  EXPECT_EQ(session.Row(3), "");
  session.Type(std::to_string(reader.books.size()) + "\r");
  for (std::size_t k = 1; k <= reader.books.size(); ++k) {
    // The first book's prompt stands below the heading and its example, which take rows 2 and 3
    // with an empty row 4. From the second book on the screen holds the prompt alone, in row 2.
    int row = k == 1 ? 5 : 2;
    ExpectPrompt(session, row, "                       " + std::to_string(k) + "ая книга: ");
    if (k == 1) {
      EXPECT_EQ(session.Row(2), "           Введите название книги и дату получения:");
      EXPECT_EQ(session.Row(3), "              (Пример: Война и мир/06.11.2006)");
      EXPECT_EQ(session.Row(4), "");
    } else {
      EXPECT_EQ(session.Row(3), "") << "cleared before book " << k;
    }
    session.Type(reader.books[k - 1] + "\r");
  }
  WaitForEnterPrompt(session);
  if (reader.books.empty()) {
    // No books: the count stays on the screen above the prompt.
    EXPECT_EQ(session.Row(2), countPrompt + "0");
    EXPECT_EQ(session.Row(3), kEnterPrompt);
  } else {
    // With books, the screen was cleared after the last title as well, so the Enter prompt moves
    // up to row 1.
    EXPECT_EQ(session.Row(1), kEnterPrompt);
  }
  BackToMenu(session);
}

// The values are the digits typed in the choice screen: kByName sends "1" and kByAll sends "4".
// Reordering the names would press the wrong key.
enum SearchKind { kByName = 1, kByPhone, kByBirthDate, kByAll };

const std::string kNameKeyPrompt = "   Введите фамилию читателя (Пример: Сомов Д.Д.): ";
const std::string kPhoneKeyPrompt = "    Введите телефон читателя (полностью): ";
const std::string kDateKeyPrompt = "    Введите дату рождения читателя (Пример: 09.05.1988): ";

void ExpectSearchChoice(e2e::TerminalSession& session) {
  // Waits for the lowest line of the choice, which is drawn after those above it, so the other
  // rows can then be compared without waiting.
  ASSERT_TRUE(session.WaitForRow(5, "                   4 - По имени, телефону и дате рождения"));
  EXPECT_EQ(session.Row(1), "");
  EXPECT_EQ(session.Row(2), "                         Выберите вариант поиска:");
  EXPECT_EQ(session.Row(3), "");
  EXPECT_EQ(session.Row(4), "          1 - По Фамилии;   2 - По телефону;   3 - По дате рождения;");
  EXPECT_TRUE(WaitForCursor(session, {1, 6}));
}

// Types the keys that the kind asks for, each after its own prompt.
void TypeSearchKeys(e2e::TerminalSession& session, SearchKind kind, const Reader& keys) {
  // kByAll passes through all three conditions, and their order here is the order in which the
  // program asks: name, phone, birth date.
  if (kind == kByName || kind == kByAll) {
    ExpectPrompt(session, 2, kNameKeyPrompt);
    session.Type(keys.name + "\r");
  }
  if (kind == kByPhone || kind == kByAll) {
    ExpectPrompt(session, 2, kPhoneKeyPrompt);
    session.Type(keys.phone + "\r");
  }
  if (kind == kByBirthDate || kind == kByAll) {
    ExpectPrompt(session, 2, kDateKeyPrompt);
    session.Type(keys.birthDate + "\r");
  }
}

// A whole search from the menu; checks the screen and Report.txt.
void ExpectSearch(e2e::TerminalSession& session, const std::string& directory, SearchKind kind,
                  const Reader& keys, const std::vector<Reader>& listed) {
  SCOPED_TRACE("search " + std::to_string(kind) + " for " + keys.name + " " + keys.phone + " " +
               keys.birthDate);
  session.Type("f");
  ExpectSearchChoice(session);
  session.Type(std::to_string(kind));
  TypeSearchKeys(session, kind, keys);
  WaitForEnterPrompt(session);
  ExpectScreen(session, SearchScreen(listed));
  // The file is read while the program still waits at its prompt, so the report must be complete
  // on disk by then and not just when the program ends.
  EXPECT_EQ(ReportFileOf(directory), ReportOf(listed));
  BackToMenu(session);
}

// Serves both reports, "e" for pensioners and "g" for debtors, since they share screen layout and
// file format and differ in whom they list.
void ExpectReport(e2e::TerminalSession& session, const std::string& directory, const char* key,
                  const std::vector<Reader>& listed) {
  SCOPED_TRACE(std::string("report ") + key);
  session.Type(key);
  WaitForEnterPrompt(session);
  ExpectScreen(session, ReportScreen(listed));
  EXPECT_EQ(ReportFileOf(directory), ReportOf(listed));
  BackToMenu(session);
}

class ReadersTest : public ::testing::Test {
 protected:
  // Must stay above directory: members are initialised in the order of declaration, and directory
  // takes its value from temp.
  support::TempDir temp;
  const std::string directory = temp.Path();
};

// --- Registration and search ------------------------------------------------

TEST_F(ReadersTest, RegisteredReadersAreStoredByteForByteAndFoundAgain) {
  const Reader noBooks{"Сомов Д.Д.", "89161234567", "01.09.1989", {}, {}};
  const Reader threeBooks{"Кузнецова-Орлова А.Б.",
                          "89035550011",
                          "29.02.1960",
                          {"Война и мир/06.11.2006", "Война/мир/01.11.2006", "Мы/31.12.2005"},
                          {}};
  Reader twentyBooks{"Ли Ю.Ю.", "89990000000", "31.12.1999", {}, {}};
  // Each title with its date and "; " takes 37 or 38 characters, 751 for the twenty. That is far
  // beyond a report line of 255 bytes, while on the screen the books wrap over ten rows.
  for (int k = 1; k <= 20; ++k) {
    twentyBooks.books.push_back("Том " + std::to_string(k) + " собрания сочинений/" +
                                (k < 10 ? "0" : "") + std::to_string(k) + ".10.2006");
  }
  // Equal to threeBooks but for one blank, and for one letter's case.
  const Reader leadingBlank{" Кузнецова-Орлова А.Б.", "89035550011", "29.02.1960", {}, {}};
  const Reader otherCase{
      "кузнецова-Орлова А.Б.", "89035550011", "29.02.1960", {"Идиот/20.11.2006"}, {}};
  // Equal to threeBooks in two of the three fields.
  const Reader otherDate{threeBooks.name, threeBooks.phone, "28.02.1960", {}, {}};
  const Reader otherPhone{threeBooks.name, "89035550012", threeBooks.birthDate, {}, {}};

  e2e::TerminalSession session(Options(directory, "2006-11-20 10:00:00"));
  WaitForMenu(session);
  // An empty file: every search and report finds nothing.
  for (SearchKind kind : {kByName, kByPhone, kByBirthDate, kByAll}) {
    ExpectSearch(session, directory, kind, noBooks, {});
  }
  ExpectReport(session, directory, "e", {});
  ExpectReport(session, directory, "g", {});

  RegisterReader(session, noBooks);
  RegisterReader(session, threeBooks);
  RegisterReader(session, twentyBooks);
  std::string stored = DataFileOf(directory);
  // An assertion and not an expectation, because the next check indexes into the second record and
  // needs those bytes to exist. Three records make 19206 bytes.
  ASSERT_EQ(stored.size(), 3 * kRecordSize);
  EXPECT_EQ(stored[kRecordSize], static_cast<char>(LengthOf(threeBooks.name)))
      << "the second record begins with its name's length";
  EXPECT_EQ(stored, FileBytesOf({noBooks, threeBooks, twentyBooks}));

  // The same name, phone and birth date again: refused, nothing written.
  TypeIdentity(session, threeBooks);
  // The refusal is written above the Enter prompt, so once row 2 is there row 1 can be compared
  // directly.
  ASSERT_TRUE(session.WaitForRow(2, kEnterPrompt));
  EXPECT_EQ(session.Row(1), "Этот пользоваталь уже записан в библиотеке.");
  BackToMenu(session);
  EXPECT_EQ(DataFileOf(directory), stored);

  // These four differ from threeBooks by a blank, a letter's case, the date or the phone. All must
  // be accepted, since a reader counts as known when name, phone and birth date are all equal byte
  // for byte.
  RegisterReader(session, leadingBlank);
  RegisterReader(session, otherCase);
  RegisterReader(session, otherDate);
  RegisterReader(session, otherPhone);
  EXPECT_EQ(DataFileOf(directory), FileBytesOf({noBooks, threeBooks, twentyBooks, leadingBlank,
                                                otherCase, otherDate, otherPhone}));

  // By name, the records with the leading blank and the small letter drop out, while the other
  // date and other phone stay. With all three keys a single record is left.
  ExpectSearch(session, directory, kByName, threeBooks, {threeBooks, otherDate, otherPhone});
  ExpectSearch(session, directory, kByAll, threeBooks, {threeBooks});
  session.Type("\x1b");
  ASSERT_EQ(session.WaitExit(), 0);

  // Left by Esc: everything was already on disk.
  e2e::TerminalSession again(Options(directory, "2006-11-21 10:00:00"));
  WaitForMenu(again);
  ExpectSearch(again, directory, kByPhone, threeBooks,
               {threeBooks, leadingBlank, otherCase, otherDate});
  // The block lists all twenty books; the report line stops at 255 bytes.
  ExpectSearch(again, directory, kByBirthDate, twentyBooks, {twentyBooks});
  // Reads the report of the search just made: 255 bytes of text and CR LF, which shows that the
  // line end is not part of the limit.
  EXPECT_EQ(ReportFileOf(directory).size(), 255u + 2);
  again.Type("\x1b");
  EXPECT_EQ(again.WaitExit(), 0);
}

TEST_F(ReadersTest, EachSearchListsItsExactMatchesInFileOrder) {
  const std::vector<Reader> fixture = {
      {"Иванов И.И.", "89160000001", "01.01.1950", {}, {}},
      {"Петров П.П.", "89160000002", "02.02.1960", {"Азбука/01.02.2006", "Букварь/02.02.2006"}, {}},
      {"Иванов И.И.", "89160000003", "03.03.1970", {"Сказки/03.03.2006"}, {}},
      {"Сидоров С.С.", "89160000002", "01.01.1950", {}, {}},
      {"Иванов И.И.", "89160000001", "03.03.1970", {}, {}},
      // Not equal to the keys: a blank more, a longer text beginning with the key.
      {" Иванов И.И.", "891600000011", "01.01.19500", {}, {}},
      {"Иванов И.И. младший", "89160000001 ", "03.03.1970", {}, {}},
      // Another writer's copy of a reader: search 4 lists both.
      {"Иванов И.И.", "89160000001", "03.03.1970", {}, {}},
  };
  // Writing the file directly gives records that registration would refuse, such as the exact copy
  // at the end, and makes the index in fixture the position in the file.
  support::WriteCardFile(directory, fixture);
  e2e::TerminalSession session(Options(directory, "2006-11-20 10:00:00"));
  WaitForMenu(session);

  // Only the digits 1 to 4 choose; Esc, other characters and extended keys
  // change nothing, and Esc then "m" is two keys, neither of them a choice.
  session.Type("f");
  ExpectSearchChoice(session);
  // Taken once before the ignored keys, so a change left by any of them shows up against the same
  // picture.
  const std::string choiceScreen = session.Screen();
  for (const char* ignored :
       {"\x1b", "x", "5", "0", "\x1b[A", "\x1bOP", "\r", "\x1b[15~", "\x1bm"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(ignored)));
    session.Type(ignored);
    // An ignored key gives nothing to wait for. The screen is compared once output has settled, or
    // a late reaction would be missed.
    ASSERT_TRUE(session.WaitQuiet());
    EXPECT_EQ(session.Screen(), choiceScreen);
    EXPECT_EQ(session.Cursor(), std::make_pair(1, 6));
  }
  // Goes on step by step because the choice screen is already open, while ExpectSearch would begin
  // by pressing "f" in the menu.
  session.Type("2");
  TypeSearchKeys(session, kByPhone, fixture[1]);
  WaitForEnterPrompt(session);
  ExpectScreen(session, SearchScreen({fixture[1], fixture[3]}));
  EXPECT_EQ(ReportFileOf(directory), ReportOf({fixture[1], fixture[3]}));
  BackToMenu(session);

  ExpectSearch(session, directory, kByName, fixture[0],
               {fixture[0], fixture[2], fixture[4], fixture[7]});
  ExpectSearch(session, directory, kByBirthDate, fixture[0], {fixture[0], fixture[3]});
  ExpectSearch(session, directory, kByAll, fixture[4], {fixture[4], fixture[7]});

  // Each field on its own can match while the three together do not.
  const Reader mixed{"Петров П.П.", "89160000001", "03.03.1970", {}, {}};
  ExpectSearch(session, directory, kByAll, mixed, {});
  const Reader nobody{"Носов Н.Н.", "89169999999", "04.04.1980", {}, {}};
  ExpectSearch(session, directory, kByName, nobody, {});
  ExpectSearch(session, directory, kByPhone, nobody, {});
  ExpectSearch(session, directory, kByBirthDate, nobody, {});
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  // Checked after the program has ended, so a write made on the way out would be noticed too.
  EXPECT_EQ(DataFileOf(directory), FileBytesOf(fixture));
}

// --- The reports --------------------------------------------------------------

TEST_F(ReadersTest, PensionReportListsReadersOfSixtyOnTodayAndDebtorsReplaceIt) {
  const std::vector<Reader> fixture = {
      {"Ровесник А.А.", "89160000001", "15.03.1945", {}, {}},  // 60 today
      {"Завтра Б.Б.", "89160000002", "16.03.1945", {}, {}},    // 60 tomorrow
      {"Февраль В.В.", "89160000003", "28.02.1945", {"Книга/01.03.2005"}, {}},
      {"Апрель Г.Г.", "89160000004", "01.04.1945", {}, {}},
      {"Старший Д.Д.", "89160000005", "31.12.1944", {"Роман/02.03.2005"}, {}},  // 61 years
      {"Младший Е.Е.", "89160000006", "01.01.1946", {}, {}},
  };
  support::WriteCardFile(directory, fixture);
  // The old text must vanish: ReportFileOf is compared as a whole, so appending to the earlier
  // report would fail.
  e2e::WriteFileBytes(directory + "/Report.txt", "an earlier report\r\n");
  e2e::TerminalSession session(Options(directory, "2005-03-15 10:00:00"));
  WaitForMenu(session);
  // On 15.03.2005 the month decides before the day: 28.02.1945 is listed though 28 is above 15,
  // and 01.04.1945 is not though 1 is below it. Within March the day decides, 15 in and 16 out.
  ExpectReport(session, directory, "e", {fixture[0], fixture[2], fixture[4]});
  // The debtors report replaces the pension report: 14 days and 13 days.
  ExpectReport(session, directory, "g", {fixture[2]});
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_EQ(DataFileOf(directory), FileBytesOf(fixture));
}

TEST_F(ReadersTest, PensionReportForABirthdayOnTheTwentyNinthOfFebruary) {
  const Reader leapBorn{"Високосный В.В.", "89160000001", "29.02.1944", {}, {}};
  struct Case {
    const char* today;
    bool isListed;
  };
  // In 2004 the birthday exists, so the sixtieth year is complete on 29 February itself and not a
  // day sooner. Each date needs its own session, as the date is fixed when a session is set up.
  for (const Case& c : {Case{"2004-02-28 12:00:00", false}, Case{"2004-02-29 12:00:00", true},
                        Case{"2004-03-01 12:00:00", true}}) {
    SCOPED_TRACE(c.today);
    support::WriteCardFile(directory, {leapBorn});
    e2e::TerminalSession session(Options(directory, c.today));
    WaitForMenu(session);
    ExpectReport(session, directory, "e",
                 c.isListed ? std::vector{leapBorn} : std::vector<Reader>{});
    session.Type("\x1b");
    EXPECT_EQ(session.WaitExit(), 0);
  }
}

TEST_F(ReadersTest, DebtorsReportListsEveryReaderWithAnOverdueBookOnce) {
  std::vector<std::string> twentySlots(20, "Свежая/10.03.2005");
  // The other nineteen books are five days old on 15.03.2005 and not overdue. The reader is listed
  // only if the check reaches the twentieth slot, where the book is 14 days old.
  twentySlots.back() = "Последняя/01.03.2005";
  const std::vector<Reader> fixture = {
      {"Пустой А.А.", "89160000001", "01.01.1980", {}, {}},
      {"Должник Б.Б.",
       "89160000002",
       "01.01.1980",
       {"Первая/01.01.2005", "Вторая/01.02.2005", "Третья/28.02.2005"},
       {}},
      {"Поздний В.В.",
       "89160000003",
       "01.01.1980",
       {"Новая/14.03.2005", "Вчерашняя/13.03.2005", "Старая/01.03.2005"},
       {}},
      {"Вовремя Г.Г.", "89160000004", "01.01.1980", {"Тринадцать/02.03.2005"}, {}},
      // Control codes from another writer show as glyphs and do not act.
      {"Чужой\x1b[2J Д.\x07.", "8916\x1b[H0005", "01.01.1980", {"Знаки\x08\x0d/01.03.2005"}, {}},
      // Counts outside 0 to 20: at most the twenty slots, none below 1.
      {"Много Е.Е.", "89160000006", "01.01.1980", twentySlots, std::int16_t{30000}},
      {"Минус Ж.Ж.", "89160000007", "01.01.1980", {"Старая/01.01.2000"}, std::int16_t{-5}},
  };
  support::WriteCardFile(directory, fixture);
  e2e::TerminalSession session(Options(directory, "2005-03-15 10:00:00"));
  WaitForMenu(session);
  session.Type("g");
  WaitForEnterPrompt(session);
  // Left out are the reader without books, the one at 13 days and the one whose count is -5,
  // although a book from 2000 lies in his first slot. Those listed show all their books, overdue
  // or not.
  const std::vector<Reader> listed = {fixture[1], fixture[2], fixture[4], fixture[5]};
  // The four blocks take 31 rows, the closing part three and the cursor one more. Of these 35 the
  // first ten have scrolled away, so the first debtor is checked through Report.txt alone.
  ExpectScreen(session, ReportScreen(listed));
  EXPECT_EQ(ReportFileOf(directory), ReportOf(listed));
  EXPECT_NE(session.Screen().find("Чужой←[2J Д.•."), std::string::npos) << session.Screen();
  BackToMenu(session);
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(ReadersTest, DebtorsReportCountsDaysAcrossMonthAndYearEnds) {
  struct Case {
    const char* today;
    const char* overdue;
    const char* notOverdue;
  };
  // In the first four rows the two dates are one day apart and sit on both sides of the limit: 14
  // days is overdue, 13 is not. The last two rows cross more than one month or year end.
  const Case cases[] = {
      {"2005-02-03 12:00:00", "20.01.2005", "21.01.2005"},  // 3 + 31 - 20 = 14
      {"2004-03-05 12:00:00", "20.02.2004", "21.02.2004"},  // 5 + 29 - 20 = 14
      {"2005-03-05 12:00:00", "19.02.2005", "20.02.2005"},  // 5 + 28 - 19 = 14
      {"2006-01-03 12:00:00", "20.12.2005", "21.12.2005"},  // 3 + 31 - 20 = 14
      {"2005-03-01 12:00:00", "31.01.2005", "16.02.2005"},  // two months; 1 + 28 - 16 = 13
      {"2007-01-01 12:00:00", "31.12.2005", "19.12.2006"},  // two years; 1 + 31 - 19 = 13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    const Reader late{
        "Поздний П.П.", "89160000001", "01.01.1980", {std::string("Книга/") + c.overdue}, {}};
    const Reader inTime{
        "Ранний Р.Р.", "89160000002", "01.01.1980", {std::string("Книга/") + c.notOverdue}, {}};
    // The reader in time comes first in the file, so the report must pass over a record and still
    // find the next one.
    support::WriteCardFile(directory, {inTime, late});
    e2e::TerminalSession session(Options(directory, c.today));
    WaitForMenu(session);
    ExpectReport(session, directory, "g", {late});
    session.Type("\x1b");
    EXPECT_EQ(session.WaitExit(), 0);
  }
}

// --- Damaged and unavailable data files ----------------------------------------

TEST_F(ReadersTest, DamagedTailEndsEveryOperationAfterTheWholeRecords) {
  // Both readers share a name, are over 60 on 15.03.2005 and hold a book older than 14 days.
  // Search, pension report and debtors report thus all list the same two, and one expected report
  // serves the three.
  const Reader first{"Старов С.С.", "89160000001", "01.01.1940", {"Книга/01.01.2005"}, {}};
  const Reader second{"Старов С.С.", "89160000002", "02.02.1941", {"Роман/01.02.2005"}, {}};
  // Far shorter than a record of 6402 bytes, so reading a third record runs into the end of the
  // file.
  const std::string tail(100, 'x');
  struct Case {
    const char* name;
    const char* keys;
    bool showsReaders;
  };
  for (const Case& c : {Case{"registration", "i", false}, Case{"search", "f1", true},
                        Case{"pension report", "e", true}, Case{"debtors report", "g", true}}) {
    SCOPED_TRACE(c.name);
    support::WriteCardFile(directory, {first, second}, tail);
    const std::string damaged = DataFileOf(directory);
    e2e::TerminalSession session(Options(directory, "2005-03-15 10:00:00"));
    WaitForMenu(session);
    if (c.keys[0] == 'i') {
      TypeIdentity(session, Reader{"Новиков Н.Н.", "89160000009", "03.03.1980", {}, {}});
    } else {
      // For the search this sends two keys at once: "f" opens the choice and "1" picks the search
      // by name.
      session.Type(c.keys);
      if (c.keys[0] == 'f') {
        ExpectPrompt(session, 2, kNameKeyPrompt);
        session.Type(first.name + "\r");
      }
    }
    // The exit status equals the number in the runtime error. Waiting for the end first also makes
    // the screen final before it is searched.
    EXPECT_EQ(session.WaitExit(), 100) << session.Screen();
    const std::string screen = session.Screen();
    std::size_t report = screen.find("Runtime error 100 at ");
    EXPECT_NE(report, std::string::npos) << screen;
    if (c.showsReaders) {
      // Both whole records were handled before the fragment was met.
      std::size_t firstShown = screen.find("Телефон: 89160000001");
      // A missing text gives npos, the largest value, so the two comparisons below fail if either
      // reader is absent as well as when the order is wrong.
      std::size_t secondShown = screen.find("Телефон: 89160000002");
      EXPECT_LT(firstShown, secondShown) << screen;
      EXPECT_LT(secondShown, report) << screen;
      // The report holds at most what reached the file before the stop.
      std::string full = ReportOf({first, second});
      std::string written = ReportFileOf(directory);
      // Compares a prefix because output still buffered at the stop may be lost. An empty file
      // passes, but wrong bytes or a text longer than the full report do not.
      EXPECT_EQ(full.substr(0, written.size()), written);
    } else {
      // The scan for an equal reader meets the fragment before the number of books is asked for,
      // so nothing of the new reader may reach the file.
      EXPECT_EQ(screen.find("Кол-во"), std::string::npos) << screen;
    }
    EXPECT_EQ(DataFileOf(directory), damaged);
  }
}

TEST_F(ReadersTest, UnavailableDataFileIsReportedByEveryItemAndReportTxtKept) {
  // A directory under the file's name cannot be opened as a data file even by root, for whom
  // permission bits would not be an obstacle.
  ASSERT_EQ(mkdir((directory + "/DataCard.dat").c_str(), 0755), 0);
  const std::string earlier = "an earlier report\r\n";
  e2e::WriteFileBytes(directory + "/Report.txt", earlier);
  e2e::TerminalSession session(Options(directory, "2006-11-20 10:00:00"));
  ASSERT_TRUE(session.WaitForRow(1, kNoAccess));
  session.Type("\r");
  WaitForMenu(session);
  struct Case {
    const char* key;
    const char* written;  // the message and its line end, as sent to the terminal
  };
  for (const Case& c : {Case{"i", "данных.\r\n"}, Case{"f", "данных. \r\n"},
                        Case{"e", "данных.\r\n"}, Case{"g", "данных.\r\n"}}) {
    SCOPED_TRACE(c.key);
    // The same message was already sent at the start and by earlier items. Searching from this
    // position finds just what the current key produced.
    std::size_t mark = session.Output().size();
    session.Type(c.key);
    ASSERT_TRUE(session.WaitForRow(2, kEnterPrompt));
    EXPECT_EQ(session.Row(1), kNoAccess);
    // The search item sends a blank after the full stop and the others do not. A trimmed screen
    // row hides that, so the bytes sent are examined instead.
    EXPECT_NE(session.Output().find(c.written, mark), std::string::npos);
    BackToMenu(session);
    // Each item must notice the missing data before it opens the report for writing, or the
    // earlier text would be gone.
    EXPECT_EQ(ReportFileOf(directory), earlier);
  }
  session.Type("\x1b");
  EXPECT_EQ(session.WaitExit(), 0);
  struct stat status {};
  ASSERT_EQ(stat((directory + "/DataCard.dat").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

}  // namespace
