// readercard-tool run as a person runs it: on card files made here or by
// readercard itself, its output read back by Python's csv and json modules,
// the files it leaves read byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "files/files.h"
#include "readercard/reader_record.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

using Json = nlohmann::json;

// Taken from the struct the program stores, so the expected sizes follow any change of its layout.
// It pads a torn record to full length and checks that two registrations leave a file of exactly
// two records.
constexpr std::size_t kRecordSize = sizeof(readers::ReaderRecord);
// Most runs get this moment as their clock, which makes date limits testable: a book taken on
// 21.12.2026 is accepted, while a birth date of 22.12.2026 is refused as later than today. Moving
// it means revising those dates too.
constexpr const char* kToday = "2026-12-21 12:00:00";

// The one stored book matters to the import tests: a CSV row for this reader with an empty books
// field counts as already stored "with other books", and the code page and reordered inputs must
// reproduce this very book.
const support::Reader kSomov{
    "Сомов Д.Д.", "81234567890", "01.09.1989", {"Война и мир/06.11.2006"}, {}};
// 29.02.1960 is a real leap day, so this reader passes the date check. The JSON import test turns
// it into 29.02.1961, a day that does not exist. She has no books, which gives the empty fourth
// CSV field and the empty JSON array.
const support::Reader kPetrova{"Петрова А.Б.", "89161234567", "29.02.1960", {}, {}};

// Gives each test a scratch directory of its own, in which the program also runs. That is why
// messages say plain DataCard.dat and relative arguments such as "in.csv" reach files the test
// wrote through Path. A test writes the card bytes, calls Run, then compares status, output,
// messages and the bytes left behind.
class ToolTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return scratch / name; }
  std::string CardPath() const { return Path("DataCard.dat"); }
  void WriteCard(const std::string& bytes) const { support::WriteFileBytes(CardPath(), bytes); }
  std::string Card() const { return support::ReadFileBytes(CardPath()); }

  // Runs the tool to its end with the card directory and the fixed clock. The input text goes to
  // standard input, which import reads when its input is named "-". Tests that must act while the
  // tool is still running use ChildProcess instead.
  e2e::PipeResult Run(std::vector<std::string> args, std::string_view input = {}) const {
    e2e::SessionOptions options =
        e2e::ProgramSession("readercard-tool", directory, kToday, std::move(args));
    return e2e::RunWithPipes(options, input, 20000);
  }

  support::TempDir scratch{"tool"};
  // Must stay below scratch: members are initialised in the order they are declared, and this one
  // reads scratch.Path().
  const std::string& directory = scratch.Path();
};

// What Python's own readers make of an export, as JSON.
Json ReadBackWithPython(const std::string& format, const std::string& exported) {
  // Runs Python without the fixture's directory or clock, as the export arrives on standard input
  // and only the format name is passed beside the script.
  e2e::SessionOptions options;
  options.program = "python3";
  options.args = {READ_EXPORT_SCRIPT, format};
  e2e::PipeResult result = e2e::RunWithPipes(options, exported);
  // An EXPECT and not an ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_EQ(result.status, 0) << result.errors;
  // Parsing an empty text would throw. Reading it as null makes a script that printed nothing show
  // up as a failed comparison in the calling test.
  return Json::parse(result.output.empty() ? "null" : result.output);
}

// CR and LF pass because they end CSV rows; the other bytes below 0x20, and 0x7F, fail. ASSERT
// leaves only this function, at the first such byte, and the calling test goes on.
void ExpectNoRawControlBytes(std::string_view output) {
  for (char c : output) {
    // Where char is signed, the bytes of Cyrillic letters in UTF-8 are negative and would count as
    // below 0x20. As unsigned values they are 0x80 or more and pass.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\r' || byte == '\n') continue;
    ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << "raw control byte " << int{byte};
  }
}

// Splits at LF only, so a CR stays at the end of its line. "a\n\nb\n" gives "a", "" and "b": an
// empty line in the middle is kept, the final line end adds none, and an empty text gives no
// lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Keeps a last line that has no line end, so a message cut short still shows in the comparison.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// --- export -----------------------------------------------------------------

// Cyrillic, quotes, commas, semicolons, line ends and control bytes.
const support::Reader kAwkward{
    "О'Нил, \"Д\".Д.",
    "81234567890",
    "01.09.1989",
    {"Война и мир/06.11.2006", "Тома; 1, 2/01.01.2000", "Строка\r\nвторая/02.02.2002",
     std::string("\x01\x1b\x7f/03.03.2003"), "без даты"},
    {}};
// The length is given because the name holds a NUL: built from the literal alone, the string would
// stop after "A". The eight bytes are A, NUL, B, space, C, dot, D, dot, and an export shows the
// NUL as a space.
const support::Reader kNulInName{std::string("A\0B C.D.", 8), "", "", {}, {}};

