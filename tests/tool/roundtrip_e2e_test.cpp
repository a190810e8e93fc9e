// Readers taken out of the card file and brought back the way a librarian
// and an administrator do it, through the programs they have: sqlite3 and
// PostgreSQL (a throwaway cluster) load the SQL export and give the
// readers back as CSV; jq turns the JSON into JSON Lines with phones as
// numbers and books as one text; Python's csv module saves the spreadsheet
// CSV as a spreadsheet does. Each time the card file that comes back holds
// the same bytes. A program that is absent skips its case, saying so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/session_steps.h"
#include "e2e/terminal_session.h"
#include "support/card_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kToday = "2026-12-21 12:00:00";
constexpr int kSlowProgramMs = 120000;

// A pensioner, a debtor, a name a spreadsheet takes for a formula, a
// title holding "; " and quotes, and a reader without books.
const std::vector<support::Reader> kReaders = {
    {"Сомов Д.Д.", "81234567890", "01.09.1989", {"Война и мир/06.11.2006"}, {}},
    {"Петрова А.Б.", "89161234567", "29.02.1960", {}, {}},
    {"=Сидоров В.В.", "80000000001", "15.03.1944", {"Бесы/20.12.2026"}, {}},
    {"Ёжиков-Лис Е.Ё.",
     "81112223344",
     "31.12.2000",
     {"Тома; 1, 2/01.01.2000", "\"Мы\" - роман/21.12.2026", "+1/20.12.2026"},
     {}},
};

std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    std::string_view dir = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// PostgreSQL's server programs stand outside PATH on Debian.
std::string FindPostgresProgram(std::string_view name) {
  if (std::string found = FindProgram(name); !found.empty()) return found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    std::filesystem::path candidate = entry.path() / "bin" / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

class RoundTripTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return scratch.Path() + "/" + std::string(name); }

  e2e::PipeResult Tool(std::vector<std::string> args, std::string_view input = {},
                       const std::string& card = "DataCard.dat") const {
    args.insert(args.begin() + 1, {"--file", card});
    e2e::SessionOptions options =
        e2e::ProgramSession("readercard-tool", scratch.Path(), kToday, std::move(args));
    return e2e::RunWithPipes(options, input, kSlowProgramMs);
  }

  static e2e::PipeResult RunProgram(const std::string& program, std::vector<std::string> args,
                                    std::string_view input = {}, int uid = -1) {
    e2e::SessionOptions options;
    options.program = program;
    options.args = std::move(args);
    options.uid = options.gid = uid;
    return e2e::RunWithPipes(options, input, kSlowProgramMs);
  }

  // Imports `text` into a card file of its own and compares it with the
  // one the readers came from.
  void ExpectSameCardFrom(std::string_view text, std::vector<std::string> args = {"import"}) {
    std::filesystem::remove(Path("back.dat"));
    args.push_back("-");
    e2e::PipeResult imported = Tool(args, text, "back.dat");
    EXPECT_EQ(imported.status, 0) << imported.errors << "\n" << text;
    EXPECT_TRUE(support::ReadFileBytes(Path("back.dat")) == support::CardFileBytes(kReaders))
        << text;
  }

  void SetUp() override { support::WriteCardFile(scratch.Path(), kReaders); }

  support::TempDir scratch{"roundtrip"};
};

// The readers as one CSV row each, books joined in their order: what an
// administrator asks of the two tables.
constexpr const char* kReadersQuery =
    "SELECT name, phone, birth_date AS birth_date, "
    "COALESCE((SELECT string_agg(title || '/' || taken, '; ' ORDER BY book) FROM loans "
    "WHERE reader_id = r.id), '') AS books FROM readers r ORDER BY id";

