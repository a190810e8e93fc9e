// readercard-tool: checks, mends, exports and imports readercard's card
// file from the command line.
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/command_line.h"
#include "files/files.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/textinput.h"
#include "readercard-tool/xlsx.h"
#include "readercard/reader_record.h"

namespace {

// Given to the usage refusals, the help and the version, so that they name the program alike.
constexpr std::string_view kName = "readercard-tool";

// Follows kUsage in the general help only; each command's own help in kCommands ends with its own
// statuses, so a changed status has to be mended in both places.
constexpr std::string_view kExitStatuses =
    "Коды завершения: 0 успех; 1 найдены ошибки или вход отвергнут; 2 неверный\n"
    "вызов; 3 файл не открыть, не прочитать или не записать; 1 также, когда\n"
    "справку или версию не удалось вывести.\n";

// Ends with an empty line, because HelpOf puts kExitStatuses straight after it.
constexpr std::string_view kUsage =
    "Использование:\n"
    "  readercard-tool check  [--file ФАЙЛ]\n"
    "  readercard-tool repair [--file ФАЙЛ]\n"
    "  readercard-tool export [--file ФАЙЛ] [--format csv|json|sql|xlsx] [--dates iso]\n"
    "                         [--spreadsheet] [--rows readers|loans] [--debtors|--pensioners]\n"
    "  readercard-tool import [--file ФАЙЛ] [--format csv|json|xlsx] [--rows readers|loans]\n"
    "                         [--encoding cp1251|cp866|koi8-r] [--dry-run] [--quiet] ВХОД\n"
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
    "  --format ФОРМАТ      csv, json, xlsx или sql (только выгрузка); по умолчанию csv,\n"
    "                       книга xlsx при загрузке узнаётся сама\n"
    "  --dates iso          даты выгрузки вида гггг-мм-дд (загрузка берёт оба вида)\n"
    "  --spreadsheet        CSV для электронных таблиц: BOM, \";\", защита от формул\n"
    "  --rows readers|loans строка CSV на читателя или на каждую книгу\n"
    "  --debtors            выгрузить только должников, как отчёт меню\n"
    "  --pensioners         выгрузить только читателей пенсионного возраста\n"
    "  --encoding КОДИРОВКА вход в cp1251, cp866 или koi8-r, а не в UTF-8\n"
    "  --dry-run            загрузка: всё проверить и сказать, ничего не записывая\n"
    "  --quiet              загрузка: только отказы и итог\n"
    "  --progress           показывать ход долгой работы, даже не в терминале\n"
    "  --no-progress        не показывать ход работы и в терминале\n"
    "  -h, --help           справка (после команды - справка о ней)\n"
    "  --version            версия\n"
    "Параметры можно давать до команды и после неё и сокращать (--fo json);\n"
    "после -- идут только аргументы.\n"
    "\n";

// kNone stands for no command found: it is refused by CheckCall, and it gets the general help from
// HelpOf.
enum class Command { kNone, kCheck, kRepair, kExport, kImport };

struct CommandText {
  std::string_view name;
  Command command;
  std::string_view help;  // the usage line and what the command does
};

// Searched by name when the command line is read and by Command when help is printed. kNone has no
// row here, and that is what sends HelpOf to the general usage.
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
     "Использование: readercard-tool export [--file ФАЙЛ] [--format csv|json|sql|xlsx]\n"
     "         [--dates iso] [--spreadsheet] [--rows readers|loans] [--debtors|--pensioners]\n"
     "Выгрузить читателей на стандартный вывод в UTF-8 (по умолчанию всех, в csv).\n"
     "Коды завершения: 0 успех; 1 повреждённый хвост или книги, которые CSV\n"
     "не разделит; 2 неверный вызов; 3 файл не открыть, не прочитать или не записать.\n"},
    {"import", Command::kImport,
     "Использование: readercard-tool import [--file ФАЙЛ] [--format csv|json|xlsx]\n"
     "         [--rows readers|loans] [--encoding cp1251|cp866|koi8-r] [--dry-run] [--quiet] ВХОД\n"
     "Добавить читателей из ВХОДА (\"-\" - стандартный ввод) в формате export:\n"
     "все или никого; в конце - строка итога.\n"
     "Коды завершения: 0 успех; 1 вход отвергнут; 2 неверный вызов;\n"
     "3 файл не открыть, не прочитать или не записать.\n"},
};

