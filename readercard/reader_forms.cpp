// The two forms of a listed reader: the block on the screen and the report line.
#include "readercard/reader_forms.h"

#include "console/console.h"
#include "console/cp866.h"

namespace readers {

namespace {

// The screen block.
constexpr auto kShowName = cp866::Encode("Пользователь: ");
constexpr auto kShowPhone = cp866::Encode("Телефон: ");
constexpr auto kShowBirthDate = cp866::Encode("Дата рождения: ");
constexpr auto kShowYearMark = cp866::Encode("г.");
constexpr auto kShowBooks = cp866::Encode("Должен(а) следующие книги: ");
constexpr auto kShowNoBooks = cp866::Encode("Ничего не должен.");

// The report line.
constexpr auto kLinePhone = cp866::Encode(" Телефон: ");
// The leading blank parts this caption from the phone before it, since the report puts all fields
// on one line; the screen captions need none, as each field there has its own line.
constexpr auto kLineBirthDate = cp866::Encode(" Дата рождения: ");
constexpr auto kLineYearMark = cp866::Encode("г. ");
constexpr auto kLineBooks = cp866::Encode(" Должен(а) след. книги: ");
constexpr auto kLineNoBooks = cp866::Encode("Нечего не должен(а). ");

}  // namespace

// Writes straight to the console piece by piece, so unlike the report line the block is never cut
// to 255 bytes.
void ShowReader(const ReaderRecord& record) {
  console::EndLine();
  console::WriteText(kShowName);
  console::WriteLine(NameOf(record));
  console::WriteText(kShowPhone);
  console::WriteLine(PhoneOf(record));
  console::WriteText(kShowBirthDate);
  console::WriteText(BirthDateOf(record));
  console::WriteLine(kShowYearMark);
  if (BooksHeld(record) > 0) {
    console::WriteText(kShowBooks);
    for (int k = 1; k <= BooksHeld(record); ++k) {
      console::WriteText(BookOf(record, k));
      // The separator follows the last book too: two books give book, separator, book, separator.
      console::WriteText(kBookSeparator);
    }
    console::EndLine();
  } else {
    console::WriteLine(kShowNoBooks);
  }
  console::EndLine();
}

// Order decides what is lost when the line is full: books come last, so they are cut first,
// possibly in mid-title. With a 10-byte name, an 11-digit phone and a 10-byte date, the text
// before the first book takes 84 bytes, leaving 171 for books and their separators.
runtime::ShortText ReportLineOf(const ReaderRecord& record) {
  // Every append keeps what fits, so the line is the first 255 bytes of the whole.
  runtime::ShortText line = runtime::MakeShortText(NameOf(record));
  runtime::AppendText(line, kLinePhone);
  runtime::AppendText(line, PhoneOf(record));
  runtime::AppendText(line, kLineBirthDate);
  runtime::AppendText(line, BirthDateOf(record));
  runtime::AppendText(line, kLineYearMark);
  if (BooksHeld(record) > 0) {
    runtime::AppendText(line, kLineBooks);
    for (int k = 1; k <= BooksHeld(record); ++k) {
      runtime::AppendText(line, BookOf(record, k));
      runtime::AppendText(line, kBookSeparator);
    }
  } else {
    runtime::AppendText(line, kLineNoBooks);
  }
  return line;
}

// A failed write is handed back to the caller; nothing is reported here.
files::Error WriteReaderLine(files::TextFile& report, const ReaderRecord& record) {
  runtime::ShortText line = ReportLineOf(record);
  return files::WriteTextLine(report, runtime::TextOf(line));
}

}  // namespace readers
