/*
 * Judges one reader's texts and gathers a Problem for each field refused, in the order name,
 * phone, birth date, book count, books. JudgeReader gets each verdict from checks and hands it to
 * Judge, which words the refusal; the count goes through JudgeCount instead. Nothing stops at the
 * first problem, so an empty result means that every field was accepted. JsonNameOf later turns a
 * Problem's kind back into the input's name for the field.
 */
#include "readercard-tool/fields.h"

#include "console/editor.h"
#include "readercard-tool/cardtext.h"
#include "readercard/checks.h"
#include "readercard/reader_record.h"

namespace fields {

namespace {

using checks::Verdict;

const char* ReasonOf(Verdict verdict, const char* wrongForm) {
  return verdict == Verdict::kDatePrompt ? "такой даты нет или она позже сегодняшней" : wrongForm;
}

// A field by its words, or book k of the record when k is above 0; the
// text is made only for a problem.
struct Field {
  const char* words;
  FieldKind kind;
  int book = 0;
  std::string Name() const { return book > 0 ? BookFieldName(book) : words; }
};

// A field reader takes one console line: a longer text was never typed.
bool IsTooLong(std::string_view text, const Field& field, std::vector<Problem>& problems) {
  // The text is in code page 866, a byte a character, so size() counts characters; a text of
  // exactly kLineLimit passes.
  if (text.size() <= editor::kLineLimit) return false;
  problems.push_back({field.Name(),
                      "длина " + std::to_string(text.size()) + " больше строки ввода (" +
                          std::to_string(editor::kLineLimit) + ")",
                      field.kind, field.book});
  return true;
}

void Judge(std::string_view text, const Field& field, Verdict verdict, const char* wrongForm,
           std::vector<Problem>& problems) {
  // Length goes first, so an overlong text gets one problem, about its length, whatever its
  // verdict, and is not quoted in the message.
  if (IsTooLong(text, field, problems) || verdict == Verdict::kAccepted) return;
  problems.push_back({field.Name(),
                      "«" + cardtext::GlyphsOf(text) + "»: " + ReasonOf(verdict, wrongForm),
                      field.kind, field.book});
}

// The count as the count reader would have been given it.
void JudgeCount(int count, std::vector<Problem>& problems) {
  // JudgeBookCount must have somewhere to put the number it reads; only its verdict matters here.
  std::int16_t ignored = 0;
  if (checks::JudgeBookCount(std::to_string(count), ignored) == Verdict::kAccepted) return;
  std::string range = " вне пределов от 0 до " + std::to_string(readers::kBookSlots);
  problems.push_back({"число книг", std::to_string(count) + range, FieldKind::kBookCount});
}

}  // namespace

std::vector<Problem> JudgeReader(const ReaderTexts& reader, const runtime::CalendarDate& today,
                                 bool isIsoDateTaken) {
  std::vector<Problem> problems;
  // The flag changes only the wording: the checks below are not told of it.
  const char* dateForm =
      isIsoDateTaken ? "не вида дд.мм.гггг или гггг-мм-дд" : "не вида дд.мм.гггг";
  const char* bookForm = isIsoDateTaken ? "не вида «название/дд.мм.гггг» или «название/гггг-мм-дд»"
                                        : "не вида «название/дд.мм.гггг»";
  Judge(reader.name, {kNameField, FieldKind::kName}, checks::JudgeName(reader.name),
        "не вида «Сомов Д.Д.»", problems);
  Judge(reader.phone, {kPhoneField, FieldKind::kPhone}, checks::JudgePhone(reader.phone),
        "не 11 цифр, первая из них 8", problems);
  Judge(reader.birthDate, {kBirthDateField, FieldKind::kBirthDate},
        checks::JudgeDate(reader.birthDate, today), dateForm, problems);
  JudgeCount(reader.bookCount, problems);
  // Goes by the entries present, not by bookCount: a count of 25 with 3 entries still has those 3
  // judged.
  for (std::size_t i = 0; i < reader.books.size(); ++i) {
    std::string_view entry = reader.books[i];
    // Index 0 becomes book 1; a book of 0 would make Name() return the empty words.
    Judge(entry, {"", FieldKind::kBook, static_cast<int>(i) + 1},
          checks::JudgeBookEntry(entry, today), bookForm, problems);
  }
  return problems;
}

std::string BookFieldName(int k) { return "книга " + std::to_string(k); }

std::string JsonNameOf(const Problem& problem) {
  switch (problem.kind) {
    case FieldKind::kName:
      return kNameKey;
    case FieldKind::kPhone:
      return kPhoneKey;
    case FieldKind::kBirthDate:
      return kBirthDateKey;
    case FieldKind::kBookCount:
      return kBooksKey;
    case FieldKind::kBook:
      return BookFieldName(problem.book);
  }
  return problem.field;
}

}  // namespace fields
