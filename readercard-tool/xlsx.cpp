/*
 * Writes reader records to an xlsx workbook with libxlsxwriter and reads the first sheet of one
 * back with libzip and expat. Writing starts with StartWorkbook, takes one AddReader per record
 * and ends with FinishWorkbook, which copies the finished temporary file to the caller's
 * descriptor; a Writer carries the sheets, formats and row counters between these calls. Reading
 * parses the styles and shared strings first, then streams the sheet through expat handlers that
 * build one row at a time and pass it to an exchange_input table. The handlers share their state
 * through expat's user data pointer. Bad XML and unreadable members are thrown as XmlFault and end
 * as a refusal to the sink.
 */
#include "readercard-tool/xlsx.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/io.h"
#include "files/files.h"
#include "readercard-tool/cardtext.h"
#include "readercard-tool/dateforms.h"
#include "readercard-tool/exchange_input.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/import_batch.h"
#include "readercard/checks.h"

namespace xlsx {

namespace {

using readers::ReaderRecord;

// --- days and dates -----------------------------------------------------

// Days from 1970-01-01 of a Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // The year is counted from March, so that a leap day falls at its end and does not shift the
  // months before it; January and February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: year -1 gives era -1 and year 399 of that era, so
  // yearOfEra stays within 0 to 399.
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  auto dayOfYear =
      static_cast<unsigned>((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1);
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 01.03.0000 and 01.01.1970.
  // For 01.03.2000 the era is 5 and dayOfEra 0, so the result is 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, by the same eras and March years: 11017 becomes day 0 of era 5 and
// comes back as 01.03.2000. The two must keep the same constants.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The divisions take out the leap days passed so far, so that the last day of a leap year is not
  // counted into the next year.
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  // January and February close a March year, so their calendar year is one higher.
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

// A stored date the calendar has, from 01.03.1900 on: spreadsheets
// disagree on the day serials before it.
bool IsCellDate(std::string_view cp866Date, lxw_datetime& date) {
  // The three parts start at zero, so a part left unset fails the tests below. `date` is written
  // only when the answer is true.
  std::int16_t day = 0, month = 0, year = 0;
  checks::ParseDate(cp866Date, day, month, year);
  if (!dateforms::HasCardForm(cp866Date) || day < 1 || day > checks::MonthLength(month, year)) {
    return false;
  }
  // 28.02.1900 is refused and 01.03.1900 is the first date taken; PutDate writes the refused ones
  // as text.
  if (year < 1900 || (year == 1900 && month < 3)) return false;
  date = {year, month, day, 0, 0, 0};
  return true;
}

// --- the writer ---------------------------------------------------------

std::string TemporaryName() {
  // An empty TMPDIR counts as unset. The X's at the end of the name are the pattern that mkostemp
  // fills in.
  const char* directory = std::getenv("TMPDIR");
  std::string name = directory != nullptr && *directory != '\0' ? directory : "/tmp";
  return name + "/readercard-tool-XXXXXX";
}

}  // namespace

// The state of one workbook between StartWorkbook and its dropping. Row 0 of a sheet is its
// header, so readerRow and loanRow hold the last row written and are raised before each use.
// `loans` points to the newest loans sheet, and `cell` is a buffer reused by each PutText.
struct Writer {
  std::string path;  // the workbook being written, removed at the end
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* readers = nullptr;
  lxw_worksheet* loans = nullptr;
  lxw_format* header = nullptr;
  lxw_format* text = nullptr;
  lxw_format* date = nullptr;
  std::int64_t today = 0;  // in days from 1970
  lxw_row_t readerRow = 0;
  lxw_row_t loanRow = 0;
  int loanSheets = 1;
  std::string cell;
};

namespace {

// Turns an error of the library into the FileFailure thrown elsewhere here; the library gives no
// errno for it, so EIO stands in.
void Check(lxw_error error) {
  if (error != LXW_NO_ERROR)
    throw failure::FileFailure{"xlsx: " + std::string(lxw_strerror(error)), EIO};
}

// Converts the text to UTF-8 in the shared buffer and writes it with the text format. A string the
// library refuses, such as one over its length limit, is thrown by Check.
void PutText(Writer& writer, lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
             std::string_view cp866Text) {
  writer.cell.clear();
  cardtext::AppendGlyphs(writer.cell, cp866Text);
  // A text cell is never a formula; the guard is there only for a cell
  // that begins with it already, so that it comes back as it was.
  if (exchange::NeedsFormulaGuard(writer.cell, false)) writer.cell.insert(0, 1, '\'');
  Check(worksheet_write_string(sheet, row, column, writer.cell.c_str(), writer.text));
}

// A date that IsCellDate refuses, an empty or incomplete one included, is kept as text rather than
// lost.
void PutDate(Writer& writer, lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
             std::string_view cp866Date) {
  lxw_datetime date{};
  if (IsCellDate(cp866Date, date)) {
    Check(worksheet_write_datetime(sheet, row, column, &date, writer.date));
  } else {
    PutText(writer, sheet, row, column, cp866Date);
  }
}

// Names and widths are matched by position, so both lists must follow the column order used by
// AddReader or AddLoans.
void PutHeader(Writer& writer, lxw_worksheet* sheet, std::initializer_list<const char*> names,
               std::initializer_list<double> widths) {
  lxw_col_t column = 0;
  for (const char* name : names) {
    Check(worksheet_write_string(sheet, 0, column++, name, writer.header));
  }
  column = 0;
  for (double width : widths) {
    Check(worksheet_set_column(sheet, column, column, width, nullptr));
    ++column;
  }
  worksheet_freeze_panes(sheet, 1, 0);
}

void PutLoansHeader(Writer& writer) {
  PutHeader(writer, writer.loans, {"name", "phone", "title", "taken", "days_held"},
            {28, 14, 50, 12, 10});
}

// The loans that do not fit go on in "loans 2", "loans 3" and so on.
void StartLoanSheet(Writer& writer) {
  // The count starts at 1 for the sheet named plain "loans", so the first sheet added here is
  // "loans 2".
  std::string name = "loans " + std::to_string(++writer.loanSheets);
  writer.loans = workbook_add_worksheet(writer.workbook, name.c_str());
  if (writer.loans == nullptr) Check(LXW_ERROR_MEMORY_MALLOC_FAILED);
  // Back to the header row: the next loan goes to row 1 of the new sheet.
  writer.loanRow = 0;
  PutLoansHeader(writer);
}

// Writes one row per book held, repeating the name and phone so that each loan can be read without
// the readers sheet.
void AddLoans(Writer& writer, const ReaderRecord& record) {
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    std::string_view entry = readers::BookOf(record, k), title = entry, taken;
    // An entry that does not split into title and date goes whole into the title column.
    if (!checks::SplitBookEntry(entry, title, taken)) title = entry;
    // Tested before the row is taken, so a new sheet is started only when there is a loan to put
    // on it.
    if (writer.loanRow == kSheetReaders) StartLoanSheet(writer);
    lxw_row_t row = ++writer.loanRow;
    PutText(writer, writer.loans, row, 0, runtime::TextOf(record.Name));
    PutText(writer, writer.loans, row, 1, runtime::TextOf(record.Phone));
    PutText(writer, writer.loans, row, 2, title);
    PutDate(writer, writer.loans, row, 3, taken);
    lxw_datetime date{};
    if (IsCellDate(taken, date)) {
      // Counted from the day given to StartWorkbook: a book taken on 01.03.2000 shows 10 on
      // 11.03.2000, and a later date than today gives a negative number. Without a full date the
      // cell stays empty.
      double held =
          static_cast<double>(writer.today - DaysFromCivil(date.year, date.month, date.day));
      Check(worksheet_write_number(writer.loans, row, 4, held, nullptr));
    }
  }
}

}  // namespace

bool IsBuiltIn() { return true; }

// Makes the temporary file, opens the workbook over it and writes the headers. Whatever is thrown
// on the way, WriterDropped cleans up what was made so far.
WriterHeld StartWorkbook(const runtime::CalendarDate& today) {
  WriterHeld writer(new Writer);
  std::string name = TemporaryName();
  int descriptor = files::KeepOffStandardStreams(::mkostemp(name.data(), O_CLOEXEC));
  if (descriptor < 0) throw failure::FileFailure{name, errno};
  ::close(descriptor);
  // Set only once the file exists and before anything else can throw, so that the file is removed
  // on failure and a name never created is not.
  writer->path = name;
  writer->today = DaysFromCivil(today.year, today.month, today.day);
  lxw_workbook_options options{};
  // Rows are written out as they are finished instead of being held in memory. The price is order:
  // a sheet's rows must be written from top to bottom, and a row cannot be returned to.
  options.constant_memory = LXW_TRUE;
  writer->workbook = workbook_new_opt(name.c_str(), &options);
  if (writer->workbook == nullptr) throw failure::FileFailure{name, EIO};
  // This sheet must be added first, since ReadWorkbook reads only the first sheet of a workbook.
  writer->readers = workbook_add_worksheet(writer->workbook, "readers");
  writer->loans = workbook_add_worksheet(writer->workbook, "loans");
  writer->header = workbook_add_format(writer->workbook);
  format_set_bold(writer->header);
  writer->text = workbook_add_format(writer->workbook);
  // "@" is the text format: a phone with leading zeros stays as it is when the cell is edited.
  format_set_num_format(writer->text, "@");
  writer->date = workbook_add_format(writer->workbook);
  format_set_num_format(writer->date, "dd.mm.yyyy");
  PutHeader(*writer, writer->readers, {"name", "phone", "birth_date", "books"}, {28, 14, 12, 80});
  PutLoansHeader(*writer);
  return writer;
}

// Adds the reader's row and then the loans. False means that the readers sheet is full, and then
// neither the reader nor the loans are written.
bool AddReader(Writer& writer, const ReaderRecord& record) {
  if (writer.readerRow == kSheetReaders) return false;
  lxw_row_t row = ++writer.readerRow;
  PutText(writer, writer.readers, row, 0, runtime::TextOf(record.Name));
  PutText(writer, writer.readers, row, 1, runtime::TextOf(record.Phone));
  PutDate(writer, writer.readers, row, 2, runtime::TextOf(record.BirthDate));
  std::string books;
  for (int k = 1; k <= readers::BooksHeld(record); ++k) {
    // The separator goes only between books, so the cell neither starts nor ends with one.
    if (k > 1) books += readers::kBookSeparator;
    books += readers::BookOf(record, k);
  }
  if (!books.empty()) PutText(writer, writer.readers, row, 3, books);
  AddLoans(writer, record);
  return true;
}

// Closes the workbook, which is when the library writes the file, and copies it to `descriptor`,
// which stays open for the caller. The temporary file remains until the Writer is dropped, and no
// reader can be added after this call.
void FinishWorkbook(Writer& writer, int descriptor, const std::string& outputName) {
  lxw_error error = workbook_close(writer.workbook);
  // workbook_close frees the workbook even when it fails, so the pointer is cleared before Check
  // can throw; otherwise WriterDropped would close it a second time.
  writer.workbook = nullptr;
  Check(error);
  FILE* file = std::fopen(writer.path.c_str(), "rb");
  if (file == nullptr) throw failure::FileFailure{writer.path, errno};
  std::vector<char> chunk(256 * 1024);
  for (;;) {
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got == 0) break;
    if (int code = io::WriteAll(descriptor, std::string_view(chunk.data(), got))) {
      std::fclose(file);
      throw failure::FileFailure{outputName, code};
    }
  }
  std::fclose(file);
}

