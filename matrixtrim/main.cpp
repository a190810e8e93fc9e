// matrixtrim: random matrices whose over-full columns lose their largest
// elements, one pass after another for as long as the user answers yes.
#include <cstdint>
#include <string_view>

#include "console/command_line.h"
#include "console/console.h"
#include "console/cp866.h"
#include "console/runtime.h"
#include "matrixtrim/matrix.h"

namespace {

constexpr auto kQuestion = cp866::Encode("                      Хотите поработать с матрицей?");
constexpr auto kQuestionKeys =
    cp866::Encode("                  Если Да:[Y], Нет:любую другуюю клавишу.");
constexpr auto kSumPrompt = cp866::Encode("   Введите максимальную сумму столбца: ");
constexpr auto kRowLengthPrompt = cp866::Encode("   Введите размер строки матрицы: ");
constexpr auto kColumnLengthPrompt = cp866::Encode("   Введите размер столбца матрицы: ");
constexpr auto kRepeatQuestion =
    cp866::Encode("     Если хотите повторить нажмите [Y], нет любую клавишу.");
constexpr auto kNotANumber = cp866::Encode(" Ошибка, повторите ввод:");
constexpr auto kSizeOutOfRange = cp866::Encode(" (размеры выбираются от одного до двадцати.):");
constexpr auto kNegativeSum =
    cp866::Encode("  Максимальная сумма столбца не может быть отрицательной,повторите ввод:");

constexpr auto kYesKeys = cp866::Encode("YyНн");

constexpr command_line::ProgramTexts kProgramTexts{
    "matrixtrim",
    "Случайная матрица от 1x1 до 20x20 из чисел от 0 до 98: в каждом столбце,\n"
    "сумма которого больше заданной, наибольшие элементы обнуляются, пока сумма\n"
    "не уложится. Без аргументов начинает диалог; нужен терминал UTF-8 не меньше\n"
    "80 столбцов и 10 строк.\n"};

constexpr std::int16_t kSmallestSize = 1;
constexpr std::int16_t kLargestSize = matrix::kLargestSize;

std::int16_t MaxColumnSum = 0;
std::int16_t RowLength = 0;
std::int16_t ColumnLength = 0;
bool SumMode = false;  // true while the maximum column sum is read
std::uint8_t Answer = 0;

bool IsYesKey(std::uint8_t key) {
  return std::string_view(kYesKeys).find(static_cast<char>(key)) != std::string_view::npos;
}

// Reads lines until one is accepted: any number of 0 or more for a sum,
// 1 to 20 for a size. Each check of a line may add its own message below it.
void ReadNumber(std::int16_t& value, const bool& sumMode) {
  bool isRejected = false;
  do {
    runtime::ShortText line;
    console::ReadLine(line);
    int errorPosition = 0;
    value = runtime::TextToInt(runtime::TextOf(line), errorPosition);
    isRejected = errorPosition != 0;
    if (isRejected) console::WriteLine(kNotANumber);
    if (!sumMode && (value < kSmallestSize || value > kLargestSize)) {
      console::WriteLine(kSizeOutOfRange);
      isRejected = true;
    }
    if (sumMode && value < 0) {
      console::WriteLine(kNegativeSum);
      isRejected = true;
    }
  } while (isRejected);
}

// Any key but a yes key ends the program, leaving the screen as it is.
void EndUnlessYes() {
  Answer = console::GetKey();
  if (!IsYesKey(Answer)) runtime::EndProgram(0);
}

void RunPass() {
  console::ClearScreen();
  SumMode = true;
  console::WriteText(kSumPrompt);
  ReadNumber(MaxColumnSum, SumMode);
  SumMode = false;
  console::WriteText(kRowLengthPrompt);
  ReadNumber(RowLength, SumMode);
  console::WriteText(kColumnLengthPrompt);
  ReadNumber(ColumnLength, SumMode);
  matrix::BuildAndTrimMatrix(RowLength, ColumnLength, MaxColumnSum);
  console::EndLine();
  console::WriteText(kRepeatQuestion);
}

}  // namespace

int main(int argc, char** argv) {
  command_line::HandleArguments(argc, argv, kProgramTexts);
  console::StartConsole();
  console::ClearScreen();
  console::WriteLine(kQuestion);
  console::WriteLine(kQuestionKeys);
  EndUnlessYes();
  for (;;) {
    RunPass();
    EndUnlessYes();
  }
}
