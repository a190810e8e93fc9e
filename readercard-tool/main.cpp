// readercard-tool: checks, mends, exports and imports readercard's card
// file from the command line.
#include <getopt.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/command_line.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard/reader_record.h"

namespace {

constexpr std::string_view kName = "readercard-tool";

constexpr std::string_view kExitStatuses =
    "Коды завершения: 0 успех; 1 найдены ошибки или вход отвергнут; 2 неверный\n"
    "вызов; 3 файл не открыть, не прочитать или не записать; 1 также, когда\n"
    "справку или версию не удалось вывести.\n";

constexpr std::string_view kUsage =
    "Использование:\n"
    "  readercard-tool check  [--file ФАЙЛ]\n"
    "  readercard-tool repair [--file ФАЙЛ]\n"
    "  readercard-tool export [--file ФАЙЛ] [--format csv|json]\n"
    "  readercard-tool import [--file ФАЙЛ] [--format csv|json] ВХОД\n"
    "  readercard-tool [КОМАНДА] -h | --help\n"
    "  readercard-tool --version\n"
    "\n"
    "Картотека читателей readercard (по умолчанию DataCard.dat в текущем каталоге):\n"
    "  check   проверить каждую запись; файл не меняется\n"
    "  repair  отрезать повреждённый хвост, сохранив его в ФАЙЛ.tail\n"
    "  export  выгрузить всех читателей на стандартный вывод\n"
    "  import  добавить читателей из ВХОДА (\"-\" - стандартный ввод): все или никого\n"
    "\n"
    "  --file ФАЙЛ          картотека\n"
    "  --format csv|json    формат выгрузки и загрузки (по умолчанию csv)\n"
    "  -h, --help           справка (после команды - справка о ней)\n"
    "  --version            версия\n"
    "Параметры можно давать до команды и после неё.\n"
    "\n";

enum class Command { kNone, kCheck, kRepair, kExport, kImport };

struct CommandText {
  std::string_view name;
  Command command;
  std::string_view help;  // the usage line and what the command does
};

const CommandText kCommands[] = {
    {"check", Command::kCheck,
     "Использование: readercard-tool check [--file ФАЙЛ]\n"
     "Проверить каждую запись картотеки и незавершённое добавление; файл не меняется.\n"
     "Коды завершения: 0 ошибок нет; 1 найдены ошибки; 2 неверный вызов;\n"
     "3 файл не открыть или не прочитать.\n"},
    {"repair", Command::kRepair,
     "Использование: readercard-tool repair [--file ФАЙЛ]\n"
     "Отрезать повреждённый хвост, сохранив его в ФАЙЛ.tail, и убрать\n"
     "незавершённое добавление; целые записи не меняются.\n"
     "Коды завершения: 0 успех; 2 неверный вызов; 3 файл не открыть,\n"
     "не прочитать или не записать.\n"},
    {"export", Command::kExport,
     "Использование: readercard-tool export [--file ФАЙЛ] [--format csv|json]\n"
     "Выгрузить всех читателей на стандартный вывод в UTF-8 (по умолчанию csv).\n"
     "Коды завершения: 0 успех; 1 повреждённый хвост или книги, которые CSV\n"
     "не разделит; 2 неверный вызов; 3 файл не открыть, не прочитать или не записать.\n"},
    {"import", Command::kImport,
     "Использование: readercard-tool import [--file ФАЙЛ] [--format csv|json] ВХОД\n"
     "Добавить читателей из ВХОДА (\"-\" - стандартный ввод) в формате export:\n"
     "все или никого.\n"
     "Коды завершения: 0 успех; 1 вход отвергнут; 2 неверный вызов;\n"
     "3 файл не открыть, не прочитать или не записать.\n"},
};

struct Call {
  Command command = Command::kNone;
  std::string path = readers::kDataFileName;
  exchange::Format format = exchange::Format::kCsv;
  bool isFormatGiven = false;
  bool isHelpWanted = false;
  bool isVersionWanted = false;
  std::vector<std::string> operands;
};

int RefuseUsage(const std::string& why) {
  command_line::SayError(kName, why);
  failure::Say(command_line::SeeHelpText(kName));
  return failure::kWrongUsage;
}

const CommandText* FindCommand(std::string_view name) {
  for (const CommandText& text : kCommands) {
    if (name == text.name) return &text;
  }
  return nullptr;
}

const CommandText* TextOf(Command command) {
  for (const CommandText& text : kCommands) {
    if (command == text.command) return &text;
  }
  return nullptr;
}

bool ParseFormat(std::string_view text, exchange::Format& format) {
  if (text == "csv")
    format = exchange::Format::kCsv;
  else if (text == "json")
    format = exchange::Format::kJson;
  else
    return false;
  return true;
}

// An option's value; answers -1 to go on, or the status to end with.
int TakeValue(const char* option, const char* value, Call& call) {
  std::string_view name = option;
  if (*value == '\0') return RefuseUsage("у " + std::string(name) + " пустое значение");
  if (name == "--file") {
    call.path = value;
    return -1;
  }
  if (!ParseFormat(value, call.format)) {
    return RefuseUsage(std::string("неизвестный формат «") + value + "»: csv или json");
  }
  call.isFormatGiven = true;
  return -1;
}

// Options anywhere before "--", the first operand the command; answers -1
// to go on, or the status to end with.
int ParseArguments(int argc, char** argv, Call& call) {
  enum { kFile = 'f', kFormat = 'F', kHelp = 'h', kVersion = 'V' };
  static const option kOptions[] = {{"file", required_argument, nullptr, kFile},
                                    {"format", required_argument, nullptr, kFormat},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  for (;;) {
    int option = getopt_long(argc, argv, ":h", kOptions, nullptr);
    if (option == -1) break;
    int status = -1;
    switch (option) {
      case kFile:
        status = TakeValue("--file", optarg, call);
        break;
      case kFormat:
        status = TakeValue("--format", optarg, call);
        break;
      case kHelp:
        call.isHelpWanted = true;
        break;
      case kVersion:
        call.isVersionWanted = true;
        break;
      case ':':
        return RefuseUsage(std::string("у ") + argv[optind - 1] + " нет значения");
      default: {
        // A long option is told as typed ("--help=x" too), a short one by its letter.
        std::string_view typed = argv[optind - 1];
        std::string_view name = typed.substr(0, typed.find('='));
        if (name != typed && (name == "--help" || name == "--version")) {
          return RefuseUsage("у " + std::string(name) + " не бывает значения");
        }
        if (typed.starts_with("--") || optopt == 0) {
          return RefuseUsage("неизвестный параметр " + std::string(typed));
        }
        return RefuseUsage(std::string("неизвестный параметр -") + static_cast<char>(optopt));
      }
    }
    if (status >= 0) return status;
  }
  if (optind < argc) {
    const CommandText* text = FindCommand(argv[optind]);
    if (text == nullptr && !call.isHelpWanted && !call.isVersionWanted) {
      return RefuseUsage("неизвестная команда «" + std::string(argv[optind]) + "»");
    }
    if (text != nullptr) call.command = text->command;
    ++optind;
  }
  for (int i = optind; i < argc; ++i) call.operands.emplace_back(argv[i]);
  return -1;
}

int CheckCall(const Call& call) {
  if (call.command == Command::kNone) return RefuseUsage("не названа команда");
  bool takesFormat = call.command == Command::kExport || call.command == Command::kImport;
  std::size_t operands = call.command == Command::kImport ? 1 : 0;
  if (call.isFormatGiven && !takesFormat) return RefuseUsage("--format только для export и import");
  if (call.operands.size() < operands) return RefuseUsage("не назван ВХОД");
  if (call.operands.size() > operands) {
    return RefuseUsage("лишний аргумент «" + call.operands[operands] + "»");
  }
  return -1;
}

int RunCommand(const Call& call) {
  switch (call.command) {
    case Command::kCheck:
      return commands::CheckCard(call.path);
    case Command::kRepair:
      return commands::RepairCard(call.path);
    case Command::kExport:
      return commands::ExportCard(call.path, call.format);
    case Command::kImport:
      return commands::ImportReaders(call.path, call.format, call.operands[0]);
    case Command::kNone:
      break;
  }
  return failure::kWrongUsage;
}

std::string HelpOf(Command command) {
  const CommandText* text = TextOf(command);
  if (text != nullptr) return std::string(text->help);
  return std::string(kUsage) + std::string(kExitStatuses);
}

}  // namespace

int main(int argc, char** argv) {
  Call call;
  if (int status = ParseArguments(argc, argv, call); status >= 0) return status;
  if (call.isHelpWanted) return command_line::PrintText(HelpOf(call.command), kName);
  if (call.isVersionWanted) return command_line::PrintText(command_line::VersionText(kName), kName);
  if (int status = CheckCall(call); status >= 0) return status;
  try {
    return RunCommand(call);
  } catch (const failure::FileFailure& failed) {
    command_line::SayError(kName, failed.path + ": " + failure::MessageOf(failed.code));
    return failure::kFileFailed;
  }
}