// Closing is the library's way to free an unfinished workbook, and it writes the file, so the
// unlink has to come after it. After FinishWorkbook the pointer is null and only the file is left
// to remove.
void WriterDropped::operator()(Writer* writer) const {
  if (writer->workbook != nullptr) workbook_close(writer->workbook);
  if (!writer->path.empty()) ::unlink(writer->path.c_str());
  delete writer;
}

// The signature of a ZIP archive's first entry. Other ZIP files pass as well; whether there is a
// sheet inside is found out by ReadWorkbook.
bool LooksLikeWorkbook(std::string_view firstBytes) { return firstBytes.starts_with("PK\3\4"); }

// --- the reader ---------------------------------------------------------

namespace {

// An element's name without its namespace prefix.
std::string_view LocalName(const XML_Char* name) {
  // The view points into expat's own string and must not be kept after the handler returns.
  std::string_view full = name;
  std::size_t colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// Expat lists names and values in turn, ended by a null. The prefix is ignored, so "id" finds r:id
// but not sheetId. Null when the attribute is absent.
const XML_Char* AttributeOf(const XML_Char** attributes, std::string_view local) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (LocalName(attributes[i]) == local) return attributes[i + 1];
  }
  return nullptr;
}

struct Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip != nullptr) zip_close(zip);
  }
};

