// readercard: the card file of a library's readers, run from a menu.
#include "console/command_line.h"
#include "console/console.h"
#include "console/cp866.h"
#include "console/runtime.h"
#include "files/files.h"
#include "readercard/data_file.h"
#include "readercard/menu.h"
#include "readercard/readers.h"

namespace {

constexpr int kItemColor = 9;           // light blue
constexpr int kSelectedColor = 14;      // yellow
constexpr int kFrameColor = 1;          // blue
constexpr int kSelectedBackground = 9;  // blue: a background keeps its low three bits

// Trailing blanks bring the captions to one length, so the hot keys drawn after them line up in a
// column.
constexpr auto kRegisterCaption = cp866::Encode(" Ввод  данных о пользователях библиотеки    ");
constexpr auto kSearchCaption = cp866::Encode(" Вывод данных о пользователях библиотеки    ");
constexpr auto kPensionersCaption = cp866::Encode(" Посетители пенсионного возраста(с 60  лет) ");
constexpr auto kDebtorsCaption = cp866::Encode(" Задолжники                                 ");
constexpr auto kExitCaption = cp866::Encode(" Выход                                      ");
constexpr auto kFarewell = cp866::Encode("Работа завершена.");

constexpr const char* kProgramName = "readercard";

constexpr command_line::ProgramTexts kProgramTexts{
    kProgramName,
    "Картотека читателей библиотеки: регистрация, поиск по фамилии, телефону\n"
    "и дате рождения, списки пенсионеров и должников. Без аргументов открывает\n"
    "меню; нужен терминал UTF-8 не меньше 80 столбцов и 10 строк. Картотека\n"
    "DataCard.dat и отчет Report.txt лежат в текущем каталоге, в кодовой\n"
    "странице 866.\n"};

bool IsBreakAfterReaderWaitStep() { return console::IsBreakAfterPause(files::kReaderWaitStep); }

// Handler of the exit item. RequestExit only sets a flag, so the menu still shows its continue
// prompt and waits for Enter before the loop ends.
void FinishWork() {
  readers::CloseDataFile();
  console::WriteText(kFarewell);
  console::EndLine();
  menu::RequestExit();
}

}  // namespace

int main(int argc, char** argv) {
  command_line::HandleArguments(argc, argv, kProgramTexts);
  runtime::SetProgramName(kProgramName);
  console::StartConsole();
  // A report cut short by a way out is left whole up to its last line;
  // a report waiting for a FIFO's reader gives way to a break.
  runtime::SetLeaveHook(files::LeaveOpenTextFile);
  files::SetReaderWait(
      {console::LetKeysBreak, IsBreakAfterReaderWaitStep, console::StopKeysBreaking});
  menu::InitMenu();
  readers::OpenDataFile();
  menu::SetMenuColors(kItemColor, kSelectedColor, kFrameColor, kSelectedBackground);
  menu::SetMenuItem(1, kRegisterCaption, 'i', readers::RegisterReader);
  menu::SetMenuItem(2, kSearchCaption, 'f', readers::SearchReaders);
  menu::SetMenuItem(3, kPensionersCaption, 'e', readers::ReportPensioners);
  menu::SetMenuItem(4, kDebtorsCaption, 'g', readers::ReportDebtors);
  menu::SetMenuItem(5, kExitCaption, 'h', FinishWork);
  menu::RunMenu();
  runtime::EndProgram(0);
}
