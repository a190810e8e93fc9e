#include "readercard/readers.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/cp866.h"
#include "readercard/checks.h"
#include "readercard/data_file.h"
#include "readercard/field_readers.h"
#include "readercard/reader_forms.h"
#include "readercard/reader_record.h"

// The operations of the menu.

namespace readers {

namespace {

constexpr const char* kReportFileName = "Report.txt";

// Open from the start of a listing to its end; its buffer is the only one.
files::TextFile ReportFile;

constexpr auto kNoAccessInSearch = cp866::Encode("Нет доступа к файлу базы данных. ");

// Registration.
constexpr auto kFillInHeader =
    cp866::Encode("             Заполните данные пользователя библиотеки: ");
constexpr auto kNamePrompt = cp866::Encode("     Фамилия и инициалы (Пример: Сомов Д.Д.): ");
constexpr auto kPhonePrompt = cp866::Encode("         Телефон (полностью): ");
constexpr auto kBirthDatePrompt = cp866::Encode("         Дата рождения (пример: 01.09.1989): ");
constexpr auto kBookCountPrompt = cp866::Encode("        Кол-во взятых книг (до 20): ");
constexpr auto kBooksHeader = cp866::Encode("           Введите название книги и дату получения: ");
constexpr auto kBooksExample = cp866::Encode("              (Пример: Война и мир/06.11.2006) ");
constexpr auto kBookPromptIndent = cp866::Encode("                       ");
constexpr auto kBookPromptTail = cp866::Encode("ая книга: ");
// Spelled as the users have always seen it.
constexpr auto kAlreadyRegistered = cp866::Encode("Этот пользоваталь уже записан в библиотеке.");

// Search.
constexpr auto kChoiceHeader = cp866::Encode("                         Выберите вариант поиска: ");
constexpr auto kChoiceLine1 =
    cp866::Encode("          1 - По Фамилии;   2 - По телефону;   3 - По дате рождения;  ");
constexpr auto kChoiceLine2 =
    cp866::Encode("                   4 - По имени, телефону и дате рождения  ");
constexpr auto kSearchNamePrompt =
    cp866::Encode("   Введите фамилию читателя (Пример: Сомов Д.Д.): ");
constexpr auto kSearchPhonePrompt = cp866::Encode("    Введите телефон читателя (полностью): ");
constexpr auto kSearchDatePrompt =
    cp866::Encode("    Введите дату рождения читателя (Пример: 09.05.1988): ");
constexpr auto kSearchNotice = cp866::Encode("Отчет сформирован (файл: report.txt).");

// Search and the reports.
constexpr auto kNothingFound = cp866::Encode("По вашему запросу ничего не найдено.");
constexpr auto kNothingFoundInReport = cp866::Encode("  По вашему запросу ничего не найдено. ");
constexpr auto kReportNotice = cp866::Encode(" отчет сформирован (файл: report.txt) ");

enum class SearchKind { kByName = 1, kByPhone, kByBirthDate, kByAll };

void AskForBooks(ReaderRecord& record) {
  std::int16_t count = 0;
  console::EndLine();
  console::WriteText(kBookCountPrompt);
  checks::ReadBookCount(count);
  SetBookCount(record, count);
  if (BooksHeld(record) == 0) return;
  console::ClearScreen();
  console::EndLine();
  console::WriteLine(kBooksHeader);
  console::WriteLine(kBooksExample);
  for (int k = 1; k <= BooksHeld(record); ++k) {
    console::EndLine();
    console::WriteText(kBookPromptIndent);
    console::WriteNumber(k);
    console::WriteText(kBookPromptTail);
    checks::ReadBookEntry(record.Books[static_cast<std::size_t>(k - 1)]);
    console::ClearScreen();
  }
}

// The choice is a digit 1 to 4; every other code, Esc too, passes unseen.
SearchKind ReadSearchKind() {
  for (;;) {
    std::uint8_t code = console::GetKey();
    if (code >= '1' && code <= '4') return static_cast<SearchKind>(code - '0');
  }
}

void AskForKey(std::string_view prompt, void (*readField)(runtime::ShortText&),
               runtime::ShortText& key) {
  console::EndLine();
  console::WriteText(prompt);
  readField(key);
  console::ClearScreen();
}

bool IsMatch(SearchKind kind, const ReaderRecord& stored, const ReaderRecord& keys) {
  switch (kind) {
    case SearchKind::kByName:
      return runtime::AreTextsEqual(NameOf(stored), NameOf(keys));
    case SearchKind::kByPhone:
      return runtime::AreTextsEqual(PhoneOf(stored), PhoneOf(keys));
    case SearchKind::kByBirthDate:
      return runtime::AreTextsEqual(BirthDateOf(stored), BirthDateOf(keys));
    case SearchKind::kByAll:
      return IsSameReader(stored, keys);
  }
  return false;
}

// The report's steps, each under the failure test.
void CreateReportFile(runtime::Place where = runtime::Place::current()) {
  StopOnFailure(files::CreateTextFile(ReportFile, kReportFileName), where);
}

void WriteReportLine(std::string_view line, runtime::Place where = runtime::Place::current()) {
  StopOnFailure(files::WriteTextLine(ReportFile, line), where);
}

void CloseReportFile(runtime::Place where = runtime::Place::current()) {
  StopOnFailure(files::CloseTextFile(ReportFile), where);
}

void ListReader(const ReaderRecord& record, runtime::Place where = runtime::Place::current()) {
  ShowReader(record);
  StopOnFailure(WriteReaderLine(ReportFile, record), where);
}

// The start of both reports: the report file made anew and the data file
// at its first record; false when there is no data file to report on. Reopening a file that could
// not be opened at start would be the fatal stop, after the earlier report was emptied: say so and
// keep the report instead.
bool StartReport() {
  if (IsDataFileUnavailable()) {
    TellNoAccess();
    return false;
  }
  CreateReportFile();
  ReopenDataFile();
  MeasureDataFile();
  return true;
}

// The end of both reports: the nothing-found lines when nobody was listed,
// the notice, and the close that puts the report on disk.
void FinishReport(bool isNothingListed) {
  if (isNothingListed) {
    console::EndLine();
    console::WriteLine(kNothingFoundInReport);
    WriteReportLine(kNothingFound);
  }
  console::EndLine();
  console::WriteLine(kReportNotice);
  CloseReportFile();
}

}  // namespace

void RegisterReader() {
  if (IsDataFileUnavailable()) {
    TellNoAccess();
    return;
  }
  ReaderRecord record{};
  console::EndLine();
  console::WriteLine(kFillInHeader);
  console::EndLine();
  console::WriteText(kNamePrompt);
  checks::ReadName(record.Name);
  console::ClearScreen();
  console::EndLine();
  console::WriteText(kPhonePrompt);
  checks::ReadPhone(record.Phone);
  console::ClearScreen();
  console::EndLine();
  console::WriteText(kBirthDatePrompt);
  checks::ReadDate(record.BirthDate);
  console::ClearScreen();

  if (!IsNewInDataFile(record)) {
    console::WriteLine(kAlreadyRegistered);
    return;
  }
  AskForBooks(record);
  // Each field holds a line as the console read it, its slot's tail zero
  // whatever a refused line held before. Another desk may have registered
  // the same reader while the books were asked for.
  if (!AppendNewToDataFile(record)) console::WriteLine(kAlreadyRegistered);
}

void SearchReaders() {
  if (IsDataFileUnavailable()) {
    console::WriteLine(kNoAccessInSearch);
    return;
  }
  console::EndLine();
  console::WriteLine(kChoiceHeader);
  console::EndLine();
  console::WriteLine(kChoiceLine1);
  console::WriteLine(kChoiceLine2);
  SearchKind kind = ReadSearchKind();
  console::ClearScreen();
  int matchCount = 0;
  CreateReportFile();
  ReopenDataFile();

  // The keys share the record's slots, so one record holds them all.
  ReaderRecord keys{};
  if (kind == SearchKind::kByName || kind == SearchKind::kByAll) {
    AskForKey(kSearchNamePrompt, checks::ReadName, keys.Name);
  }
  if (kind == SearchKind::kByPhone || kind == SearchKind::kByAll) {
    AskForKey(kSearchPhonePrompt, checks::ReadPhone, keys.Phone);
  }
  if (kind == SearchKind::kByBirthDate || kind == SearchKind::kByAll) {
    AskForKey(kSearchDatePrompt, checks::ReadDate, keys.BirthDate);
  }

  MeasureDataFile();
  // Compared where it lies in the read window: the scan copies nothing.
  while (const ReaderRecord* stored = NextReader()) {
    if (!IsMatch(kind, *stored, keys)) continue;
    ListReader(*stored);
    ++matchCount;
  }
  if (matchCount == 0) {
    console::EndLine();
    console::WriteLine(kNothingFound);
    WriteReportLine(kNothingFound);
    console::EndLine();
  }
  CloseReportFile();
  console::WriteLine(kSearchNotice);
}

void ReportPensioners() {
  bool isNothingListed = true;
  runtime::CalendarDate today = runtime::Today();
  if (!StartReport()) return;
  while (const ReaderRecord* stored = NextReader()) {
    const ReaderRecord& record = *stored;
    if (!IsPensioner(record, today)) continue;
    isNothingListed = false;
    ListReader(record);
  }
  FinishReport(isNothingListed);
}

void ReportDebtors() {
  bool isNothingListed = true;
  if (!StartReport()) return;
  while (const ReaderRecord* stored = NextReader()) {
    const ReaderRecord& record = *stored;
    if (!HasOverdueBook(record)) continue;
    isNothingListed = false;
    ListReader(record);
  }
  FinishReport(isNothingListed);
}

}  // namespace readers