// Closes the member at the end of ParseMember, also when a fault is thrown, and so before the
// Archive it was opened from.
struct Member {
  zip_file_t* file = nullptr;
  ~Member() {
    if (file != nullptr) zip_fclose(file);
  }
};

// A fault in the workbook's content, caught in ReadWorkbook and told as a refusal. Failures of the
// temporary file are thrown as FileFailure instead and pass through to the caller.
struct XmlFault {
  std::string what;
};

// Parses a member of the archive in chunks with the handlers given;
// false when the member is not there.
bool ParseMember(zip_t* zip, const std::string& name, XML_Parser parser) {
  Member member;
  member.file = zip_fopen(zip, name.c_str(), 0);
  if (member.file == nullptr) return false;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    zip_int64_t got = zip_fread(member.file, chunk.data(), chunk.size());
    if (got < 0) throw XmlFault{name + ": не прочитать из архива"};
    // The empty read at the end is passed on as the final chunk, which lets expat report a
    // document that breaks off in the middle.
    if (XML_Parse(parser, chunk.data(), static_cast<int>(got), got == 0) == XML_STATUS_ERROR) {
      throw XmlFault{name + ": строка " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                     XML_ErrorString(XML_GetErrorCode(parser))};
    }
    if (got == 0) return true;
  }
}

