// The field readers: a line from the console, asked again until its
// judge in checks accepts it.
#include "readercard/field_readers.h"

#include "console/console.h"
#include "console/cp866.h"
#include "readercard/checks.h"

namespace checks {

namespace {

constexpr auto kFormPrompt = cp866::Encode("    Ошибка, повторите ввод: ");
constexpr auto kDatePrompt = cp866::Encode(" Ваша дата не корректна, повторите ввод: ");
constexpr auto kNumberPrompt = cp866::Encode("      Ошибка, повторите ввод: ");
// "He" is Latin here, as the users have always seen it.
constexpr auto kRangePrompt = cp866::Encode("      He корректно, повторите ввод: ");
static_assert(kRangePrompt.bytes[6] == 72 && kRangePrompt.bytes[7] == 101);

std::string_view PromptOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kFormPrompt:
      return kFormPrompt;
    case Verdict::kDatePrompt:
      return kDatePrompt;
    case Verdict::kNumberPrompt:
      return kNumberPrompt;
    case Verdict::kRangePrompt:
      return kRangePrompt;
    case Verdict::kAccepted:
      break;
  }
  return {};
}

// The next line is typed right after the prompt on an otherwise empty screen.
void ShowRefusal(Verdict verdict) {
  console::ClearScreen();
  console::EndLine();
  console::WriteText(PromptOf(verdict));
}

// Reads lines into the target until the judge accepts one.
template <typename Judge>
void ReadUntilAccepted(runtime::ShortText& target, Judge judge) {
  for (;;) {
    console::ReadLine(target);
    Verdict verdict = judge(runtime::TextOf(target));
    if (verdict == Verdict::kAccepted) return;
    ShowRefusal(verdict);
  }
}

}  // namespace

void ReadName(runtime::ShortText& target) { ReadUntilAccepted(target, JudgeName); }

void ReadPhone(runtime::ShortText& target) { ReadUntilAccepted(target, JudgePhone); }

// Today is read for every line: a session may run past midnight.
void ReadDate(runtime::ShortText& target) {
  ReadUntilAccepted(target,
                    [](std::string_view line) { return JudgeDate(line, runtime::Today()); });
}

void ReadBookEntry(runtime::ShortText& target) {
  ReadUntilAccepted(target,
                    [](std::string_view line) { return JudgeBookEntry(line, runtime::Today()); });
}

void ReadBookCount(std::int16_t& count) {
  runtime::ShortText line;
  ReadUntilAccepted(line, [&count](std::string_view text) { return JudgeBookCount(text, count); });
}

}  // namespace checks