// All that the command line asked for. ParseArguments fills it, CheckCall judges the parts against
// each other, and RunCommand only reads it. The values set here are the ones that hold when an
// option is not given.
struct Call {
  Command command = Command::kNone;
  std::string path = readers::kDataFileName;
  exchange::Format format = exchange::Format::kCsv;
  // Tells a typed "--format csv" from the default, which leaves the same value in `format`: the
  // typed one is refused for check and repair, and import is told of it.
  bool isFormatGiven = false;
  commands::ExportOptions exportOptions;
  commands::ImportOptions importOptions;
  // Options that only one of the two commands takes, as typed, for the refusal.
  std::string exportOnly, importOnly;
  // Set by either value of --rows, so that even "--rows readers" is refused where rows mean
  // nothing.
  bool isRowsGiven = false;
  bool isHelpWanted = false;
  bool isVersionWanted = false;
  // What follows the command's name; the name itself is not kept here.
  std::vector<std::string> operands;
};

int RefuseUsage(const std::string& why) { return command_line::RefuseUsage(kName, why); }

// The name has to match whole: options may be shortened, but "exp" finds no command here. The
// pointer is into the constant table, so it stays good for the whole run; null means no such
// command.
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

// On false `format` is left as it was. "sql" is taken here whatever the command, since the command
// is not known yet; CheckCall refuses it for import.
bool ParseFormat(std::string_view text, exchange::Format& format) {
  if (text == "csv")
    format = exchange::Format::kCsv;
  else if (text == "json")
    format = exchange::Format::kJson;
  else if (text == "sql")
    format = exchange::Format::kSql;
  else if (text == "xlsx")
    format = exchange::Format::kXlsx;
  else
    return false;
  return true;
}

// Keeps the first such option only, so "import --dates iso --debtors x" is refused by the name of
// --dates.
void NoteExportOnly(Call& call, const char* option) {
  if (call.exportOnly.empty()) call.exportOnly = option;
}

void NoteImportOnly(Call& call, const char* option) {
  if (call.importOnly.empty()) call.importOnly = option;
}

// The options of the exchange forms; answers -1 to go on, or the status.
int TakeFormOption(std::string_view name, const char* value, Call& call) {
  std::string_view text = value == nullptr ? "" : value;
  if (name == "--dates") {
    if (text != "iso" && text != "dd.mm.yyyy") {
      return RefuseUsage("неизвестный вид дат «" + std::string(text) + "»: iso или dd.mm.yyyy");
    }
    // "dd.mm.yyyy" sets the flag back to false, so of several --dates the last one holds.
    call.exportOptions.form.isIsoDates = text == "iso";
    NoteExportOnly(call, "--dates");
  } else if (name == "--rows") {
    if (text != "readers" && text != "loans") {
      return RefuseUsage("неизвестный вид строк «" + std::string(text) + "»: readers или loans");
    }
    // Goes to both sets of options: every option is taken before the command is looked up, so it
    // is not known here which set will be used.
    exchange::Rows rows = text == "loans" ? exchange::Rows::kLoans : exchange::Rows::kReaders;
    call.exportOptions.form.rows = rows;
    call.importOptions.form.rows = rows;
    call.importOptions.form.isRowsGiven = true;
    call.isRowsGiven = true;
  } else if (name == "--encoding") {
    if (!textinput::IsKnownEncoding(text)) {
      return RefuseUsage("неизвестная кодировка «" + std::string(text) +
                         "»: " + textinput::kEncodings);
    }
    call.importOptions.form.encoding = text;
    NoteImportOnly(call, "--encoding");
  } else if (name == "--spreadsheet") {
    call.exportOptions.form.isSpreadsheet = true;
    NoteExportOnly(call, "--spreadsheet");
  } else if (name == "--debtors" || name == "--pensioners") {
    commands::Listing listing =
        name == "--debtors" ? commands::Listing::kDebtors : commands::Listing::kPensioners;
    // kAll means that no listing has been chosen yet. The same option given twice passes; only the
    // other one after it is refused.
    if (call.exportOptions.listing != commands::Listing::kAll &&
        call.exportOptions.listing != listing) {
      return RefuseUsage("--debtors и --pensioners вместе не бывают");
    }
    call.exportOptions.listing = listing;
    NoteExportOnly(call, name == "--debtors" ? "--debtors" : "--pensioners");
  } else if (name == "--dry-run") {
    call.importOptions.isDryRun = true;
    NoteImportOnly(call, "--dry-run");
  } else if (name == "--quiet") {
    call.importOptions.isQuiet = true;
    NoteImportOnly(call, "--quiet");
  }
  return -1;
}