struct Parser {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  ~Parser() { XML_ParserFree(parser); }
};

// Runs one member through a parser of its own with `state` as the user data. The handlers cast
// that pointer back unchecked, so they must be written for the same State type.
template <typename State>
bool ParseWith(zip_t* zip, const std::string& name, State& state, XML_StartElementHandler start,
               XML_EndElementHandler end, XML_CharacterDataHandler text) {
  Parser parser;
  XML_SetUserData(parser.parser, &state);
  XML_SetElementHandler(parser.parser, start, end);
  XML_SetCharacterDataHandler(parser.parser, text);
  return ParseMember(zip, name, parser.parser);
}

void NoText(void*, const XML_Char*, int) {}
void NoEnd(void*, const XML_Char*) {}

// The first sheet: its relation id in the workbook, then its part.
struct FirstSheet {
  std::string id;
  std::string target;
};

void OnWorkbook(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& sheet = *static_cast<FirstSheet*>(data);
  // The id found first is kept, so later sheets are passed over.
  if (LocalName(name) != "sheet" || !sheet.id.empty()) return;
  if (const XML_Char* id = AttributeOf(attributes, "id")) sheet.id = id;
}

void OnRelations(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& sheet = *static_cast<FirstSheet*>(data);
  if (LocalName(name) != "Relationship") return;
  const XML_Char* id = AttributeOf(attributes, "Id");
  const XML_Char* target = AttributeOf(attributes, "Target");
  if (id != nullptr && target != nullptr && sheet.id == id) sheet.target = target;
}

// The first pass finds the relation id that the second looks up, so their order matters. If either
// member or the relation is missing, the usual name of the first sheet is tried.
std::string SheetPart(zip_t* zip) {
  FirstSheet sheet;
  ParseWith(zip, "xl/workbook.xml", sheet, OnWorkbook, NoEnd, NoText);
  ParseWith(zip, "xl/_rels/workbook.xml.rels", sheet, OnRelations, NoEnd, NoText);
  if (sheet.target.empty()) return "xl/worksheets/sheet1.xml";
  // A target with a leading slash counts from the archive's root, others from xl/:
  // "/xl/worksheets/a.xml" loses its slash, and "worksheets/a.xml" gets "xl/" in front.
  if (sheet.target.starts_with("/")) return sheet.target.substr(1);
  return "xl/" + sheet.target;
}