TEST_F(RoundTripTest, SqlLoadsIntoSqlite3AndComesBackTheSame) {
  std::string sqlite = FindProgram("sqlite3");
  if (sqlite.empty()) GTEST_SKIP() << "sqlite3 is not installed";
  e2e::PipeResult script = Tool({"export", "--format", "sql"});
  ASSERT_EQ(script.status, 0) << script.errors;
  e2e::PipeResult loaded = RunProgram(sqlite, {"-bail", Path("card.sqlite")}, script.output);
  ASSERT_EQ(loaded.status, 0) << loaded.errors;
  // sqlite3 has group_concat where PostgreSQL has string_agg.
  std::string query = kReadersQuery;
  query.replace(query.find("string_agg(title || '/' || taken, '; ' ORDER BY book)"),
                std::string_view("string_agg(title || '/' || taken, '; ' ORDER BY book)").size(),
                "group_concat(title || '/' || taken, '; ')");
  e2e::PipeResult back = RunProgram(sqlite, {"-csv", "-header", Path("card.sqlite"), query});
  ASSERT_EQ(back.status, 0) << back.errors;
  ExpectSameCardFrom(back.output);

  // The two lists load as well, and hold the menu's readers.
  struct Case {
    const char* option;
    std::string names;
  };
  const Case cases[] = {{"--debtors", "Сомов Д.Д.\nЁжиков-Лис Е.Ё.\n"},
                        {"--pensioners", "Петрова А.Б.\n=Сидоров В.В.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove(Path("list.sqlite"));
    e2e::PipeResult list = Tool({"export", c.option, "--format", "sql"});
    ASSERT_EQ(list.status, 0) << list.errors;
    ASSERT_EQ(RunProgram(sqlite, {"-bail", Path("list.sqlite")}, list.output).status, 0);
    e2e::PipeResult names =
        RunProgram(sqlite, {Path("list.sqlite"), "SELECT name FROM readers ORDER BY id"});
    EXPECT_EQ(names.output, c.names);
  }
}

// The two lists hold the readers of the menu's two reports on today's
// date (a book taken 14 days ago or more; 60 years of age), in every form.
TEST_F(RoundTripTest, DebtorsAndPensionersAreTheReadersOfTheMenusReports) {
  struct Case {
    std::vector<std::string> args;
    std::vector<support::Reader> listed;
  };
  const Case cases[] = {
      {{"export", "--debtors"}, {kReaders[0], kReaders[3]}},
      {{"export", "--pensioners", "--format", "json"}, {kReaders[1], kReaders[2]}},
      {{"export", "--debtors", "--spreadsheet", "--rows", "loans"}, {kReaders[0], kReaders[3]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    e2e::PipeResult listed = Tool(c.args);
    ASSERT_EQ(listed.status, 0) << listed.errors;
    std::filesystem::remove(Path("list.dat"));
    std::vector<std::string> args = {"import"};
    if (c.args.size() > 2 && c.args[2] == "--format") args = {"import", "--format", "json"};
    args.push_back("-");
    EXPECT_EQ(Tool(args, listed.output, "list.dat").status, 0);
    EXPECT_TRUE(support::ReadFileBytes(Path("list.dat")) == support::CardFileBytes(c.listed));
  }
}

// A cluster of its own in the scratch directory, reached only by its
// socket there, stopped however the test ends.
class ThrowawayCluster {
 public:
  ThrowawayCluster(const std::string& directory, int uid)
      : directory_(directory), uid_(uid), pgCtl_(FindPostgresProgram("pg_ctl")) {}
  ~ThrowawayCluster() {
    if (isStarted_) Control({"stop", "-m", "immediate"});
  }

  std::string Start() {
    std::string initdb = FindPostgresProgram("initdb");
    e2e::PipeResult made =
        e2e::RunWithPipes(Session(initdb, {"-D", Data(), "-U", "librarian", "--auth=trust", "-E",
                                           "UTF8", "--no-locale", "--no-sync"}),
                          "", kSlowProgramMs);
    if (made.status != 0) return "initdb: " + made.errors;
    e2e::PipeResult started =
        Control({"start", "-w", "-l", directory_ + "/pg.log", "-o",
                 "-k " + directory_ + " -c listen_addresses= -p 54329 -c fsync=off"});
    if (started.status != 0) return "pg_ctl start: " + started.errors;
    isStarted_ = true;
    return "";
  }

  e2e::PipeResult Psql(std::vector<std::string> args, std::string_view input = {}) const {
    std::vector<std::string> all = {"-h",        directory_, "-p",       "54329", "-U",
                                    "librarian", "-d",       "postgres", "-X",    "-q"};
    all.insert(all.end(), args.begin(), args.end());
    return e2e::RunWithPipes(Session(FindProgram("psql"), all), input, kSlowProgramMs);
  }

 private:
  std::string Data() const { return directory_ + "/pg"; }
  e2e::SessionOptions Session(const std::string& program, std::vector<std::string> args) const {
    e2e::SessionOptions options;
    options.program = program;
    options.args = std::move(args);
    options.workdir = directory_;
    options.uid = options.gid = uid_;
    return options;
  }
  e2e::PipeResult Control(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-D", Data()});
    return e2e::RunWithPipes(Session(pgCtl_, args), "", kSlowProgramMs);
  }

  std::string directory_;
  int uid_;
  std::string pgCtl_;
  bool isStarted_ = false;
};

// PostgreSQL reads dd.mm.yyyy month first under its default DateStyle:
// the SQL export gives it ISO dates, and it gives them back as ISO.
TEST_F(RoundTripTest, SqlLoadsIntoPostgresqlAndComesBackTheSame) {
  if (FindPostgresProgram("initdb").empty() || FindPostgresProgram("pg_ctl").empty() ||
      FindProgram("psql").empty()) {
    GTEST_SKIP() << "PostgreSQL (initdb, pg_ctl, psql) is not installed";
  }
  // The server will not run as root: as nobody, in a directory opened to it.
  int uid = -1;
  if (::geteuid() == 0) {
    e2e::SessionOptions probe;
    probe.program = e2e::ProgramPath("readercard-tool");
    if (!e2e::RunAsNobodyWhenRoot(probe, scratch.Path())) {
      GTEST_SKIP() << "nobody cannot reach " << scratch.Path() << " to run PostgreSQL there";
    }
    uid = probe.uid;
  }
  ThrowawayCluster cluster(scratch.Path(), uid);
  if (std::string failed = cluster.Start(); !failed.empty()) FAIL() << failed;
  e2e::PipeResult script = Tool({"export", "--format", "sql"});
  ASSERT_EQ(script.status, 0) << script.errors;
  e2e::PipeResult loaded = cluster.Psql({"-v", "ON_ERROR_STOP=1"}, script.output);
  ASSERT_EQ(loaded.status, 0) << loaded.errors;
  e2e::PipeResult back = cluster.Psql(
      {"-c", std::string("COPY (") + kReadersQuery + ") TO STDOUT WITH (FORMAT csv, HEADER)"});
  ASSERT_EQ(back.status, 0) << back.errors;
  ExpectSameCardFrom(back.output);
}

// What jq -c makes of the export: one object a line; and what other
// exporters write: the phone a number, the books one text.
TEST_F(RoundTripTest, JsonComesBackThroughJqAsJsonLines) {
  std::string jq = FindProgram("jq");
  if (jq.empty()) GTEST_SKIP() << "jq is not installed";
  e2e::PipeResult json = Tool({"export", "--format", "json", "--dates", "iso"});
  ASSERT_EQ(json.status, 0) << json.errors;
  const char* filters[] = {
      ".[]",
      ".[] | .phone |= tonumber | .books |= (map(.title + \"/\" + .taken) | join(\"; \"))",
  };
  for (const char* filter : filters) {
    SCOPED_TRACE(filter);
    e2e::PipeResult lines = RunProgram(jq, {"-c", filter}, json.output);
    ASSERT_EQ(lines.status, 0) << lines.errors;
    ExpectSameCardFrom(lines.output, {"import", "--format", "json"});
  }
}

// A spreadsheet opens the CSV with its BOM and ";", and saves it in its
// own manner: columns moved, names in capitals, a column of its own, empty
// rows, a quote before each cell that begins like a formula kept as text.
constexpr const char* kSpreadsheetSave = R"(
import csv, io, sys
text = sys.stdin.buffer.read().decode("utf-8-sig")
rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=";"))
order = [2, 0, 3, 1] + list(range(4, len(rows[0])))
out = io.StringIO(newline="")
writer = csv.writer(out, delimiter=";", quoting=csv.QUOTE_MINIMAL, lineterminator="\r\n")
for number, row in enumerate(rows):
    cells = [row[i] for i in order]
    writer.writerow([c.upper() for c in cells] + ["NOTE"] if number == 0 else cells + [""])
    if number == 1:
        writer.writerow([""] * (len(cells) + 1))
sys.stdout.buffer.write(b"\xef\xbb\xbf" + out.getvalue().encode("utf-8"))
)";