// The options, in the order of OptionIndex.
enum OptionIndex : std::size_t {
  kFile,
  kFormat,
  kDates,
  kRows,
  kEncoding,
  kSpreadsheet,
  kDebtors,
  kPensioners,
  kDryRun,
  kQuiet,
  kProgress,
  kNoProgress,
  kHelp,
  kVersion
};
// An entry's place is its index in OptionIndex: "help" stands at 12, counted from 0, and kHelp is
// 12. A new option goes to the same place in both lists, or the options after it would be taken
// for their neighbours. The flag at the end says whether a value follows.
constexpr command_line::Option kOptions[] = {
    {"file", '\0', true},     {"format", '\0', true},      {"dates", '\0', true},
    {"rows", '\0', true},     {"encoding", '\0', true},    {"spreadsheet", '\0', false},
    {"debtors", '\0', false}, {"pensioners", '\0', false}, {"dry-run", '\0', false},
    {"quiet", '\0', false},   {"progress", '\0', false},   {"no-progress", '\0', false},
    {"help", 'h', false},     {"version", '\0', false}};

// One option met on the command line; answers -1 to go on, or the status
// to end with.
int TakeOption(const command_line::FoundOption& found, Call& call) {
  // Options with a case here are handled on the spot; the rest go on to TakeFormOption by name. An
  // option added to the tables but to neither place would be accepted and do nothing.
  switch (found.index) {
    case kFile:
      call.path = found.value;
      break;
    case kFormat:
      if (!ParseFormat(found.value, call.format)) {
        return RefuseUsage("неизвестный формат «" + found.value + "»: csv, json, sql или xlsx");
      }
      call.isFormatGiven = true;
      break;
    case kHelp:
      call.isHelpWanted = true;
      break;
    case kVersion:
      call.isVersionWanted = true;
      break;
    case kProgress:
      // Takes effect at once and is not kept in Call, so of --progress and --no-progress the later
      // one holds, and neither is tied to a command.
      progress::SetMode(progress::Mode::kAlways);
      break;
    case kNoProgress:
      progress::SetMode(progress::Mode::kNever);
      break;
    default:
      // The name is built from the table, not from what was typed, so a shortened option still
      // meets the full spelling that TakeFormOption compares with.
      return TakeFormOption("--" + std::string(kOptions[found.index].name), found.value.c_str(),
                            call);
  }
  return -1;
}

// Options anywhere before "--", the first operand the command; answers -1
// to go on, or the status to end with.
int ParseArguments(int argc, char** argv, Call& call) {
  command_line::ParsedLine line = command_line::ParseLine(argc, argv, kOptions);
  if (!line.refusal.empty()) return RefuseUsage(line.refusal);
  for (const command_line::FoundOption& found : line.options) {
    // Statuses are 0 or more and -1 means go on, so the first refusal ends the parsing and becomes
    // the program's exit status.
    if (int status = TakeOption(found, call); status >= 0) return status;
  }
  // No operand is no mistake yet: "--help" alone is a good call. Without help or version,
  // CheckCall refuses the missing command.
  if (line.operands.empty()) return -1;
  const CommandText* text = FindCommand(line.operands.front());
  // When help or the version is asked for, an unknown name is let pass: the command stays kNone,
  // and "readercard-tool foo --help" prints the general help.
  if (text == nullptr && !call.isHelpWanted && !call.isVersionWanted) {
    return RefuseUsage("неизвестная команда «" + line.operands.front() + "»");
  }
  if (text != nullptr) call.command = text->command;
  call.operands.assign(line.operands.begin() + 1, line.operands.end());
  return -1;
}