// Run names no format, so this also fixes CSV as the default. Python's reader must give back four
// fields a row although the name holds a comma and quotes, and the books hold commas and
// semicolons.
TEST_F(ToolTest, ExportCsvIsReadBackByPythonWithEveryTextAsItsGlyphs) {
  WriteCard(support::CardFileBytes({kAwkward, kNulInName}));
  e2e::PipeResult result = Run({"export"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  ExpectNoRawControlBytes(result.output);
  // Control bytes come out as one visible glyph each: CR as ♪, LF as ◙, 0x01 as ☺, 0x1B as ←, 0x7F
  // as ⌂. The five entries are joined by "; " into one field. Each row here has four strings, so
  // the JSON library keeps it as an array; a list of two-element lists starting with strings would
  // become an object.
  Json expected = {
      {"name", "phone", "birth_date", "books"},
      {"О'Нил, \"Д\".Д.", "81234567890", "01.09.1989",
       "Война и мир/06.11.2006; Тома; 1, 2/01.01.2000; Строка♪◙вторая/02.02.2002; "
       "☺←⌂/03.03.2003; без даты"},
      {"A B C.D.", "", "", ""},
  };
  EXPECT_EQ(ReadBackWithPython("csv", result.output), expected);
}

TEST_F(ToolTest, ExportJsonSplitsEachEntryAtItsSlashOrKeepsItWhole) {
  WriteCard(support::CardFileBytes({kAwkward, kNulInName}));
  e2e::PipeResult result = Run({"export", "--format", "json"});
  ASSERT_EQ(result.status, 0) << result.errors;
  ExpectNoRawControlBytes(result.output);
  Json expected = Json::array();
  // Lists made only of pairs that start with a string become JSON objects. The last book has no
  // slash and so no date to split off: it is exported whole under "entry", where the others have
  // "title" and "taken".
  expected.push_back({{"name", "О'Нил, \"Д\".Д."},
                      {"phone", "81234567890"},
                      {"birth_date", "01.09.1989"},
                      {"books",
                       {{{"title", "Война и мир"}, {"taken", "06.11.2006"}},
                        {{"title", "Тома; 1, 2"}, {"taken", "01.01.2000"}},
                        {{"title", "Строка♪◙вторая"}, {"taken", "02.02.2002"}},
                        {{"title", "☺←⌂"}, {"taken", "03.03.2003"}},
                        {{"entry", "без даты"}}}}});
  // Json::array() is written out because an empty brace list would not give an empty array.
  expected.push_back(
      {{"name", "A B C.D."}, {"phone", ""}, {"birth_date", ""}, {"books", Json::array()}});
  EXPECT_EQ(ReadBackWithPython("json", result.output), expected);
}

// Books whose joined CSV text would split otherwise on import: a title
// holding "/dd.mm.yyyy; ", or an entry without a date before another.
TEST_F(ToolTest, ExportCsvWarnsOfEachReaderWhoseBooksWouldNotComeBackApart) {
  // One entry that reads as two once exported: its title itself holds a date followed by "; ", so
  // an import of the CSV text would split after 01.01.2020.
  const support::Reader kTwoInOne{
      "Сомов Д.Д.", "81234567890", "01.09.1989", {"Том/01.01.2020; Два/21.12.2026"}, {}};
  // Joined, the entries read "без даты; Мир/01.01.2000". An import splits after a date, and the
  // first entry has none, so both would come back as one book.
  const support::Reader kDatelessFirst{
      "Петрова А.Б.", "89161234567", "29.02.1960", {"без даты", "Мир/01.01.2000"}, {}};
  // The sound case between the two faulty ones: "; " inside a title does not split, because no
  // date stands before it. It is record 2, and only records 1 and 3 may be warned of.
  const support::Reader kSemicolonTitle{"Иванов И.И.",
                                        "89161234568",
                                        "01.01.1970",
                                        {"Сказки; Пушкин/01.01.2020", "Мир/01.01.2000"},
                                        {}};
  WriteCard(support::CardFileBytes({kTwoInOne, kSemicolonTitle, kDatelessFirst}));
  e2e::PipeResult csv = Run({"export"});
  // Status 1 tells a script that something was found, even though the export itself is complete.
  EXPECT_EQ(csv.status, 1);
  const std::string warning =
      ": книги в CSV при загрузке разделятся иначе; точно выгрузит --format json";
  EXPECT_EQ(LinesOf(csv.errors),
            (std::vector<std::string>{"readercard-tool: DataCard.dat: запись 1" + warning,
                                      "readercard-tool: DataCard.dat: запись 3" + warning}));
  Json rows = ReadBackWithPython("csv", csv.output);
  // An ASSERT, as the next line indexes into the rows. Four are the header and three readers.
  ASSERT_EQ(rows.size(), 4u) << "every row is written all the same";
  EXPECT_EQ(rows[1][3], "Том/01.01.2020; Два/21.12.2026");

  // The reader with the undated entry is left out here: JSON would carry it faithfully, but import
  // refuses an entry that is not a title and a date.
  WriteCard(support::CardFileBytes({kTwoInOne, kSemicolonTitle}));
  e2e::PipeResult json = Run({"export", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.errors, "");
  e2e::PipeResult imported =
      Run({"import", "--file", "copy.dat", "--format", "json", "-"}, json.output);
  EXPECT_EQ(imported.status, 0) << imported.errors;
  // Bytes are compared with == inside EXPECT_TRUE, here and below, so that a failure does not
  // print whole binary records.
  EXPECT_TRUE(support::ReadFileBytes(Path("copy.dat")) == Card()) << "JSON keeps them apart";
}

TEST_F(ToolTest, ExportOfAnEmptyFileIsTheHeaderOrAnEmptyArray) {
  // A file of no bytes is a valid card file with no records, unlike a path with no file, which
  // ends with status 3.
  WriteCard("");
  EXPECT_EQ(Run({"export"}).output, "name,phone,birth_date,books\r\n");
  // The option is written with "=" here and with a space elsewhere; both forms must work.
  EXPECT_EQ(ReadBackWithPython("json", Run({"export", "--format=json"}).output), Json::array());
}

TEST_F(ToolTest, ExportWritesTheWholeRecordsThenTellsOfTheDamagedTail) {
  // A hundred bytes are less than a record, so they cannot be read as a third reader. Both whole
  // records before them must still be exported.
  WriteCard(support::CardFileBytes({kSomov, kPetrova}, std::string(100, 'x')));
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    e2e::PipeResult result = Run({"export", "--format", format});
    EXPECT_EQ(result.status, 1);
    // The CSV count includes the header row: three rows for two readers, against two elements in
    // the JSON array.
    EXPECT_EQ(ReadBackWithPython(format, result.output).size(),
              std::string(format) == "csv" ? 3u : 2u);
    EXPECT_EQ(
        result.errors,
        "readercard-tool: DataCard.dat: повреждённый хвост: 100 байт после целых записей (их 2) "
        "не выгружен\n");
  }
}

// --- check ------------------------------------------------------------------

TEST_F(ToolTest, CheckOfCleanFilesSaysHowManyRecordsItRead) {
  // The first list is empty, so a file without records must also pass, with a count of 0.
  for (const auto& readers :
       {std::vector<support::Reader>{}, std::vector<support::Reader>{kSomov, kPetrova}}) {
    WriteCard(support::CardFileBytes(readers));
    e2e::PipeResult result = Run({"check"});
    EXPECT_EQ(result.status, 0);
    // The report goes to standard error even when nothing is wrong, and standard output stays
    // empty.
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "readercard-tool: DataCard.dat: прочитано записей: " +
                                 std::to_string(readers.size()) + ", найдено ошибок: 0\n");
  }
}

// Each damaged reader stands second, after a sound one; today is 21.12.2026.
TEST_F(ToolTest, CheckTellsEachKindOfProblemWithItsRecordNumber) {
  // Copies the sound reader and applies one change to the copy, so that each case holds a single
  // fault and its report has one line before the summary.
  auto with = [](auto change) {
    support::Reader reader = kPetrova;
    change(reader);
    return reader;
  };
  struct Case {
    const char* label;
    std::vector<support::Reader> readers;
    std::string tail;
    std::string told;
  };
  // With " A.B." added this makes 122 + 5 = 127 characters, one more than the 126 that fit a typed
  // line, while the form of the name stays right. Only the length is then told.
  const std::string longName(122, 'x');
  // Each case must raise exactly one problem. That is why the count of 21 comes with twenty valid
  // books: an empty slot among the counted ones could add a fault of its own. Books are numbered
  // from 1 in the messages, as records are.
  const Case cases[] = {
      {"name",
       {kSomov, with([](auto& r) { r.name = "Петрова АБ."; })},
       "",
       "запись 2: фамилия и инициалы: «Петрова АБ.»: не вида «Сомов Д.Д.»"},
      {"phone",
       {kSomov, with([](auto& r) { r.phone = "71234567890"; })},
       "",
       "запись 2: телефон: «71234567890»: не 11 цифр, первая из них 8"},
      {"birth date form",
       {kSomov, with([](auto& r) { r.birthDate = "1.09.1989"; })},
       "",
       "запись 2: дата рождения: «1.09.1989»: не вида дд.мм.гггг"},
      {"birth date after today",
       {kSomov, with([](auto& r) { r.birthDate = "22.12.2026"; })},
       "",
       "запись 2: дата рождения: «22.12.2026»: такой даты нет или она позже сегодняшней"},
      {"birth year past today's",
       {kSomov, with([](auto& r) { r.birthDate = "01.01.2027"; })},
       "",
       "запись 2: дата рождения: «01.01.2027»: такой даты нет или она позже сегодняшней"},
      {"book entry form",
       {kSomov, with([](auto& r) { r.books = {"A/1.1.2000"}; })},
       "",
       "запись 2: книга 1: «A/1.1.2000»: не вида «название/дд.мм.гггг»"},
      {"book date",
       {kSomov, with([](auto& r) {
          // The first book is sound and the second has a day that February lacks, so the message
          // has to name book 2 and not simply the first one.
          r.books = {"A/01.01.2000", "B/30.02.2000"};
        })},
       "",
       "запись 2: книга 2: «B/30.02.2000»: такой даты нет или она позже сегодняшней"},
      {"count above 20",
       {kSomov, with([](auto& r) { r.books.assign(20, "A/01.01.2000"), r.storedCount = 21; })},
       "",
       "запись 2: число книг: 21 вне пределов от 0 до 20"},
      {"count below 0",
       {kSomov, with([](auto& r) { r.storedCount = -1; })},
       "",
       "запись 2: число книг: -1 вне пределов от 0 до 20"},
      {"length past a typed line",
       {kSomov, with([&](auto& r) { r.name = longName + " A.B."; })},
       "",
       "запись 2: фамилия и инициалы: длина 127 больше строки ввода (126)"},
      {"stored twice", {kSomov, kPetrova, kSomov}, "", "запись 3: тот же читатель, что в записи 1"},
      {"damaged tail",
       {kSomov, kPetrova},
       "tail!",
       "повреждённый хвост: 5 байт после целых записей (их 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteCard(support::CardFileBytes(c.readers, c.tail));
    e2e::PipeResult result = Run({"check"});
    EXPECT_EQ(result.status, 1);
    // The summary counts whole records only. In the damaged tail case it says two records read and
    // one error: the five stray bytes raise the error count but are not a record.
    EXPECT_EQ(
        LinesOf(result.errors),
        (std::vector<std::string>{"readercard-tool: DataCard.dat: " + c.told,
                                  "readercard-tool: DataCard.dat: прочитано записей: " +
                                      std::to_string(c.readers.size()) + ", найдено ошибок: 1"}));
  }
}

// Fixes the order of the report: faults inside records as they stand in the file, then the tail,
// then readers stored more than once, then the summary. The count is 2 + 1 + 2 = 5. Both repeats
// refer to record 1, the first occurrence, not to the one just before them.
TEST_F(ToolTest, CheckListsEveryProblemInFileOrderAndNeverWrites) {
  support::Reader bad = kPetrova;
  bad.phone = "8123";
  bad.books = {"x"};
  const std::string bytes = support::CardFileBytes({kSomov, bad, kSomov, kSomov}, "ab");
  WriteCard(bytes);
  e2e::PipeResult result = Run({"check", "--file", CardPath()});
  EXPECT_EQ(result.status, 1);
  // Messages repeat the path as it was given to --file, so here they carry the full path and not
  // DataCard.dat.
  const std::string path = "readercard-tool: " + CardPath() + ": ";
  EXPECT_EQ(
      LinesOf(result.errors),
      (std::vector<std::string>{path + "запись 2: телефон: «8123»: не 11 цифр, первая из них 8",
                                path + "запись 2: книга 1: «x»: не вида «название/дд.мм.гггг»",
                                path + "повреждённый хвост: 2 байт после целых записей (их 4)",
                                path + "запись 3: тот же читатель, что в записи 1",
                                path + "запись 4: тот же читатель, что в записи 1",
                                path + "прочитано записей: 4, найдено ошибок: 5"}));
  EXPECT_EQ(Card(), bytes);
}

TEST_F(ToolTest, CommandsOnAMissingFileEndWithTheSystemsMessage) {
  for (const char* command : {"check", "repair", "export"}) {
    SCOPED_TRACE(command);
    e2e::PipeResult result = Run({command, "--file", "nowhere/DataCard.dat"});
    // Exit statuses form a scheme across these tests: 0 is success, 1 means faults found in the
    // data, 2 a wrong command line, and 3 a file that could not be used, with the reason in the
    // message.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.errors, "readercard-tool: nowhere/DataCard.dat: No such file or directory\n");
  }
}

// A path or a word typed on the command line comes back in the message
// with its control bytes as '?': a raw ESC would command the terminal.
TEST_F(ToolTest, MessagesShowControlBytesOfPathsAndWordsAsQuestionMarks) {
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  // Line ends and tabs are replaced as well as ESC, so a path with "\n" in it cannot break a
  // message into two lines. Each control byte becomes one '?', and the printable rest of a
  // sequence, such as "[2J", stays. The import case shows that the input's path is treated like
  // the card file's.
  const Case cases[] = {
      {{"check", "--file", "\x1b[2J"}, "readercard-tool: ?[2J: No such file or directory\n"},
      {{"export", "--file", "a\nb\tc\x7f"}, "readercard-tool: a?b?c?: No such file or directory\n"},
      {{"import", "--file", "x.dat", "\x07in\r.csv"},
       "readercard-tool: ?in?.csv: No such file or directory\n"},
      {{"\x1b]0;t\x07"},
       "readercard-tool: неизвестная команда «?]0;t?»\nreadercard-tool: подробнее: readercard-tool "
       "--help\n"},
      {{"export", "--format", "\x1b[31m"},
       "readercard-tool: неизвестный формат «?[31m»: csv, json, sql или xlsx\n"
       "readercard-tool: подробнее: readercard-tool --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    e2e::PipeResult result = Run(c.args);
    // Failed opens and wrong command lines are mixed here and end with different statuses, so only
    // failure itself is asked for.
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.errors, c.told);
  }
}

// Reading needs no write access: a file kept read-only is checked,
// exported and, when nothing is to be cut, repaired all the same.
TEST_F(ToolTest, ReadOnlyFileIsCheckedAndExportedAndRepairedOnlyWhenHealthy) {
  WriteCard(support::CardFileBytes({kSomov}));
  ASSERT_EQ(::chmod(CardPath().c_str(), 0444), 0);
  e2e::SessionOptions options = e2e::ProgramSession("readercard-tool", directory, kToday);
  // Root may write a file whatever its mode bits say, which would make the last part of this test
  // fail. Under root the program is therefore run as nobody, and the test is skipped if that user
  // cannot get to the scratch directory. Run would build fresh options without this change of
  // user, so the one options object is used for every call below.
  if (!e2e::RunAsNobodyWhenRoot(options, directory)) {
    GTEST_SKIP() << "nobody cannot reach " << directory << " to run the program there";
  }
  for (const char* command : {"check", "export"}) {
    SCOPED_TRACE(command);
    options.args = {command};
    e2e::PipeResult result = e2e::RunWithPipes(options, "");
    EXPECT_EQ(result.status, 0) << result.errors;
  }
  // A healthy file needs no cut, so no write access either; a damaged
  // one cannot be mended without it.
  options.args = {"repair"};
  e2e::PipeResult healthy = e2e::RunWithPipes(options, "");
  EXPECT_EQ(healthy.status, 0);
  EXPECT_EQ(healthy.errors,
            "readercard-tool: DataCard.dat: чинить нечего: повреждённого хвоста нет (целых "
            "записей: 1)\n");
  // Write access must come back before the card is rewritten, since the test itself may be running
  // as an ordinary user. It is taken away again before the repair that has to fail.
  ASSERT_EQ(::chmod(CardPath().c_str(), 0644), 0);
  WriteCard(support::CardFileBytes({kSomov}, "tail"));
  ASSERT_EQ(::chmod(CardPath().c_str(), 0444), 0);
  e2e::PipeResult damaged = e2e::RunWithPipes(options, "");
  EXPECT_EQ(damaged.status, 3);
  EXPECT_EQ(damaged.errors, "readercard-tool: DataCard.dat: Permission denied\n")
      << "cutting needs write access";
}

// A person reading the messages in a terminal sees the glyphs; the
// escape byte in the stored name never reaches the terminal.
TEST_F(ToolTest, CheckMessagesShowControlBytesAsGlyphsOnTheTerminal) {
  support::Reader bad = kPetrova;
  bad.name = "\x1b[2J\x07";
  WriteCard(support::CardFileBytes({bad}));
  e2e::SessionOptions options =
      e2e::ProgramSession("readercard-tool", directory, kToday, {"check"});
  // The first message is 90 columns wide. At 120 each message fits on one row; at 80 it would wrap
  // and the second would not stand on row 2.
  options.columns = 120;
  e2e::TerminalSession session(options);
  EXPECT_EQ(session.WaitExit(), 1);
  // The stored name would clear the screen and ring the bell if it were sent raw. Finding the text
  // on row 1 shows the sequence was printed as glyphs, ESC as ← and BEL as •.
  EXPECT_EQ(
      session.Row(1),
      "readercard-tool: DataCard.dat: запись 1: фамилия и инициалы: «←[2J•»: не вида «Сомов Д.Д.»");
  EXPECT_EQ(session.Row(2),
            "readercard-tool: DataCard.dat: прочитано записей: 1, найдено ошибок: 1");
}

// --- repair -----------------------------------------------------------------

TEST_F(ToolTest, RepairSavesTheTailCutsItAndReadercardWorksOnTheFileAgain) {
  const std::string whole = support::CardFileBytes({kSomov, kPetrova});
  // The length of 16 is needed because the tail starts with a NUL, at which a string built from
  // the literal alone would already end. The NUL and 0x01 also show that the tail is saved as
  // bytes, not as text.
  const std::string tail = std::string("\0\x01partial record", 16);
  WriteCard(whole + tail);
  e2e::PipeResult result = Run({"repair"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "readercard-tool: DataCard.dat: повреждённый хвост: 16 байт после целых записей (их 2) "
            "отрезан и сохранён в DataCard.dat.tail\n");
  EXPECT_TRUE(Card() == whole) << "the whole records changed";
  EXPECT_TRUE(support::ReadFileBytes(CardPath() + ".tail") == tail);

  // Runs the main program on the mended file and searches for Petrova, the last whole record and
  // the one next to the cut. Finding her shows that the record before the tail stayed readable.
  // Each key is typed once its prompt is on the screen.
  e2e::SessionOptions options = e2e::ProgramSession("readercard", directory, kToday);
  e2e::TerminalSession session(options);
  ASSERT_TRUE(e2e::MenuShown(session)) << session.Screen();
  session.Type("f");
  ASSERT_TRUE(session.WaitForText("Выберите вариант поиска")) << session.Screen();
  session.Type("1");
  ASSERT_TRUE(session.WaitForText("Введите фамилию читателя")) << session.Screen();
  session.Type("Петрова А.Б.\r");
  ASSERT_TRUE(session.WaitForText("Отчет сформирован")) << session.Screen();
  EXPECT_NE(session.Screen().find("Пользователь: Петрова А.Б."), std::string::npos)
      << session.Screen();
}

TEST_F(ToolTest, RepairLeavesBothFilesWhenTheTailFileExists) {
  const std::string bytes = support::CardFileBytes({kSomov}, "xyz");
  WriteCard(bytes);
  // "earlier" is not a beginning of the tail "xyz", so the file belongs to something else and may
  // not be overwritten. The card is not cut either, because the cut bytes would then be kept
  // nowhere.
  support::WriteFileBytes(CardPath() + ".tail", "earlier");
  e2e::PipeResult result = Run({"repair"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.errors,
            "readercard-tool: DataCard.dat: хвост не отрезан\nreadercard-tool: DataCard.dat.tail: "
            "File exists\n");
  EXPECT_TRUE(Card() == bytes);
  EXPECT_EQ(support::ReadFileBytes(CardPath() + ".tail"), "earlier");
}

// A repair cut off while it saved the tail leaves the start of it in
// PATH.tail (or an empty file); run again, it completes that file.
TEST_F(ToolTest, RepairRunAgainCompletesATailFileItCutShort) {
  const std::string bytes = support::CardFileBytes({kSomov}, "partial record");
  // The states an interrupted save can leave: an empty file, the first bytes, the whole tail with
  // the card not yet cut, and a file of full length whose end is still zeros, 4 + 10 = 14 bytes.
  // The length is passed for the last one because of its NULs. Each must end with the card cut and
  // the tail file complete.
  for (std::string left : {std::string(), std::string("partial"), std::string("partial record"),
                           std::string("part\0\0\0\0\0\0\0\0\0\0", 14)}) {
    WriteCard(bytes);
    support::WriteFileBytes(CardPath() + ".tail", left);
    e2e::PipeResult result = Run({"repair"});
    EXPECT_EQ(result.status, 0) << "left: " << left << "\n" << result.errors;
    EXPECT_TRUE(Card() == support::CardFileBytes({kSomov})) << "left: " << left;
    EXPECT_EQ(support::ReadFileBytes(CardPath() + ".tail"), "partial record") << "left: " << left;
  }
}

TEST_F(ToolTest, RepairWithNothingToMendSaysSo) {
  const std::string bytes = support::CardFileBytes({kSomov});
  WriteCard(bytes);
  e2e::PipeResult result = Run({"repair"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "readercard-tool: DataCard.dat: чинить нечего: повреждённого хвоста нет (целых "
            "записей: 1)\n");
  EXPECT_TRUE(Card() == bytes);
  // With no tail there is nothing to save, and no empty tail file may be left behind: a later
  // repair would find it in its way.
  EXPECT_FALSE(std::filesystem::exists(CardPath() + ".tail"));
}

// --- import -----------------------------------------------------------------

const std::string kCsvHeader = "name,phone,birth_date,books\r\n";

TEST_F(ToolTest, ImportAppendsValidReadersAsRegistrationWritesThem) {
  // The first title holds "; " and a comma, and the second is in quotes, so the CSV case needs a
  // quoted field with doubled quotes. The second book is dated on the fixed today, the last day
  // allowed.
  const support::Reader ivanov{"Иванов-Петров И.И.",
                               "89990001122",
                               "31.12.2000",
                               {"Тома; 1, 2/01.01.2000", "\"Мы\"/21.12.2026"},
                               {}};
  struct Case {
    const char* format;
    std::string input;
  };
  // Both inputs describe the same two readers. In CSV the books are split only at the "; " after a
  // date, not at the one inside "Тома; 1, 2". In JSON a book may be given as title and taken or as
  // one "entry" string. The CSV rows end in a bare LF after a header ending in CR LF, and both are
  // accepted.
  const Case cases[] = {
      {"csv", kCsvHeader + "Иванов-Петров И.И.,89990001122,31.12.2000,"
                           "\"Тома; 1, 2/01.01.2000; \"\"Мы\"\"/21.12.2026\"\n"
                           "Петрова А.Б.,89161234567,29.02.1960,\n"},
      {"json",
       R"([{"name": "Иванов-Петров И.И.", "phone": "89990001122", "birth_date": "31.12.2000",
                    "books": [{"title": "Тома; 1, 2", "taken": "01.01.2000"},
                              {"entry": "\"Мы\"/21.12.2026"}]},
                   {"name": "Петрова А.Б.", "phone": "89161234567", "birth_date": "29.02.1960",
                    "books": []}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    WriteCard(support::CardFileBytes({kSomov}));
    support::WriteFileBytes(Path("in"), c.input);
    e2e::PipeResult result = Run({"import", "--format", c.format, "in"});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors,
              "readercard-tool: DataCard.dat: добавлено: 2, уже были: 0, из них с другими книгами: "
              "0, отказов: 0, "
              "знаков заменено простыми: 0\n");
    // Comparing the entire file shows that the new records follow the old one in input order and
    // that the old record is unchanged.
    EXPECT_TRUE(Card() == support::CardFileBytes({kSomov, ivanov, kPetrova})) << "the file's bytes";
  }
}

TEST_F(ToolTest, ImportFromStandardInputIntoAFileNotYetThere) {
  e2e::PipeResult result =
      Run({"import", "-"}, kCsvHeader + "Петрова А.Б.,89161234567,29.02.1960,\r\n");
  EXPECT_EQ(result.status, 0) << result.errors;
  // The tool creates the card file when there is none, and it holds only the new record.
  EXPECT_TRUE(Card() == support::CardFileBytes({kPetrova}));
}

// One sound reader stands among the faulty rows and is counted as new and valid, yet the file
// stays as it was: an import is done whole or not at all. After correcting the input, a user can
// run the same file again.
TEST_F(ToolTest, ImportWithAnyRefusalListsThemAllAndAppendsNothing) {
  std::string books;
  // Twenty-one valid entries, one over the limit, so the number of books is the only fault of that
  // row.
  for (int k = 0; k < 21; ++k) books += (k ? "; " : "") + std::string("A/01.01.2000");
  const std::string input = kCsvHeader +
                            "Петрова А.Б.,89161234567,29.02.1960,\r\n"            // 2: sound
                            "Сомов Д.Д.,8123,01.09.1989,\r\n"                     // 3
                            "\"Сомов\r\nД.Д.\",81234567890,01.09.1989,\r\n"       // 4 and 5
                            "Сомов Д.Д.,81234567890,22.12.2026,Мир/1.1.2000\r\n"  // 6
                            "Сомов Д.Д.,81234567890,01.09.1989," +
                            books +
                            "\r\n"                                       // 7
                            "Сомов € Д.Д.,81234567890,01.09.1989,\r\n"   // 8
                            "Сом\"ов Д.Д.,81234567890,01.09.1989,\r\n"   // 9
                            "\"Сомов\"Д.Д.,81234567890,01.09.1989,\r\n"  // 10
                            "one,two\r\n";                               // 11
  WriteCard(support::CardFileBytes({kSomov}));
  support::WriteFileBytes(Path("in.csv"), input);
  e2e::PipeResult result = Run({"import", "in.csv"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      LinesOf(result.errors),
      (std::vector<std::string>{
          "readercard-tool:in.csv:3: телефон: «8123»: не 11 цифр, первая из них 8",
          "readercard-tool:in.csv:4: фамилия и инициалы: знаки U+000D, U+000A не набрать в "
          "readercard",
          "readercard-tool:in.csv:6: дата рождения: «22.12.2026»: такой даты нет или она позже "
          "сегодняшней",
          "readercard-tool:in.csv:6: книга 1: «Мир/1.1.2000»: не вида «название/дд.мм.гггг» или "
          "«название/гггг-мм-дд»",
          "readercard-tool:in.csv:7: число книг: 21 вне пределов от 0 до 20",
          "readercard-tool:in.csv:8: фамилия и инициалы: знак U+20AC не набрать в readercard",
          "readercard-tool:in.csv:9: кавычка внутри поля без кавычек",
          "readercard-tool:in.csv:10: после закрывающей кавычки должна быть запятая или конец "
          "строки",
          "readercard-tool:in.csv:11: полей 2, а нужно 4: name,phone,birth_date,books",
          "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 1, уже были: 0, из "
          "них с другими "
          "книгами: 0, отказов: 9, знаков заменено простыми: 0"}));
  EXPECT_TRUE(Card() == support::CardFileBytes({kSomov}));
}

TEST_F(ToolTest, ImportOfJsonNamesTheLineOfEachRefusedReader) {
  const std::string input =
      "[\n"
      "  {\"name\": \"Петрова А.Б.\", \"phone\": \"89161234567\",\n"
      "   \"birth_date\": \"29.02.1961\", \"books\": []},\n"
      "  {\"name\": \"Сомов Д.Д.\", \"phone\": 8,\n"
      "   \"birth_date\": \"01.09.1989\",\n"
      "   \"books\": [{\"title\": \"A\"}]}\n"
      "]\n";
  e2e::PipeResult result = Run({"import", "--format", "json", "-"}, input);
  EXPECT_EQ(result.status, 1);
  // 1961 is not a leap year, so 29 February is refused. Only the absent "taken" is told for the
  // second reader, although his phone is a number and not a string.
  EXPECT_EQ(LinesOf(result.errors),
            (std::vector<std::string>{
                "readercard-tool:стандартный ввод:2.3: читатель 1: birth_date: «29.02.1961»: "
                "такой даты нет или она позже сегодняшней",
                "readercard-tool:стандартный ввод:4.3: читатель 2: книга 1: нет поля taken",
                "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 0, уже были: 0, "
                "из них с другими "
                "книгами: 0, отказов: 2, знаков заменено простыми: 0"}));
  EXPECT_FALSE(std::filesystem::exists(CardPath())) << "a refused import creates nothing";
}

TEST_F(ToolTest, ImportOfMalformedInputIsRefusedAtItsLine) {
  struct Case {
    const char* format;
    std::string input;
    std::string told;
    int fresh = 0;  // readers judged sound before the fault
  };
  const Case cases[] = {
      {"csv", "", "1: первая строка не name,phone,birth_date,books"},
      {"csv", "nom;tel\r\n", "1: первая строка не name,phone,birth_date,books"},
      {"csv", kCsvHeader + "Сомов Д.Д.,81234567890,01.09.1989,\r\n\"open,b,c,d\r\nx,y,z,\r\n",
       "3: кавычка не закрыта: остаток входа не прочитан", 1},
      {"json", "[\n{\"name\": \"x\",\n}\n]", "3.1: не JSON"},
      {"json", "\"x\"", "1.1: не JSON: ни массив, ни объект в строке"},
      {"json", "[\n1e400]", "2.6: не JSON: число вне пределов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    e2e::PipeResult result = Run({"import", "--format", c.format, "-"}, c.input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(LinesOf(result.errors),
              (std::vector<std::string>{
                  "readercard-tool:стандартный ввод:" + c.told,
                  "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: " +
                      std::to_string(c.fresh) +
                      ", уже были: 0, из них с другими книгами: 0, "
                      "отказов: 1, знаков заменено простыми: 0"}));
  }
}

TEST_F(ToolTest, ImportSkipsReadersAlreadyThereOrTwiceInTheInput) {
  WriteCard(support::CardFileBytes({kPetrova, kSomov}));
  const std::string input = kCsvHeader +
                            "Сомов Д.Д.,81234567890,01.09.1989,\r\n"   // 2: stored as record 2
                            "Сомов Д.Д.,81234567891,01.09.1989,\r\n"   // 3: another phone
                            "Сомов Д.Д.,81234567891,01.09.1989,\r\n";  // 4: as line 3
  support::WriteFileBytes(Path("in.csv"), input);
  e2e::PipeResult result = Run({"import", "in.csv"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(LinesOf(result.errors),
            (std::vector<std::string>{"readercard-tool:in.csv:2: Сомов Д.Д.: читатель уже записан "
                                      "(запись 2) с другими книгами или "
                                      "датами; "
                                      "запись не меняется, книги входа не взяты",
                                      "readercard-tool: DataCard.dat: добавлено: 1, уже были: 2, "
                                      "из них с другими книгами: 1, отказов: 0, "
                                      "знаков заменено простыми: 0"}));
  support::Reader otherPhone{"Сомов Д.Д.", "81234567891", "01.09.1989", {}, {}};
  EXPECT_TRUE(Card() == support::CardFileBytes({kPetrova, kSomov, otherPhone}));
}

// A stored reader's books are all compared, not only his first: the same
// three books are no other books, a third one changed is.
TEST_F(ToolTest, AStoredReaderIsComparedByEveryBookHeHolds) {
  const support::Reader stored{"Сомов Д.Д.",
                               "81234567890",
                               "01.09.1989",
                               {"Азбука/01.01.2000", "Букварь/02.01.2000", "Веди/03.01.2000"},
                               {}};
  struct Case {
    const char* books;
    int otherBooks;
  };
  // The rows differ only in the third title. A comparison that stopped after the first or second
  // book would report 0 for both.
  const Case cases[] = {{"Азбука/01.01.2000; Букварь/02.01.2000; Веди/03.01.2000", 0},
                        {"Азбука/01.01.2000; Букварь/02.01.2000; Глагол/03.01.2000", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.books);
    WriteCard(support::CardFileBytes({stored}));
    support::WriteFileBytes(Path("in.csv"),
                            kCsvHeader + "Сомов Д.Д.,81234567890,01.09.1989," + c.books + "\r\n");
    e2e::PipeResult result = Run({"import", "in.csv"});
    EXPECT_EQ(result.status, 0);
    // Both sides are truth values: the warning must be there exactly when the case expects other
    // books.
    EXPECT_EQ(result.errors.find("книги входа не взяты") != std::string::npos, c.otherBooks == 1)
        << result.errors;
    EXPECT_NE(result.errors.find("уже были: 1, из них с другими книгами: " +
                                 std::to_string(c.otherBooks)),
              std::string::npos)
        << result.errors;
    // Even when the books differ the stored record keeps its own; an import adds readers but does
    // not update them.
    EXPECT_TRUE(Card() == support::CardFileBytes({stored}));
  }
}

// What an import says and does with input written by other programs: a
// file in another code page, a header in another order, case or with a
// column of its own, typographic punctuation, books glued together, JSON
// given as CSV; a dry run and a quiet run.
TEST_F(ToolTest, ImportTellsWhatItDidWithInputOfOtherPrograms) {
  // "Сомов Д.Д." and "Война и мир" in code page 1251.
  const std::string cp1251 =
      kCsvHeader +
      "\xD1\xEE\xEC\xEE\xE2 \xC4.\xC4.,81234567890,01.09.1989,\xC2\xEE\xE9\xED\xE0 \xE8 "
      "\xEC\xE8\xF0/06.11.2006\r\n";
  // Combines what other programs do to a table: semicolons as separators, column names in another
  // case and order, an extra column, dates as year-month-day and a row of empty fields. The empty
  // row is skipped without a message or a count, and the dates are stored as dd.mm.yyyy, so the
  // result equals kSomov and kPetrova.
  const std::string reordered =
      "Birth_Date;NAME;Note;books;phone\r\n"
      "1989-09-01;Сомов Д.Д.;звонить;Война и мир/2006-11-06;81234567890\r\n"
      ";;;;\r\n"
      "29.02.1960;Петрова А.Б.;;;89161234567\r\n";
  // What the typographic input must turn into. Five signs are replaced: two angle quotes, a long
  // dash, an ellipsis that becomes three dots, and the letter Ё given as Е with a combining mark.
  // The books are split although no space follows the semicolon.
  const support::Reader typographic{"Ёжиков Е.Е.",
                                    "81112223344",
                                    "31.12.2000",
                                    {"\"Бесы\" - том 1.../20.12.2026", "Идиот/20.12.2026"},
                                    {}};
  const std::string summary =
      ", из них с другими книгами: 0, отказов: 0, знаков заменено простыми: 0";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::vector<std::string> told;
    std::vector<support::Reader> stored;  // empty: no card file
  };
  // In CSV positions the number after the line counts fields, not characters: "Note" is the third
  // column and is told at 1.3. With --quiet that note disappears but the summary stays. The dry
  // run reports what would be added and must not even create the card file.
  const Case cases[] = {
      {"another code page",
       {"import", "in"},
       cp1251,
       1,
       {"readercard-tool:in:2.1: байт 0xD1 - не UTF-8; текст в другой кодировке читается с "
        "--encoding cp1251, cp866 или koi8-r",
        "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 0, уже были: 0, из них "
        "с другими "
        "книгами: 0, отказов: 1, знаков заменено простыми: 0"},
       {}},
      {"its code page named",
       {"import", "--encoding", "cp1251", "in"},
       cp1251,
       0,
       {"readercard-tool: DataCard.dat: добавлено: 1, уже были: 0" + summary},
       {kSomov}},
      {"a dry run",
       {"import", "--dry-run", "--encoding", "cp1251", "in"},
       cp1251,
       0,
       {"readercard-tool: DataCard.dat: пробный прогон, ничего не записано; добавилось бы: 1, уже "
        "были: 0" +
        summary},
       {}},
      {"columns by name",
       {"import", "in"},
       reordered,
       0,
       {"readercard-tool:in:1.3: столбец «Note» неизвестен и не читается",
        "readercard-tool: DataCard.dat: добавлено: 2, уже были: 0" + summary},
       {kSomov, kPetrova}},
      {"quiet",
       {"import", "--quiet", "in"},
       reordered,
       0,
       {"readercard-tool: DataCard.dat: добавлено: 2, уже были: 0" + summary},
       {kSomov, kPetrova}},
      {"a missing column",
       {"import", "in"},
       "name,birth_date,books\r\n",
       1,
       {"readercard-tool:in:1: нет столбца phone",
        "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 0, уже были: 0, из них "
        "с другими "
        "книгами: 0, отказов: 1, знаков заменено простыми: 0"},
       {}},
      {"typographic punctuation, glued books",
       {"import", "in"},
       kCsvHeader + "\u0415\u0308жиков Е.Е.,81112223344,31.12.2000,«Бесы» — том 1…/20.12.2026;"
                    "Идиот/20.12.2026\r\n",
       0,
       {"readercard-tool:in:2: книги: «;» без пробела после даты: книги разделены и по нему",
        "readercard-tool: DataCard.dat: добавлено: 1, уже были: 0, из них с другими книгами: 0, "
        "отказов: 0, "
        "знаков заменено простыми: 5 (кавычки 2, тире 1, многоточия 1, буквы из двух знаков 1)"},
       {typographic}},
      {"JSON given as CSV",
       {"import", "in"},
       "[{\"name\": \"Сомов Д.Д.\"}]\n",
       1,
       {"readercard-tool:in:1: это JSON, а не CSV: загрузите с --format json",
        "readercard-tool: DataCard.dat: ничего не добавлено; годных новых: 0, уже были: 0, из них "
        "с другими "
        "книгами: 0, отказов: 1, знаков заменено простыми: 0"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts with no card file, so finding one afterwards means this very run created
    // it.
    std::filesystem::remove(CardPath());
    support::WriteFileBytes(Path("in"), c.input);
    e2e::PipeResult result = Run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(LinesOf(result.errors), c.told);
    if (c.stored.empty()) {
      EXPECT_FALSE(std::filesystem::exists(CardPath()));
    } else {
      EXPECT_TRUE(Card() == support::CardFileBytes(c.stored));
    }
  }
}

TEST_F(ToolTest, ImportIntoAFileWithADamagedTailAppendsNothing) {
  // Records lie end to end at a fixed size. One appended after four stray bytes would start at the
  // wrong offset and be read as garbage, so even a sound row is held back until repair has been
  // run.
  const std::string bytes = support::CardFileBytes({kSomov}, "tail");
  WriteCard(bytes);
  e2e::PipeResult result =
      Run({"import", "-"}, kCsvHeader + "Петрова А.Б.,89161234567,29.02.1960,\r\n");
  EXPECT_EQ(result.status, 1) << "as check tells it";
  EXPECT_EQ(
      result.errors,
      "readercard-tool: DataCard.dat: повреждённый хвост: 4 байт после целых записей (их 1); "
      "сначала readercard-tool repair\n"
      "readercard-tool: DataCard.dat: добавлено: 0, уже были: 0, из них с другими книгами: 0, "
      "отказов: 0, знаков заменено простыми: 0\n");
  EXPECT_TRUE(Card() == bytes);
}

// A desk scanning the file (a shared lock held here) lets check read beside
// it, while import waits for the desk to finish before it appends.
TEST_F(ToolTest, ToolTakesReadercardsLocks) {
  WriteCard(support::CardFileBytes({kSomov}));
  support::WriteFileBytes(Path("in.csv"), kCsvHeader + "Петрова А.Б.,89161234567,29.02.1960,\r\n");
  // Close-on-exec keeps this descriptor out of the child. The lock belongs to the open file and
  // not to the process, so an inherited copy would share it.
  int desk = ::open(CardPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(desk, 0);
  auto setLock = [desk](short type) {
    // Zeroing the struct matters twice: a start and length of 0 cover the whole file, however long
    // it grows, and the process id must be 0 for locks of this kind.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(desk, F_OFD_SETLK, &lock);
  };
  ASSERT_EQ(setLock(F_RDLCK), 0);
  EXPECT_EQ(Run({"check"}).status, 0) << "reading shares the lock";

  int input = ::open(Path("in.csv").c_str(), O_RDONLY | O_CLOEXEC);
  int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  e2e::SessionOptions options =
      e2e::ProgramSession("readercard-tool", directory, {}, {"import", "-"});
  // Started without waiting for its end, so that the test can release the lock while the import is
  // still running.
  e2e::ChildProcess import(options, {input, sink, sink, false});
  ::usleep(300 * 1000);
  EXPECT_FALSE(import.HasEnded()) << "the append waits for the scan";
  EXPECT_TRUE(Card() == support::CardFileBytes({kSomov}));
  // The same import must now go through by itself, without being started again.
  ASSERT_EQ(setLock(F_UNLCK), 0);
  import.Reap();
  EXPECT_EQ(import.Status(), 0);
  EXPECT_TRUE(Card() == support::CardFileBytes({kSomov, kPetrova}));
  for (int descriptor : {desk, input, sink}) ::close(descriptor);
}

// An import kept waiting by a lock held elsewhere says so on standard
// error; SIGINT then ends the wait as it ends the import anywhere else:
// nothing added, and the tool ends by the signal.
TEST_F(ToolTest, ImportKeptWaitingSaysSoAndSigintEndsTheWait) {
  WriteCard(support::CardFileBytes({kSomov}));
  support::WriteFileBytes(Path("in.csv"), kCsvHeader + "Петрова А.Б.,89161234567,29.02.1960,\r\n");
  // Opening for reading is enough for a shared lock, and a shared lock is enough to hold up an
  // append.
  int desk = ::open(CardPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(desk, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(desk, F_OFD_SETLK, &lock), 0);
  int input = ::open(Path("in.csv").c_str(), O_RDONLY | O_CLOEXEC);
  int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int errors[2];
  ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
  e2e::SessionOptions options =
      e2e::ProgramSession("readercard-tool", directory, {}, {"import", "in.csv"});
  // The test's own copy of the write end is closed right after the start. Otherwise the last read
  // loop would not see the end of the pipe when the tool exits, and the test would hang.
  e2e::ChildProcess import(options, {input, sink, errors[1], false});
  ::close(errors[1]);
  const std::string waiting =
      "readercard-tool: DataCard.dat: картотеку занимает другое рабочее место или импорт; ждём "
      "(Ctrl-C - прервать)\n";
  std::string told;
  char chunk[512];
  // A message may arrive in pieces, so reading goes on to the first line end. Each wait is bounded
  // by poll, and a tool that says nothing fails the test instead of blocking it.
  while (told.find('\n') == std::string::npos) {
    pollfd more{errors[0], POLLIN, 0};
    ASSERT_EQ(::poll(&more, 1, support::ScaledMs(20000)), 1)
        << "nothing told of the wait: " << told;
    ssize_t count = ::read(errors[0], chunk, sizeof chunk);
    ASSERT_GT(count, 0) << told;
    told.append(chunk, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(told, waiting);
  import.Signal(SIGINT);
  // Reads to the end of the pipe, which comes when the tool exits, so that whatever it says after
  // the signal is collected before its status is taken.
  for (ssize_t count; (count = ::read(errors[0], chunk, sizeof chunk)) > 0;) {
    told.append(chunk, static_cast<std::size_t>(count));
  }
  import.Reap();
  // A death by signal is expressed as 128 plus its number, as shells do; for SIGINT that is 130.
  EXPECT_EQ(import.Status(), 128 + SIGINT);
  EXPECT_EQ(
      told,
      waiting + "readercard-tool: DataCard.dat: прервано сигналом SIGINT, ничего не добавлено\n");
  EXPECT_TRUE(Card() == support::CardFileBytes({kSomov}));
  // No append had begun, so there must be no journal for a later run to act on.
  EXPECT_FALSE(std::filesystem::exists(CardPath() + ".journal"));
  for (int descriptor : {desk, input, sink, errors[0]}) ::close(descriptor);
}

// Export and check hold the shared lock only to measure the file: an
// export stalled on a pipe nobody reads keeps no append waiting, and
// writes the records it measured.
TEST_F(ToolTest, ExportStalledOnItsOutputLetsAnImportAppend) {
  support::Reader shelf = kSomov;
  // A book takes 111 bytes, twenty joined by "; " take 2258, and eighty readers come to about 180
  // thousand, against the usual 64 KiB of a Linux pipe. Lowering either number far enough would
  // let the export finish and leave nothing stalled.
  shelf.books.assign(20, std::string(100, 'X') + "/01.01.2000");
  const std::vector<support::Reader> stored(80, shelf);  // far more output than a pipe holds
  WriteCard(support::CardFileBytes(stored));
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  e2e::SessionOptions options = e2e::ProgramSession("readercard-tool", directory, {}, {"export"});
  e2e::ChildProcess exporter(options, {none, pipe[1], none, false});
  ::close(pipe[1]);
  // Waiting for the first output makes sure the export has already measured the file when the
  // import starts. If the import came first, the new reader would be counted in the export and the
  // row count below would be wrong.
  pollfd firstOutput{pipe[0], POLLIN, 0};
  ASSERT_EQ(::poll(&firstOutput, 1, support::ScaledMs(20000)), 1)
      << "the export never began to write";

  e2e::PipeResult imported =
      Run({"import", "-"}, kCsvHeader + "Петрова А.Б.,89161234567,29.02.1960,\r\n");
  EXPECT_EQ(imported.status, 0) << imported.errors;
  // Nothing has been read from the pipe yet, so the import finished while the export was still
  // blocked.
  EXPECT_FALSE(exporter.HasEnded()) << "the export still waits for its reader";
  std::string exported;
  char chunk[64 * 1024];
  for (ssize_t count; (count = ::read(pipe[0], chunk, sizeof chunk)) > 0;) {
    exported.append(chunk, static_cast<std::size_t>(count));
  }
  exporter.Reap();
  EXPECT_EQ(exporter.Status(), 0);
  // Eighty readers and the header, without the one appended meanwhile: the export stops at the
  // size it measured.
  EXPECT_EQ(ReadBackWithPython("csv", exported).size(), stored.size() + 1) << "header and rows";
  std::vector<support::Reader> appended = stored;
  appended.push_back(kPetrova);
  EXPECT_TRUE(Card() == support::CardFileBytes(appended));
  for (int descriptor : {pipe[0], none}) ::close(descriptor);
}

// A desk killed during its append leaves the journal and part of the
// record, or the record's size without its bytes: check tells it and
// writes nothing, repair cuts it back and says so.
TEST_F(ToolTest, TornAppendIsToldByCheckAndCutBackByRepair) {
  const std::string whole = support::CardFileBytes({kSomov});
  const std::string record = support::CardFileBytes({kAwkward});  // books written past byte 1282
  // The journal is built from the card's size before the append and the record that was being
  // added. Those two are enough to know where to cut, and that the bytes there are an unfinished
  // append and not an unknown tail.
  const std::string journal =
      support::AppendJournalBytes(static_cast<std::int64_t>(whole.size()), record);
  const std::string journalPath = CardPath() + ".journal";
  struct Case {
    const char* label;
    std::string torn;
  };
  // The second case has the length of a whole record, with zeros after the first 1000 bytes. By
  // its size alone the file would hold two records; only the journal shows that the last one was
  // not written through.
  const Case cases[] = {
      {"part of the record", record.substr(0, 1000)},
      {"the record's size", record.substr(0, 1000) + std::string(kRecordSize - 1000, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteCard(whole + c.torn);
    support::WriteFileBytes(journalPath, journal);
    // The beginning that both commands share. Check adds that repair will clear it, repair that it
    // has been cleared.
    const std::string told = "readercard-tool: DataCard.dat: незаконченное добавление: " +
                             std::to_string(c.torn.size()) + " байт после целых записей (их 1)";

    e2e::PipeResult checked = Run({"check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(LinesOf(checked.errors),
              (std::vector<std::string>{
                  told + " по журналу DataCard.dat.journal, его уберёт repair",
                  "readercard-tool: DataCard.dat: прочитано записей: 1, найдено ошибок: 1"}));
    EXPECT_TRUE(Card() == whole + c.torn) << "check never writes";
    EXPECT_TRUE(support::ReadFileBytes(journalPath) == journal);

    e2e::PipeResult repaired = Run({"repair"});
    EXPECT_EQ(repaired.status, 0);
    EXPECT_EQ(repaired.errors, told + " убрано по журналу DataCard.dat.journal\n");
    EXPECT_TRUE(Card() == whole);
    EXPECT_FALSE(std::filesystem::exists(journalPath));
    // Bytes of an append known from the journal are cut without being saved, unlike a tail of
    // unknown origin, which goes to the .tail file.
    EXPECT_FALSE(std::filesystem::exists(CardPath() + ".tail"));
    // A second check ends with 0, so the repair left nothing more to mend.
    EXPECT_EQ(Run({"check"}).status, 0);
  }
}

// Only a regular file holds records: a directory, a FIFO or a device is
// refused by its name, and a FIFO never keeps the tool waiting.
TEST_F(ToolTest, AnythingButARegularFileIsRefused) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does so
  // here, so a tool that opened it plainly would hang.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // The row is sound, so a refused import can only be due to the kind of file it was told to
  // append to.
  const std::string input = kCsvHeader + "Петрова А.Б.,89161234567,29.02.1960,\r\n";
  for (const std::string& file : {Path("folder"), Path("fifo"), std::string("/dev/null")}) {
    for (std::string command : {"check", "repair", "export", "import"}) {
      SCOPED_TRACE(file + " " + command);
      std::vector<std::string> args = {command, "--file", file};
      if (command == "import") args.push_back("-");
      e2e::PipeResult result = Run(args, input);
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.errors, "readercard-tool: " + file + ": не обычный файл\n");
    }
  }
}

// --- the round trip -------------------------------------------------------

void RegisterThroughReadercard(const std::string& directory) {
  e2e::SessionOptions options = e2e::ProgramSession("readercard", directory, kToday);
  e2e::TerminalSession session(options);
  struct Typed {
    const char* waitFor;
    std::string keys;
  };
  // The number typed for the books must equal the book lines that follow, because the program asks
  // once for each and for none after 0. The first reader brings quotes, a comma, "; ", Ё, № and ░,
  // and the second name is typed with two leading spaces; both formats must reproduce whatever is
  // stored for them.
  const std::vector<std::vector<Typed>> dialogues = {
      {{"Пример: Сомов Д.Д.", "О'Нил \"Мак\", Д.Д.\r"},
       {"Телефон (полностью):", "81234567890\r"},
       {"пример: 01.09.1989", "01.09.1989\r"},
       {"Кол-во взятых книг", "3\r"},
       {"1ая книга:", "Война и мир/06.11.2006\r"},
       {"2ая книга:", "Тома; 1, 2/01.01.2000\r"},
       {"3ая книга:", "Ёж № 5 ░/21.12.2026\r"}},
      {{"Пример: Сомов Д.Д.", "  Петрова А.Б.\r"},
       {"Телефон (полностью):", "89161234567\r"},
       {"пример: 01.09.1989", "29.02.1960\r"},
       {"Кол-во взятых книг", "0\r"}},
  };
  for (const auto& dialogue : dialogues) {
    ASSERT_TRUE(e2e::MenuShown(session)) << session.Screen();
    session.Type("i");
    for (const Typed& typed : dialogue) {
      ASSERT_TRUE(session.WaitForText(typed.waitFor)) << session.Screen();
      session.Type(typed.keys);
    }
    ASSERT_TRUE(session.WaitForText("Для продолжения нажмите [Enter].")) << session.Screen();
    session.Type("\r");
  }
  ASSERT_TRUE(e2e::MenuShown(session)) << session.Screen();
  session.Type("h");
  ASSERT_TRUE(session.WaitForText("Работа завершена.")) << session.Screen();
  session.Type("\r");
  // Waiting for the exit means the card file is read only after the program has finished with it.
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST_F(ToolTest, ExportThenImportIntoAnEmptyFileGivesTheSameBytes) {
  RegisterThroughReadercard(directory);
  const std::string written = Card();
  ASSERT_EQ(written.size(), 2 * kRecordSize);
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    e2e::PipeResult exported = Run({"export", "--format", format});
    ASSERT_EQ(exported.status, 0) << exported.errors;
    // Without this the JSON pass would find both readers already in the copy left by the CSV pass,
    // add nothing, and still compare equal.
    std::filesystem::remove(Path("copy.dat"));
    e2e::PipeResult imported =
        Run({"import", "--file", "copy.dat", "--format", format, "-"}, exported.output);
    EXPECT_EQ(imported.status, 0) << imported.errors;
    EXPECT_TRUE(support::ReadFileBytes(Path("copy.dat")) == written) << "the copy's bytes";
  }
}

// --- the command line -------------------------------------------------------

TEST_F(ToolTest, WrongCallsEndWithStatusTwoAndAHint) {
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  // Each call has one mistake, and the message names the word or option at fault. Options may be
  // shortened, so "--f" is ambiguous between --file and --format, even for check, which does not
  // take --format. Several cases use a known option or value with the wrong command or format,
  // which is told differently from an unknown one.
  const Case cases[] = {
      {{}, "не названа команда"},
      {{"fix"}, "неизвестная команда «fix»"},
      {{"check", "--verbose"}, "неизвестный параметр «--verbose»"},
      {{"check", "--f=x"}, "неоднозначный параметр «--f»: --file, --format"},
      {{"check", "--file"}, "у --file нет значения"},
      {{"check", "extra"}, "лишний аргумент «extra»"},
      {{"check", "--format", "csv"}, "--format только для export и import"},
      {{"export", "--format", "xml"}, "неизвестный формат «xml»: csv, json, sql или xlsx"},
      {{"import"}, "не назван ВХОД"},
      {{"import", "a", "b"}, "лишний аргумент «b»"},
      {{"export", "--dry-run"}, "--dry-run только для import"},
      {{"import", "--spreadsheet", "-"}, "--spreadsheet только для export"},
      {{"check", "--rows", "loans"}, "--rows только для export и import"},
      {{"import", "--format", "sql", "-"}, "--format sql только для export"},
      {{"export", "--format", "json", "--rows", "loans"}, "--rows только с --format csv"},
      {{"export", "--dates", "us"}, "неизвестный вид дат «us»: iso или dd.mm.yyyy"},
      {{"import", "--encoding", "utf-16", "-"},
       "неизвестная кодировка «utf-16»: cp1251, cp866 или koi8-r"},
      {{"export", "--debtors", "--pensioners"}, "--debtors и --pensioners вместе не бывают"},
      {{"export", "--quiet=yes"}, "у --quiet не бывает значения"},
  };
  // An empty card file is provided so that a call which got past the command line would find a
  // valid file and show a status other than 2.
  WriteCard("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    e2e::PipeResult result = Run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "readercard-tool: " + c.told +
                                 "\nreadercard-tool: подробнее: readercard-tool --help\n");
  }
  // A wrong call must be refused before anything touches the file.
  EXPECT_EQ(Card(), "");
}

// No card file is made here, so both options must work without one.
TEST_F(ToolTest, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"--help", "--version"}) {
    e2e::PipeResult result = Run({option});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    // Only the beginning is compared, so the help text and the version number can change freely.
    EXPECT_TRUE(result.output.starts_with(std::string(option) == "--help" ? "Использование:"
                                                                          : "readercard-tool "));
  }
}

}  // namespace