// Which cell styles show a number as a date.
struct Styles {
  std::vector<int> customDates;  // numFmtIds of custom date formats
  std::vector<bool> isDate;      // by cell style index
  bool isInCellStyles = false;
};

// Quoted text and bracketed parts are skipped, so neither the d in [Red]0.00 nor the one in 0
// "days" makes a date. The letter m is not looked for, since it also means minutes: mm:ss stays a
// number.
bool IsDateFormatCode(std::string_view code) {
  bool isQuoted = false, isBracketed = false;
  for (char c : code) {
    if (c == '"') isQuoted = !isQuoted;
    if (isQuoted) continue;
    if (c == '[') isBracketed = true;
    if (c == ']') isBracketed = false;
    if (isBracketed) continue;
    if (c == 'd' || c == 'D' || c == 'y' || c == 'Y') return true;
  }
  return false;
}

// The format ids that are dates without any format code in the file. 18 to 21 are times alone and
// are left out.
bool IsBuiltInDate(int id) { return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36); }

void OnStylesStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& styles = *static_cast<Styles*>(data);
  std::string_view local = LocalName(name);
  if (local == "numFmt") {
    const XML_Char* id = AttributeOf(attributes, "numFmtId");
    const XML_Char* code = AttributeOf(attributes, "formatCode");
    if (id != nullptr && code != nullptr && IsDateFormatCode(code)) {
      styles.customDates.push_back(std::atoi(id));
    }
  } else if (local == "cellXfs") {
    // Styles are also listed under cellStyleXfs; counting those would shift the indexes that cells
    // refer to.
    styles.isInCellStyles = true;
  } else if (local == "xf" && styles.isInCellStyles) {
    const XML_Char* id = AttributeOf(attributes, "numFmtId");
    int format = id != nullptr ? std::atoi(id) : 0;
    bool isCustomDate = std::find(styles.customDates.begin(), styles.customDates.end(), format) !=
                        styles.customDates.end();
    // One entry for each xf, date or not, since a cell names its style by position. The custom
    // formats stand earlier in the member and are known by now.
    styles.isDate.push_back(IsBuiltInDate(format) || isCustomDate);
  }
}

void OnStylesEnd(void* data, const XML_Char* name) {
  if (LocalName(name) == "cellXfs") static_cast<Styles*>(data)->isInCellStyles = false;
}

// The shared strings: their texts go one after another to a temporary
// file a megabyte at a time, and memory keeps only where each one
// starts, so that a workbook of a million names is read in the memory of
// a small one. A sheet takes its new texts in the order they were written,
// so those are read back through a window that moves on with them; a text
// taken again is read on its own.
constexpr std::size_t kStringsHeld = 1 << 20;

// All texts form one run of bytes: the first `filed` of them are in the file, the rest in `held`.
// A text ends where the next one starts, so no lengths are kept. The file is opened only when a
// megabyte has gathered, and a smaller workbook needs none.
struct SharedStrings {
  int file = -1;
  std::int64_t filed = 0;  // bytes in the file; the texts after them are held
  std::string held;
  std::vector<std::uint32_t> starts;  // of each text, in all the texts' bytes
  std::string window;
  std::int64_t windowStart = 0;
  std::size_t newest = 0;  // the highest index read through the window
  std::string text;        // a text read on its own
  int depth = 0;           // inside <t> of an <si>, not of its phonetic <rPh>
  bool isInPhonetic = false;
  ~SharedStrings() {
    if (file >= 0) ::close(file);
  }
};

[[noreturn]] void ThrowStringsFailure(int code) {
  throw failure::FileFailure{import_batch::TemporaryDirectory(), code};
}

std::int64_t TextBytes(const SharedStrings& strings) {
  return strings.filed + static_cast<std::int64_t>(strings.held.size());
}

