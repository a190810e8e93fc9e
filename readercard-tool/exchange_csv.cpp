// CSV as export writes it and as spreadsheets save it: the separator
// (",", ";" or a tab) found from the header, the columns found by name in
// any order and case, blank lines passed over, and a reader either a row
// with his books joined or a row for each book.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "readercard-tool/exchange_input.h"
#include "readercard-tool/fields.h"

namespace exchange_input {

namespace {

using exchange::InputReader;
using exchange::InputSink;
using exchange::Refusal;
using exchange::Rows;

using fields::kTakenKey;
using fields::kTitleKey;
constexpr const char* kReaderHeader = "name,phone,birth_date,books";

// The separator used most in the header outside quotes; a comma on a tie.
char SeparatorOf(std::string_view head) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool isQuoted = false;
  for (char c : head) {
    if (c == '"') isQuoted = !isQuoted;
    if (isQuoted) continue;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

// A header name as a person may type it: blanks around it and the case
// of its letters do not count.
std::string KeyOf(std::string_view name) {
  std::size_t first = name.find_first_not_of(" \r");
  std::size_t last = name.find_last_not_of(" \r");
  std::string key(first == std::string_view::npos ? "" : name.substr(first, last - first + 1));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Where each column stands in the rows.
struct Columns {
  Rows rows = Rows::kReaders;
  std::size_t count = 0;
  int name = -1, phone = -1, birthDate = -1, books = -1, title = -1, taken = -1;
  std::string names;  // the header as given, for the messages
};

int* SlotOf(Columns& columns, const std::string& key) {
  if (key == fields::kNameKey) return &columns.name;
  if (key == fields::kPhoneKey) return &columns.phone;
  if (key == fields::kBirthDateKey) return &columns.birthDate;
  if (key == fields::kBooksKey) return &columns.books;
  if (key == kTitleKey) return &columns.title;
  if (key == kTakenKey) return &columns.taken;
  return nullptr;
}

// The header's columns; a missing one is a refusal, an unknown one a
// warning. Answers whether the rows can be read.
bool ReadHeader(const csv::Row& header, Columns& columns, const InputSink& sink) {
  columns.count = header.fields.size();
  bool isKnownAny = false;
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    std::string key = KeyOf(header.fields[i]);
    columns.names += (i > 0 ? "," : "") + key;
    int* slot = SlotOf(columns, key);
    if (slot == nullptr) {
      unknown.push_back(i);
      continue;
    }
    if (*slot >= 0) {
      sink.takeRefusal({1, 0, 0, "", "столбец " + key + " назван дважды"});
      return false;
    }
    *slot = static_cast<int>(i);
    isKnownAny = true;
  }
  if (!isKnownAny) {
    sink.takeRefusal({1, 0, 0, "", std::string("первая строка не ") + kReaderHeader});
    return false;
  }
  for (std::size_t i : unknown) {
    if (!sink.takeWarning) break;
    sink.takeWarning({1, static_cast<int>(i) + 1, 0, "",
                      "столбец «" + header.fields[i] + "» неизвестен и не читается"});
  }
  bool isLoans = columns.books < 0 && (columns.title >= 0 || columns.taken >= 0);
  columns.rows = isLoans ? Rows::kLoans : Rows::kReaders;
  std::pair<const char*, int> needed[] = {
      {fields::kNameKey, columns.name},
      {fields::kPhoneKey, columns.phone},
      {fields::kBirthDateKey, columns.birthDate},
      {isLoans ? kTitleKey : fields::kBooksKey, isLoans ? columns.title : columns.books},
      {isLoans ? kTakenKey : "", isLoans ? columns.taken : 0}};
  bool isWhole = true;
  for (const auto& [key, slot] : needed) {
    if (slot >= 0) continue;
    sink.takeRefusal({1, 0, 0, "", std::string("нет столбца ") + key});
    isWhole = false;
  }
  return isWhole;
}

bool IsBlank(const csv::Row& row) {
  return std::all_of(row.fields.begin(), row.fields.end(), [](const std::string& field) {
    return field.find_first_not_of('\r') == std::string::npos;
  });
}

std::string_view CellAt(const csv::Row& row, int column) {
  return exchange::WithoutFormulaGuard(row.fields[static_cast<std::size_t>(column)]);
}

// The three fields that make the reader, in code page 866.
bool EncodeReader(const csv::Row& row, const Columns& columns, InputReader& reader,
                  const InputSink& sink) {
  auto at = [&row](const char* field) { return FieldPlace{row.line, 0, 0, field}; };
  reader.line = row.line;
  bool isEncoded = Encode(CellAt(row, columns.name), reader.name, at(fields::kNameField), sink);
  isEncoded &= Encode(CellAt(row, columns.phone), reader.phone, at(fields::kPhoneField), sink);
  isEncoded &=
      Encode(CellAt(row, columns.birthDate), reader.birthDate, at(fields::kBirthDateField), sink);
  reader.birthDate = CardDate(reader.birthDate);
  return isEncoded;
}

// A row of the readers' form; `reader` and `books` are the strings of the
// row before, used again.
void ReadReaderRow(const csv::Row& row, const Columns& columns, InputReader& reader,
                   std::string& books, const InputSink& sink) {
  reader.books.clear();
  bool isEncoded = EncodeReader(row, columns, reader, sink);
  isEncoded &=
      Encode(CellAt(row, columns.books), books, {row.line, 0, 0, fields::kBooksField}, sink);
  if (!isEncoded) return;
  bool isGlued = false;
  for (std::string& book : exchange::SplitBooks(books, isGlued)) {
    reader.books.push_back(CardBook(book));
  }
  if (isGlued && sink.takeWarning) {
    sink.takeWarning({row.line, 0, 0, fields::kBooksField,
                      "«;» без пробела после даты: книги разделены и по нему"});
  }
  sink.takeReader(reader);
}

// The loans form: the rows of one reader, one after another, make him;
// his first row is his place in the input.
struct Loans {
  std::optional<InputReader> reader;
  bool isRefused = false;              // some row of the reader was refused
  std::string name, phone, birthDate;  // as the rows give them
};

void EndLoans(Loans& loans, const InputSink& sink) {
  if (loans.reader && !loans.isRefused) sink.takeReader(*loans.reader);
  loans.reader.reset();
  loans.isRefused = false;
}

void ReadLoanRow(const csv::Row& row, const Columns& columns, Loans& loans, const InputSink& sink) {
  std::string_view name = CellAt(row, columns.name), phone = CellAt(row, columns.phone),
                   birthDate = CellAt(row, columns.birthDate);
  if (!loans.reader || name != loans.name || phone != loans.phone || birthDate != loans.birthDate) {
    EndLoans(loans, sink);
    loans.reader.emplace();
    loans.name = name;
    loans.phone = phone;
    loans.birthDate = birthDate;
    loans.isRefused = !EncodeReader(row, columns, *loans.reader, sink);
  }
  std::string_view title = CellAt(row, columns.title), taken = CellAt(row, columns.taken);
  if (title.empty() && taken.empty()) return;
  std::string entry, date;
  std::string field = fields::BookFieldName(static_cast<int>(loans.reader->books.size()) + 1);
  bool isEncoded = Encode(title, entry, {row.line, 0, 0, field + ": " + kTitleKey}, sink);
  isEncoded &= Encode(taken, date, {row.line, 0, 0, field + ": " + kTakenKey}, sink);
  loans.isRefused |= !isEncoded;
  loans.reader->books.push_back(entry + "/" + CardDate(date));
}

}  // namespace

// The table being read: its columns once the header is read, and the
// reader its loans rows are making.
struct TableRows {
  exchange::ReadForm form;
  const InputSink* sink = nullptr;
  bool isHeaderRead = false;
  bool isStopped = false;  // the header was refused: the rows mean nothing
  Columns columns;
  Loans loans;
  InputReader reader;
  std::string books;
};

void TableDropped::operator()(TableRows* table) const { delete table; }

TableHeld StartTable(const exchange::ReadForm& form, const InputSink& sink) {
  TableHeld table(new TableRows);
  table->form = form;
  table->sink = &sink;
  return table;
}

namespace {

bool TakeHeader(TableRows& table, const csv::Row& row) {
  const InputSink& sink = *table.sink;
  table.isHeaderRead = true;
  if (!ReadHeader(row, table.columns, sink)) return false;
  if (table.form.isRowsGiven && table.columns.rows != table.form.rows) {
    sink.takeRefusal({1, 0, 0, "",
                      table.form.rows == Rows::kLoans
                          ? "--rows loans, а столбцы name,phone,birth_date,books"
                          : "--rows readers, а столбцы name,phone,birth_date,title,taken"});
    return false;
  }
  return true;
}

}  // namespace

bool TakeTableRow(TableRows& table, const csv::Row& row) {
  if (table.isStopped) return false;
  if (!table.isHeaderRead) {
    table.isStopped = !TakeHeader(table, row);
    return !table.isStopped;
  }
  if (IsBlank(row)) return true;
  const InputSink& sink = *table.sink;
  if (row.fields.size() != table.columns.count) {
    sink.takeRefusal({row.line, 0, 0, "",
                      "полей " + std::to_string(row.fields.size()) + ", а нужно " +
                          std::to_string(table.columns.count) + ": " + table.columns.names});
    table.loans.isRefused = true;
    return true;
  }
  if (table.columns.rows == Rows::kLoans) {
    ReadLoanRow(row, table.columns, table.loans, sink);
  } else {
    ReadReaderRow(row, table.columns, table.reader, table.books, sink);
  }
  return true;
}

// A header with a fault is told as one, and the rows after it are judged
// as the readers' form.
void TakeTableFault(TableRows& table, const csv::Fault& fault) {
  if (!table.isHeaderRead) {
    table.isHeaderRead = true;
    table.columns = {Rows::kReaders, 4, 0, 1, 2, 3, -1, -1, kReaderHeader};
  }
  table.loans.isRefused = true;
  table.sink->takeRefusal({fault.line, 0, 0, "", fault.error});
}

void EndTable(TableRows& table) {
  if (!table.isHeaderRead) {
    table.sink->takeRefusal({1, 0, 0, "", std::string("первая строка не ") + kReaderHeader});
  }
  EndLoans(table.loans, *table.sink);
}

std::size_t ColumnsOf(const TableRows& table) {
  return table.isHeaderRead ? table.columns.count : 0;
}

void ReadCsv(const csv::ReadBytes& read, const exchange::ReadForm& form, const InputSink& sink) {
  std::string head = ReadHead(read, exchange::kReaderBytesLimit);
  char mark = FirstMark(head);
  if (mark == '[' || mark == '{') {
    sink.takeRefusal({1, 0, 0, "", "это JSON, а не CSV: загрузите с --format json"});
    return;
  }
  auto reader = std::make_unique<csv::RowReader>();
  reader->separator = SeparatorOf(head);
  reader->read = AfterHead(std::move(head), read);
  reader->rowLimit = exchange::kReaderBytesLimit;
  TableHeld table = StartTable(form, sink);
  csv::Row row;
  csv::Fault fault;
  for (;;) {
    csv::Step step = csv::ReadRow(*reader, row, fault);
    if (step == csv::Step::kEnd) break;
    // Each fault is that row's refusal; the other rows are judged all the same.
    if (step == csv::Step::kFault) {
      TakeTableFault(*table, fault);
    } else if (!TakeTableRow(*table, row)) {
      return;
    }
  }
  EndTable(*table);
}

}  // namespace exchange_input