TEST_F(RoundTripTest, SpreadsheetCsvComesBackAfterASpreadsheetSavedIt) {
  std::string python = FindProgram("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> forms[] = {
      {"export", "--spreadsheet"},
      {"export", "--spreadsheet", "--dates", "iso"},
      {"export", "--spreadsheet", "--rows", "loans"},
  };
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(form.back());
    e2e::PipeResult exported = Tool(form);
    ASSERT_EQ(exported.status, 0) << exported.errors;
    EXPECT_TRUE(exported.output.starts_with("\xEF\xBB\xBF"));
    EXPECT_NE(exported.output.find("\n'=Сидоров В.В.;"), std::string::npos)
        << "the name that begins like a formula is guarded";
    e2e::PipeResult saved = RunProgram(python, {"-c", kSpreadsheetSave}, exported.output);
    ASSERT_EQ(saved.status, 0) << saved.errors;
    ExpectSameCardFrom(saved.output);
  }
}

// A workbook in the manner LibreOffice and Excel save one: texts shared,
// the phone a number, birth dates as day serials under a date style (a
// built-in one and a format of its own), empty rows left out, a reader's
// row with no books cell at all.
constexpr const char* kSavedWorkbook = R"(
import sys, zipfile
part = lambda body: '<?xml version="1.0" encoding="UTF-8"?>' + body
main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
strings = ["name", "phone", "birth_date", "books", "Сомов Д.Д.", "Война и мир/06.11.2006",
           "Петрова А.Б.", "=Сидоров В.В."]