// Moves the held bytes to the end of the file. TextBytes is the same before and after, so the
// starts already noted stay right.
void FileHeldStrings(SharedStrings& strings) {
  if (strings.file < 0) strings.file = import_batch::OpenSpool();
  if (int code = io::WriteAllAt(strings.file, strings.held, static_cast<off_t>(strings.filed))) {
    ThrowStringsFailure(code);
  }
  strings.filed += static_cast<std::int64_t>(strings.held.size());
  strings.held.clear();
}

// Reads exactly `bytes` into the buffer given and returns a view of it, good until that buffer is
// next used. Fewer bytes than asked for is a failure.
std::string_view ReadFiled(SharedStrings& strings, std::string& into, std::int64_t from,
                           std::size_t bytes) {
  into.resize(bytes);
  std::size_t taken = 0;
  int code = io::ReadFully(strings.file, into.data(), bytes, static_cast<off_t>(from), taken);
  if (code == 0 && taken != bytes) code = io::kShortRead;
  if (code != 0) ThrowStringsFailure(code);
  return into;
}

// Looks in memory, then in the window, then in the file. The view returned may be overwritten by
// the next call, so CellText copies it at once. An index past the list gives an empty text.
std::string_view StringAt(SharedStrings& strings, std::size_t index) {
  if (index >= strings.starts.size()) return {};
  std::int64_t start = strings.starts[index];
  // The last text has no next start and ends with all the bytes.
  std::int64_t end =
      index + 1 < strings.starts.size() ? strings.starts[index + 1] : TextBytes(strings);
  auto length = static_cast<std::size_t>(end - start);
  if (start >= strings.filed) {
    return std::string_view(strings.held)
        .substr(static_cast<std::size_t>(start - strings.filed), length);
  }
  std::int64_t windowEnd = strings.windowStart + static_cast<std::int64_t>(strings.window.size());
  if (start >= strings.windowStart && end <= windowEnd) {
    return std::string_view(strings.window)
        .substr(static_cast<std::size_t>(start - strings.windowStart), length);
  }
  // A text from further back, or one longer than the window, is read alone, so that the window
  // does not jump back and lose the texts about to be asked for.
  if (index < strings.newest || length > kStringsHeld) {
    return ReadFiled(strings, strings.text, start, length);
  }
  strings.newest = index;
  strings.windowStart = start;
  // The window begins at this text and stops at the end of the filed bytes: with 3000000 filed and
  // a start of 2500000 it holds 500000 bytes, not the full 1048576.
  auto bytes =
      static_cast<std::size_t>(std::min<std::int64_t>(kStringsHeld, strings.filed - start));
  ReadFiled(strings, strings.window, start, bytes);
  return std::string_view(strings.window).substr(0, length);
}

void OnStringsStart(void* data, const XML_Char* name, const XML_Char**) {
  auto& strings = *static_cast<SharedStrings*>(data);
  std::string_view local = LocalName(name);
  if (local == "si") {
    // Filed between two texts, so that each lies whole in the file or in memory.
    if (strings.held.size() >= kStringsHeld) FileHeldStrings(strings);
    // Past 4 GB of texts the starts would not fit: no workbook holds so much.
    if (TextBytes(strings) > UINT32_MAX) throw XmlFault{"общих строк больше 4 ГБ"};
    strings.starts.push_back(static_cast<std::uint32_t>(TextBytes(strings)));
  }
  if (local == "rPh") strings.isInPhonetic = true;
  // An <si> may hold several <t>, one for each run of formatting; their texts are joined, as only
  // <si> begins a new string.
  if (local == "t" && !strings.isInPhonetic) ++strings.depth;
}

void OnStringsEnd(void* data, const XML_Char* name) {
  auto& strings = *static_cast<SharedStrings*>(data);
  std::string_view local = LocalName(name);
  if (local == "rPh") strings.isInPhonetic = false;
  if (local == "t" && !strings.isInPhonetic && strings.depth > 0) --strings.depth;
}

void OnStringsText(void* data, const XML_Char* text, int length) {
  auto& strings = *static_cast<SharedStrings*>(data);
  // Expat may give one text in several pieces, so they are appended. Spaces between the elements
  // come here too and are dropped, as the depth is then 0.
  if (strings.depth > 0) strings.held.append(text, static_cast<std::size_t>(length));
}

