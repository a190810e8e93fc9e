// One reader's fields judged by the rules of readercard's field readers,
// for a record read from the card file or a reader brought in from outside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/runtime.h"

namespace fields {

// The texts of one reader, in code page 866.
struct ReaderTexts {
  std::string_view name;
  std::string_view phone;
  std::string_view birthDate;
  int bookCount = 0;
  std::vector<std::string_view> books;  // the entries that are there to judge
};

// The fields in the words of the messages.
inline constexpr const char* kNameField = "фамилия и инициалы";
inline constexpr const char* kPhoneField = "телефон";
inline constexpr const char* kBirthDateField = "дата рождения";
inline constexpr const char* kBooksField = "книги";

// The same fields as the CSV header and the JSON members name them.
inline constexpr const char* kNameKey = "name";
inline constexpr const char* kPhoneKey = "phone";
inline constexpr const char* kBirthDateKey = "birth_date";
inline constexpr const char* kBooksKey = "books";
// A book's members in JSON: the title and the date, or the entry whole.
inline constexpr const char* kTitleKey = "title";
inline constexpr const char* kTakenKey = "taken";
inline constexpr const char* kEntryKey = "entry";

enum class FieldKind { kName, kPhone, kBirthDate, kBookCount, kBook };

struct Problem {
  std::string field;  // in the words of the messages: "телефон", "книга 3"
  std::string reason;
  FieldKind kind = FieldKind::kName;
  int book = 0;  // for kBook, from 1
};

// Every field that a field reader would refuse, and a count outside 0 to 20,
// with today's date for the date rules. A reader brought in may have had
// his dates written yyyy-mm-dd too, and a refusal names both forms.
std::vector<Problem> JudgeReader(const ReaderTexts& reader, const runtime::CalendarDate& today,
                                 bool isIsoDateTaken = false);

std::string BookFieldName(int k);  // k from 1
// The field as JSON input names it: its member, or "книга k" for a book.
std::string JsonNameOf(const Problem& problem);

}  // namespace fields