// Judges what no single option can tell, as options may come before the command. Answers -1 when
// the call can be run, or the status of the first refusal. The missing command comes first, since
// the checks after it name the commands an option belongs to.
int CheckCall(const Call& call) {
  if (call.command == Command::kNone) return RefuseUsage("не названа команда");
  bool takesFormat = call.command == Command::kExport || call.command == Command::kImport;
  // How many operands the command takes; import needs its input, the others take none.
  std::size_t operands = call.command == Command::kImport ? 1 : 0;
  if (call.isFormatGiven && !takesFormat) return RefuseUsage("--format только для export и import");
  if (call.isRowsGiven && !takesFormat) return RefuseUsage("--rows только для export и import");
  if (!call.exportOnly.empty() && call.command != Command::kExport) {
    return RefuseUsage(call.exportOnly + " только для export");
  }
  if (!call.importOnly.empty() && call.command != Command::kImport) {
    return RefuseUsage(call.importOnly + " только для import");
  }
  if (call.command == Command::kImport && call.format == exchange::Format::kSql) {
    return RefuseUsage("--format sql только для export");
  }
  // Catches only a typed "--format xlsx": an import without --format still has kCsv here and
  // passes.
  if (call.format == exchange::Format::kXlsx && !xlsx::IsBuiltIn()) {
    return RefuseUsage(xlsx::kMissingText);
  }
  // With no --format the format is kCsv, so --spreadsheet and --rows may stand without it.
  bool isCsv = call.format == exchange::Format::kCsv;
  if (call.exportOptions.form.isSpreadsheet && !isCsv) {
    return RefuseUsage("--spreadsheet только с --format csv");
  }
  if (call.isRowsGiven && !isCsv) return RefuseUsage("--rows только с --format csv");
  if (call.operands.size() < operands) return RefuseUsage("не назван ВХОД");
  if (call.operands.size() > operands) {
    // The first operand too many: for "import a b" one is allowed, so operands[1], "b", is named;
    // for "check x" it is operands[0], "x".
    return RefuseUsage("лишний аргумент «" + call.operands[operands] + "»");
  }
  return -1;
}

// Relies on CheckCall having passed: import reads operands[0] without looking whether it is there.
int RunCommand(const Call& call) {
  switch (call.command) {
    case Command::kCheck:
      return commands::CheckCard(call.path);
    case Command::kRepair:
      return commands::RepairCard(call.path);
    case Command::kExport: {
      // A copy, because the call is constant and --format was kept apart from both sets of options
      // until the command was known.
      commands::ExportOptions options = call.exportOptions;
      options.format = call.format;
      return commands::ExportCard(call.path, options);
    }
    case Command::kImport: {
      commands::ImportOptions options = call.importOptions;
      options.form.format = call.format;
      options.form.isFormatGiven = call.isFormatGiven;
      return commands::ImportReaders(call.path, options, call.operands[0]);
    }
    case Command::kNone:
      // CheckCall has refused this already; the case keeps the switch complete and ends as a wrong
      // call.
      break;
  }
  return failure::kWrongUsage;
}

// The command's own help, or the usage with the exit statuses when no command was named.
std::string HelpOf(Command command) {
  const CommandText* text = TextOf(command);
  if (text != nullptr) return std::string(text->help);
  return std::string(kUsage) + std::string(kExitStatuses);
}

}  // namespace

// Help and version are answered before CheckCall, so "import --help" needs no input named, and
// help wins when both are asked for. A bad option is refused even beside --help, since the parsing
// comes first.
int main(int argc, char** argv) {
  // A file size limit (ulimit -f) is then a write that fails, told and
  // taken back like a full disk, not a death by signal.
  ::signal(SIGXFSZ, SIG_IGN);
  // The workbook and encoding libraries open files of their own.
  files::HoldClosedStandardStreams();
  Call call;
  if (int status = ParseArguments(argc, argv, call); status >= 0) return status;
  if (call.isHelpWanted) return command_line::PrintText(HelpOf(call.command), kName);
  if (call.isVersionWanted) return command_line::PrintText(command_line::VersionText(kName), kName);
  if (int status = CheckCall(call); status >= 0) return status;
  try {
    return RunCommand(call);
  } catch (const failure::FileFailure& failed) {
    // A file failure thrown from a command ends here, told once and turned into the file status.
    failure::SayFailure(failed);
    return failure::kFileFailed;
  }
}