// The sheet, a row at a time, handed to the table as CSV rows are.
struct Sheet {
  const Styles* styles = nullptr;
  SharedStrings* strings = nullptr;
  exchange_input::TableRows* table = nullptr;
  csv::Row row;
  int nextLine = 1;
  // Set when the table takes no more rows. The rest of the sheet is still parsed, but its rows are
  // dropped.
  bool isStopped = false;
  // The cell being read.
  std::size_t column = 0;
  std::string type;
  int style = 0;
  std::string value;
  bool isInValue = false;
};

// Reads the letters as a number in base 26 with A as 1, then counts from 0: AB12 gives 1 * 26 + 2
// = 28, so column 27. A reference without letters takes the next free column.
std::size_t ColumnOf(std::string_view reference, std::size_t next) {
  std::size_t column = 0;
  std::size_t letters = 0;
  for (char c : reference) {
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    ++letters;
  }
  return letters == 0 ? next : column - 1;
}

// 1900 date system: serial 1 is 01.01.1900, and 60 the 29.02.1900 it
// never had; from 61 on the days count from 30.12.1899.
std::string DateOfSerial(double serial) {
  // The fraction of a serial is the time of day and is dropped.
  auto days = static_cast<std::int64_t>(std::floor(serial));
  if (days == 60) return "29.02.1900";
  // Serial 59 is 59 days after 31.12.1899, 28.02.1900; serial 61 is 61 days after 30.12.1899,
  // 01.03.1900.
  std::int64_t epoch = DaysFromCivil(1899, 12, days < 60 ? 31 : 30);
  int year = 0, month = 0, day = 0;
  CivilFromDays(epoch + days, year, month, day);
  char text[48];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
  return text;
}

// A number as its digits when it is whole (a phone typed as a number).
std::string TextOfNumber(const std::string& value) {
  char* end = nullptr;
  double number = std::strtod(value.c_str(), &end);
  // Only a whole number below 1e15, which a double holds exactly, is rewritten: 9.161234567E9
  // becomes 9161234567. Fractions, infinities and text that is no number come back as they were.
  if (end == value.c_str() || *end != '\0' || number != std::floor(number) ||
      std::fabs(number) >= 1e15) {
    return value;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", number);
  return text;
}

std::string CellText(const Sheet& sheet) {
  if (sheet.type == "s")
    return std::string(StringAt(*sheet.strings, std::strtoul(sheet.value.c_str(), nullptr, 10)));
  if (sheet.type == "str" || sheet.type == "inlineStr" || sheet.type == "e") return sheet.value;
  if (sheet.type == "b") return sheet.value == "1" ? "TRUE" : "FALSE";
  // Tested before the style, so that an empty cell formatted as a date does not become the date of
  // serial 0.
  if (sheet.value.empty()) return "";
  auto style = static_cast<std::size_t>(sheet.style);
  // A style index outside the list counts as no date, as does any style when the workbook has no
  // styles member.
  if (style < sheet.styles->isDate.size() && sheet.styles->isDate[style]) {
    return DateOfSerial(std::strtod(sheet.value.c_str(), nullptr));
  }
  return TextOfNumber(sheet.value);
}

// Rows left out of the sheet (empty ones) are only blank lines.
void EndRow(Sheet& sheet) {
  if (sheet.isStopped) return;
  // Brings the row to the table's width: with 4 columns, a row of 6 whose last two are empty is
  // cut to 4, and a row of 2 is filled up to 4. Extra fields with text stay for the table to
  // judge.
  std::size_t columns = exchange_input::ColumnsOf(*sheet.table);
  std::vector<std::string>& fields = sheet.row.fields;
  while (fields.size() > columns && columns > 0 && fields.back().empty()) fields.pop_back();
  if (fields.size() < columns) fields.resize(columns);
  sheet.isStopped = !exchange_input::TakeTableRow(*sheet.table, sheet.row);
}

void OnSheetStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& sheet = *static_cast<Sheet*>(data);
  std::string_view local = LocalName(name);
  if (local == "row") {
    const XML_Char* number = AttributeOf(attributes, "r");
    // The row's own number is used when given, since empty rows may be left out and messages
    // should name the line seen in the spreadsheet.
    sheet.row.line = number != nullptr ? std::atoi(number) : sheet.nextLine;
    sheet.nextLine = sheet.row.line + 1;
    sheet.row.fields.clear();
  } else if (local == "c") {
    const XML_Char* reference = AttributeOf(attributes, "r");
    // Empty cells may be left out as well, so the place comes from the reference; without one the
    // cell follows the last one stored.
    sheet.column = reference != nullptr ? ColumnOf(reference, sheet.row.fields.size())
                                        : sheet.row.fields.size();
    const XML_Char* type = AttributeOf(attributes, "t");
    sheet.type = type != nullptr ? type : "n";
    const XML_Char* style = AttributeOf(attributes, "s");
    sheet.style = style != nullptr ? std::atoi(style) : 0;
    sheet.value.clear();
  } else if (local == "v" || (local == "t" && sheet.type == "inlineStr")) {
    // A cell's value is in <v>, or in <t> for an inline string. Formula text in <f> is not
    // collected.
    sheet.isInValue = true;
  }
}