shared = "".join("<si><t>%s</t></si>" % s for s in strings)
cell = lambda ref, value, kind="", style="": '<c r="%s"%s%s><v>%s</v></c>' % (
    ref, ' t="%s"' % kind if kind else "", ' s="%s"' % style if style else "", value)
rows = [
    '<row r="1">' + "".join(cell("ABCD"[i] + "1", i, "s") for i in range(4)) + "</row>",
    '<row r="2">' + cell("A2", 4, "s") + cell("B2", "81234567890") + cell("C2", 32752, "", 1)
    + cell("D2", 5, "s") + "</row>",
    '<row r="4">' + cell("A4", 6, "s") + cell("B4", "8.9161234567E10") + cell("C4", 21975, "", 2)
    + "</row>",
    '<row r="5">' + cell("A5", 7, "s") + '<c r="B5" t="inlineStr"><is><t>80000000001</t></is></c>'
    + '<c r="C5" t="inlineStr"><is><t>1944-03-15</t></is></c></row>',
]
with zipfile.ZipFile(sys.argv[1], "w") as book:
    book.writestr("[Content_Types].xml", part("<Types/>"))
    book.writestr("xl/workbook.xml", part('<workbook %s><sheets><sheet name="Лист1" sheetId="1" '
                                          'r:id="rId2"/></sheets></workbook>' % main))
    book.writestr("xl/_rels/workbook.xml.rels", part(
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId2" Type="worksheet" Target="worksheets/first.xml"/></Relationships>'))
    book.writestr("xl/styles.xml", part(
        '<styleSheet %s><numFmts count="1"><numFmt numFmtId="164" formatCode="DD.MM.YYYY"/>'
        '</numFmts><cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs><cellXfs count="3">'
        '<xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>' % main))
    book.writestr("xl/sharedStrings.xml", part('<sst %s>%s</sst>' % (main, shared)))
    book.writestr("xl/worksheets/first.xml",
                  part("<worksheet %s><sheetData>%s</sheetData></worksheet>" % (main, "".join(rows))))
)";

TEST_F(RoundTripTest, WorkbooksComeBackTheSame) {
  e2e::PipeResult probe = Tool({"export", "--format", "xlsx"});
  if (probe.status == 2) GTEST_SKIP() << probe.errors;
  ASSERT_EQ(probe.status, 0) << probe.errors;
  EXPECT_TRUE(probe.output.starts_with("PK\3\4"));
  support::WriteFileBytes(Path("card.xlsx"), probe.output);
  ExpectSameCardFrom(probe.output);  // from standard input, known by its content
  std::filesystem::remove(Path("back.dat"));
  e2e::PipeResult named = Tool({"import", "--format", "xlsx", Path("card.xlsx")}, {}, "back.dat");
  EXPECT_EQ(named.status, 0) << named.errors;
  EXPECT_TRUE(support::ReadFileBytes(Path("back.dat")) == support::CardFileBytes(kReaders));

  std::string python = FindProgram("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(RunProgram(python, {"-c", kSavedWorkbook, Path("saved.xlsx")}).status, 0);
  std::filesystem::remove(Path("back.dat"));
  e2e::PipeResult saved = Tool({"import", Path("saved.xlsx")}, {}, "back.dat");
  EXPECT_EQ(saved.status, 0) << saved.errors;
  EXPECT_TRUE(
      support::ReadFileBytes(Path("back.dat")) ==
      support::CardFileBytes(
          {kReaders[0], kReaders[1], {"=Сидоров В.В.", "80000000001", "15.03.1944", {}, {}}}))
      << saved.errors;
}

// A long list as a spreadsheet program saves it: every text shared, one
// title held by every third reader, each name and the other titles their
// own. Writes the workbook and the CSV an export of its readers gives.
constexpr const char* kLongWorkbook = R"(
import sys, zipfile
path, count, csv = sys.argv[1], int(sys.argv[2]), sys.argv[3]
part = lambda body: '<?xml version="1.0" encoding="UTF-8"?>' + body
main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
letters = "абвгдежзиклмнопрстуфхцчшщэюя"
strings = ["name", "phone", "birth_date", "books", "Война и мир/06.11.2006"]
rows = ['<row r="1">' + "".join('<c r="%s1" t="s"><v>%d</v></c>' % ("ABCD"[i], i)
                                for i in range(4)) + "</row>"]
lines = ["name,phone,birth_date,books"]
for k in range(count):
    word, m = "", k
    for _ in range(6):
        word += letters[m % len(letters)]
        m //= len(letters)
    strings.append("Чи%sтельникова-Длиннофамильная А.Б." % word)
    strings.append("Книга номер %07d/01.01.2000" % k)
    name, book = len(strings) - 2, len(strings) - 1
    if k % 3 == 0:
        book = 4
    rows.append('<row r="%d"><c r="A%d" t="s"><v>%d</v></c><c r="B%d"><v>8%010d</v></c>'
                '<c r="C%d" t="inlineStr"><is><t>01.09.1989</t></is></c>'
                '<c r="D%d" t="s"><v>%d</v></c></row>' % (k + 2, k + 2, name, k + 2, k, k + 2,
                                                          k + 2, book))
    lines.append("%s,8%010d,01.09.1989,%s" % (strings[name], k, strings[book]))
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
    book.writestr("[Content_Types].xml", part("<Types/>"))
    book.writestr("xl/workbook.xml", part('<workbook %s><sheets><sheet name="L" sheetId="1" '
                                          'r:id="rId1"/></sheets></workbook>' % main))
    book.writestr("xl/_rels/workbook.xml.rels", part(
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/>'
        '</Relationships>'))
    book.writestr("xl/styles.xml", part('<styleSheet %s><cellXfs count="1"><xf numFmtId="0"/>'
                                        '</cellXfs></styleSheet>' % main))
    book.writestr("xl/sharedStrings.xml", part('<sst %s>%s</sst>' % (
        main, "".join("<si><t>%s</t></si>" % s for s in strings))))
    book.writestr("xl/worksheets/sheet1.xml", part(
        "<worksheet %s><sheetData>%s</sheetData></worksheet>" % (main, "".join(rows))))
with open(csv, "w", encoding="utf-8", newline="") as out:
    out.write("".join(line + "\r\n" for line in lines))
)";

// Past a megabyte the shared texts wait in a temporary file: 20,000
// readers (2 MB of texts) come in whole and in their order, and a dry run
// over 200,000 (18 MB of texts) holds no more than a small workbook would.
TEST_F(RoundTripTest, ALongWorkbooksTextsAreHeldAMegabyteAtATime) {
  e2e::PipeResult probe = Tool({"export", "--format", "xlsx"});
  if (probe.status == 2) GTEST_SKIP() << probe.errors;
  std::string python = FindProgram("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(RunProgram(python, {"-c", kLongWorkbook, Path("long.xlsx"), "20000", Path("long.csv")})
                .status,
            0);
  std::filesystem::remove(Path("back.dat"));
  e2e::PipeResult imported = Tool({"import", Path("long.xlsx")}, {}, "back.dat");
  EXPECT_EQ(imported.status, 0) << imported.errors.substr(0, 2000);
  e2e::PipeResult exported = Tool({"export"}, {}, "back.dat");
  EXPECT_TRUE(exported.output == support::ReadFileBytes(Path("long.csv")));

#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory counts as resident
  ASSERT_EQ(RunProgram(python, {"-c", kLongWorkbook, Path("long.xlsx"), "200000", Path("long.csv")})
                .status,
            0);
  int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  e2e::ChildProcess dryRun(
      e2e::ProgramSession("readercard-tool", scratch.Path(), kToday,
                          {"import", "--dry-run", "--file", "none.dat", Path("long.xlsx")}),
      {none, none, none, false});
  dryRun.Reap();
  ::close(none);
  EXPECT_EQ(dryRun.Status(), 0);
  EXPECT_LT(dryRun.PeakKilobytes(), 32 * 1024);
#endif
}

// The workbook opened and saved as CSV by a spreadsheet program of
// Debian's, Gnumeric's ssconvert or LibreOffice headless, where one is
// installed: the dates come out as the cells show them.
TEST_F(RoundTripTest, WorkbooksSavedAsCsvByASpreadsheetProgramComeBack) {
  e2e::PipeResult book = Tool({"export", "--format", "xlsx"});
  if (book.status == 2) GTEST_SKIP() << book.errors;
  ASSERT_EQ(book.status, 0) << book.errors;
  support::WriteFileBytes(Path("readers.xlsx"), book.output);
  std::string ssconvert = FindProgram("ssconvert");
  std::string soffice = FindProgram("soffice");
  if (ssconvert.empty() && soffice.empty()) {
    GTEST_SKIP() << "neither Gnumeric's ssconvert nor LibreOffice is installed";
  }
  e2e::SessionOptions options;
  options.workdir = scratch.Path();
  options.extraEnv = {"HOME=" + scratch.Path()};
  if (!ssconvert.empty()) {
    options.program = ssconvert;
    options.args = {"-T", "Gnumeric_stf:stf_csv", Path("readers.xlsx"), Path("readers.csv")};
  } else {
    options.program = soffice;
    options.args = {"--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1",
                    "--outdir",   scratch.Path(), Path("readers.xlsx")};
  }
  e2e::PipeResult saved = e2e::RunWithPipes(options, "", kSlowProgramMs);
  ASSERT_EQ(saved.status, 0) << saved.errors;
  ExpectSameCardFrom(support::ReadFileBytes(Path("readers.csv")));
}

}  // namespace
