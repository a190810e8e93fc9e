// readercard-tool: checks, mends, exports and imports readercard's card
// file from the command line.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "project/version.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"

namespace {

constexpr std::string_view kUsage =
    "Использование:\n"
    "  readercard-tool check  [--file ФАЙЛ]\n"
    "  readercard-tool repair [--file ФАЙЛ]\n"
    "  readercard-tool export [--file ФАЙЛ] [--format csv|json]\n"
    "  readercard-tool import [--file ФАЙЛ] [--format csv|json] ВХОД\n"
    "  readercard-tool --help | --version\n"
    "\n"
    "Картотека читателей readercard (по умолчанию DataCard.dat в текущем каталоге):\n"
    "  check   проверить каждую запись; файл не меняется\n"
    "  repair  отрезать повреждённый хвост, сохранив его в ФАЙЛ.tail\n"
    "  export  выгрузить всех читателей на стандартный вывод\n"
    "  import  добавить читателей из ВХОДА (\"-\" - стандартный ввод): все или никого\n"
    "\n"
    "  --file ФАЙЛ          картотека\n"
    "  --format csv|json    формат выгрузки и загрузки (по умолчанию csv)\n"
    "\n"
    "Коды завершения: 0 успех; 1 найдены ошибки или вход отвергнут;\n"
    "2 неверный вызов; 3 файл не открыть, не прочитать или не записать.\n";

constexpr std::string_view kSeeHelp = "Подробнее: readercard-tool --help";

enum class Command { kCheck, kRepair, kExport, kImport };

struct Call {
  Command command = Command::kCheck;
  std::string path = "DataCard.dat";
  exchange::Format format = exchange::Format::kCsv;
  bool isFormatGiven = false;
  std::vector<std::string> operands;
};

int RefuseUsage(const std::string& why) {
  failure::Say("readercard-tool: " + why);
  failure::Say(kSeeHelp);
  return failure::kWrongUsage;
}

int Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? failure::kSuccess : failure::kFileFailed;
}

bool ParseCommand(std::string_view name, Command& command) {
  struct Named {
    std::string_view name;
    Command command;
  };
  for (const Named& named : {Named{"check", Command::kCheck}, Named{"repair", Command::kRepair},
                             Named{"export", Command::kExport}, Named{"import", Command::kImport}}) {
    if (name == named.name) {
      command = named.command;
      return true;
    }
  }
  return false;
}

bool ParseFormat(std::string_view text, exchange::Format& format) {
  if (text == "csv") format = exchange::Format::kCsv;
  else if (text == "json") format = exchange::Format::kJson;
  else return false;
  return true;
}

// Options after the command; answers -1 to go on, or the status to end with.
int ParseOptions(int argc, char** argv, Call& call) {
  enum { kFile = 'f', kFormat = 'F', kHelp = 'h' };
  static const option kOptions[] = {{"file", required_argument, nullptr, kFile},
                                    {"format", required_argument, nullptr, kFormat},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  for (;;) {
    int option = getopt_long(argc, argv, ":", kOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case kFile: call.path = optarg; break;
      case kFormat:
        if (!ParseFormat(optarg, call.format)) {
          return RefuseUsage(std::string("неизвестный формат «") + optarg + "»: csv или json");
        }
        call.isFormatGiven = true;
        break;
      case kHelp: return Print(kUsage);
      case ':': return RefuseUsage(std::string("у ") + argv[optind - 1] + " нет значения");
      default: return RefuseUsage(std::string("неизвестный параметр ") + argv[optind - 1]);
    }
  }
  for (int i = optind; i < argc; ++i) call.operands.emplace_back(argv[i]);
  return -1;
}

int CheckCall(const Call& call) {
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
    case Command::kCheck: return commands::CheckCard(call.path);
    case Command::kRepair: return commands::RepairCard(call.path);
    case Command::kExport: return commands::ExportCard(call.path, call.format);
    case Command::kImport: return commands::ImportReaders(call.path, call.format, call.operands[0]);
  }
  return failure::kWrongUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return RefuseUsage("не названа команда");
  std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return Print(kUsage);
  if (first == "--version") return Print("readercard-tool " + std::string(project::kVersion) + "\n");
  Call call;
  if (!ParseCommand(first, call.command)) {
    return RefuseUsage("неизвестная команда «" + std::string(first) + "»");
  }
  if (int status = ParseOptions(argc - 1, argv + 1, call); status >= 0) return status;
  if (int status = CheckCall(call); status >= 0) return status;
  try {
    return RunCommand(call);
  } catch (const failure::FileFailure& failed) {
    failure::Say(failed.path + ": " + failure::MessageOf(failed.code));
    return failure::kFileFailed;
  }
}