void OnSheetEnd(void* data, const XML_Char* name) {
  auto& sheet = *static_cast<Sheet*>(data);
  std::string_view local = LocalName(name);
  if (local == "v" || local == "t") {
    sheet.isInValue = false;
  } else if (local == "c") {
    // Bounds the resize below: a reference with many letters would otherwise ask for a huge row.
    if (sheet.column >= static_cast<std::size_t>(exchange::kReaderBytesLimit)) return;
    // Cells that were skipped become empty fields: after A, a cell in D makes the row four fields
    // long, with B and C empty.
    if (sheet.row.fields.size() <= sheet.column) sheet.row.fields.resize(sheet.column + 1);
    sheet.row.fields[sheet.column] = CellText(sheet);
  } else if (local == "row") {
    EndRow(sheet);
  }
}

void OnSheetText(void* data, const XML_Char* text, int length) {
  auto& sheet = *static_cast<Sheet*>(data);
  // The size is tested before a piece is added, so a value may pass the limit by one piece, but
  // does not grow further.
  if (sheet.isInValue && sheet.value.size() < exchange::kReaderBytesLimit) {
    sheet.value.append(text, static_cast<std::size_t>(length));
  }
}

}  // namespace

// Reads the first sheet into the sink. Rows are handed on while the sheet is parsed, so a fault in
// the middle is told after the rows before it have gone to the table.
void ReadWorkbook(const std::string& path, const exchange::ReadForm& form,
                  const exchange::InputSink& sink) {
  Archive archive;
  int error = 0;
  archive.zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive.zip == nullptr) {
    sink.takeRefusal({1, 0, 0, "", "не книга xlsx: не архив ZIP"});
    return;
  }
  try {
    Styles styles;
    // The styles and strings must be complete before the sheet, whose cells refer to both by
    // index. Either member may be missing: then no cell is a date by its style, or no shared text
    // is found.
    ParseWith(archive.zip, "xl/styles.xml", styles, OnStylesStart, OnStylesEnd, NoText);
    SharedStrings strings;
    ParseWith(archive.zip, "xl/sharedStrings.xml", strings, OnStringsStart, OnStringsEnd,
              OnStringsText);
    exchange_input::TableHeld table = exchange_input::StartTable(form, sink);
    Sheet sheet;
    sheet.styles = &styles;
    sheet.strings = &strings;
    sheet.table = table.get();
    std::string part = SheetPart(archive.zip);
    if (!ParseWith(archive.zip, part, sheet, OnSheetStart, OnSheetEnd, OnSheetText)) {
      sink.takeRefusal({1, 0, 0, "", "не книга xlsx: нет листа " + part});
      return;
    }
    // A table that stopped by itself is not ended again, and after a fault or a missing sheet this
    // is not reached.
    if (!sheet.isStopped) exchange_input::EndTable(*table);
  } catch (const XmlFault& fault) {
    sink.takeRefusal({1, 0, 0, "", "не книга xlsx: " + fault.what});
  }
}

}  // namespace xlsx
