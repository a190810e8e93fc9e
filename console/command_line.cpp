/*
 * Parses arguments against a table of options and produces the texts that answer them: help,
 * version, or a refusal on standard error. ParseLine walks argv and passes options to TakeLong or
 * TakeLetters, which fill one shared ParsedLine; the first refusal stops the walk. HandleArguments
 * builds on this for a program that knows only help and version, and returns only when there are
 * no arguments or just "--"; otherwise it exits the process. Error messages go through
 * DiagnosticLine, which masks control bytes.
 */
#include "console/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/io.h"
#include "console/runtime.h"
#include "project/version.h"

namespace command_line {
namespace {

constexpr std::string_view kCopyright =
    "Copyright (c) 2026 The readercard developers\n"
    "Лицензия MIT (Expat) <https://spdx.org/licenses/MIT.html>.\n"
    "Это свободная программа: её можно изменять и распространять.\n"
    "Гарантий нет в той мере, в какой это допускает закон.\n";

// All of the text or a failure: a short write is tried on, an error is not.
bool IsWrittenWhole(int descriptor, std::string_view text) {
  return io::WriteAll(descriptor, text) == 0;
}

std::string Quoted(std::string_view typed) { return "«" + std::string(typed) + "»"; }

std::string LongName(const Option& option) { return "--" + std::string(option.name); }

// The option a long name stands for: the one of that name, else the only
// one it begins; nullptr and a refusal when none or several.
const Option* FindLong(std::string_view typed, std::span<const Option> options,
                       std::string& refusal) {
  // ParseLine sends only arguments that start with "--", so two characters are there to skip. The
  // name ends before '=': "--file=x" gives "file".
  std::string_view name = typed.substr(2);
  name = name.substr(0, name.find('='));
  std::vector<const Option*> begun;
  for (const Option& option : options) {
    // A full match wins at once, even over longer names it begins: with "form" and "format" in the
    // table, "--form" is not ambiguous.
    if (option.name == name) return &option;
    // An empty name, as in "--=x", begins every option, so it is kept from matching any.
    if (!name.empty() && option.name.starts_with(name)) begun.push_back(&option);
  }
  if (begun.size() == 1) return begun[0];
  // The 2 puts the dashes back, while the value is left out: "--fo=x" is shown as "--fo".
  std::string shown = Quoted(typed.substr(0, name.size() + 2));
  if (begun.empty()) {
    refusal = "неизвестный параметр " + shown;
    return nullptr;
  }
  refusal = "неоднозначный параметр " + shown + ": ";
  for (const Option* option : begun) {
    refusal.append(option == begun.front() ? "--" : ", --").append(option->name);
  }
  return nullptr;
}

const Option* FindLetter(char letter, std::span<const Option> options) {
  for (const Option& option : options) {
    // '\0' in the table marks an option without a letter.
    if (option.letter != '\0' && option.letter == letter) return &option;
  }
  return nullptr;
}

// A value given empty would name no file and no form.
std::string ValueRefusal(const Option& option, std::string_view value) {
  if (value.empty()) return "у " + LongName(option) + " пустое значение";
  return {};
}

// "--name", "--name=value" or "--name value"; answers the next argument's index.
int TakeLong(int at, int argc, char** argv, std::span<const Option> options, ParsedLine& line) {
  std::string_view typed = argv[at];
  const Option* option = FindLong(typed, options, line.refusal);
  if (option == nullptr) return at + 1;
  // The index is the option's position in the caller's table, which works because FindLong returns
  // a pointer into that same span.
  FoundOption found{static_cast<std::size_t>(option - options.data()), {}};
  std::size_t equals = typed.find('=');
  if (!option->takesValue && equals != std::string_view::npos) {
    line.refusal = "у " + LongName(*option) + " не бывает значения";
  } else if (option->takesValue && equals != std::string_view::npos) {
    found.value = typed.substr(equals + 1);
  } else if (option->takesValue && at + 1 < argc) {
    // The next argument is the value whatever it looks like: in "--file --help" the second word is
    // no option. Moving `at` here makes the return skip both.
    found.value = argv[++at];
  } else if (option->takesValue) {
    line.refusal = "у " + LongName(*option) + " нет значения";
  }
  // Checked only without an earlier refusal; otherwise a missing value, which is still empty here,
  // would be reported as an empty one.
  if (line.refusal.empty() && option->takesValue) line.refusal = ValueRefusal(*option, found.value);
  // Recorded even when its value was refused, so callers must look at `refusal` before using the
  // options.
  line.options.push_back(found);
  return at + 1;
}

// "-h", several letters at once "-hx", a value joined "-fx" or apart "-f x".
int TakeLetters(int at, int argc, char** argv, std::span<const Option> options, ParsedLine& line) {
  std::string_view typed = argv[at];
  for (std::size_t i = 1; i < typed.size() && line.refusal.empty(); ++i) {
    const Option* option = FindLetter(typed[i], options);
    if (option == nullptr) {
      line.refusal = "неизвестный параметр " + Quoted(std::string("-") + typed[i]);
      break;
    }
    FoundOption found{static_cast<std::size_t>(option - options.data()), {}};
    if (option->takesValue) {
      if (i + 1 < typed.size()) {
        // The rest of the argument is taken as it stands, so "-f=x" gives "=x", unlike the long
        // form, where '=' is dropped.
        found.value = typed.substr(i + 1);
      } else if (at + 1 < argc) {
        found.value = argv[++at];
      } else {
        line.refusal = "у " + LongName(*option) + " нет значения";
      }
      if (line.refusal.empty()) line.refusal = ValueRefusal(*option, found.value);
      // Ends the loop: the remaining characters belonged to the value and must not be read as
      // letters.
      i = typed.size();
    }
    line.options.push_back(found);
  }
  return at + 1;
}

// The order matters: HandleArguments recognises help by index 0 and version by index 1.
const Option kHelpAndVersion[] = {{"help", 'h', false}, {"version", '\0', false}};

std::string HelpText(const ProgramTexts& program) {
  std::string name(program.name);
  return "Использование: " + name + " [-h | --help | --version]\n" + std::string(program.summary) +
         "\n"
         "  -h, --help   показать эту справку и выйти\n"
         "  --version    показать версию и выйти\n"
         "\n"
         "Коды завершения: 0 успех; 1 справку или версию не удалось вывести;\n"
         "2 неверный вызов; " +
         std::to_string(runtime::kBreakStatus) +
         " прервано клавишами Ctrl-C; N после сообщения\n"
         "«Runtime error N at ...»: номер ошибки системы (13 нет доступа, 28 диск\n"
         "заполнен, ...), 100 запись или строка прочитана не целиком, 101 записана\n"
         "не целиком, 103 файл не открыт.\n";
}

}  // namespace

ParsedLine ParseLine(int argc, char** argv, std::span<const Option> options) {
  ParsedLine line;
  int at = 1;
  while (at < argc && line.refusal.empty()) {
    std::string_view typed = argv[at];
    if (typed == "--") {
      // After "--" everything is an operand, even words with a leading dash. The loop leaves `at`
      // equal to `argc`, which ends the outer one too.
      for (++at; at < argc; ++at) line.operands.emplace_back(argv[at]);
    } else if (typed.starts_with("--")) {
      at = TakeLong(at, argc, argv, options, line);
    } else if (typed.starts_with("-") && typed.size() > 1) {
      at = TakeLetters(at, argc, argv, options, line);
    } else {
      // A lone "-" and an empty argument also land here.
      line.operands.emplace_back(typed);
      ++at;
    }
  }
  return line;
}

std::string Shown(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Without the cast, where char is signed, the bytes of Cyrillic letters in UTF-8 would be
    // negative, fall below 0x20 and turn into '?'.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

std::string SeeHelpText(std::string_view name) {
  return "подробнее: " + std::string(name) + " --help";
}

std::string VersionText(std::string_view name) {
  return std::string(name) + " " + std::string(project::kVersion) + "\n" + std::string(kCopyright);
}

int PrintText(std::string_view text, std::string_view name) {
  if (IsWrittenWhole(STDOUT_FILENO, text)) return 0;
  SayError(name, "ошибка записи в стандартный вывод");
  return kWriteFailed;
}

std::string DiagnosticLine(std::string_view name, const Place& place, std::string_view message) {
  std::string line(name);
  // Three shapes, for a program "p" and a file "a": "p:a:12.3: message" with line and column, "p:
  // a: message" with only a file, "p: message" with neither. A line or column of 0 counts as not
  // given.
  if (place.line > 0) {
    line.append(":").append(place.file).append(":").append(std::to_string(place.line));
    if (place.column > 0) line.append(".").append(std::to_string(place.column));
    line.append(":");
  } else if (!place.file.empty()) {
    line.append(": ").append(place.file).append(":");
  } else {
    line.append(":");
  }
  // Masks the name, the file and the message together. The line feed is added only afterwards, as
  // it would become '?' as well.
  line = Shown(line.append(" ").append(message));
  return line.append("\n");
}

void SayError(std::string_view name, const Place& place, std::string_view message) {
  // A failure here has nowhere left to be told.
  IsWrittenWhole(STDERR_FILENO, DiagnosticLine(name, place, message));
}

void SayError(std::string_view name, std::string_view line) { SayError(name, Place{}, line); }

int RefuseUsage(std::string_view name, std::string_view refusal) {
  SayError(name, refusal);
  SayError(name, SeeHelpText(name));
  return kUsageStatus;
}

void HandleArguments(int argc, char** argv, const ProgramTexts& program) {
  if (argc <= 1) return;
  ParsedLine line = ParseLine(argc, argv, kHelpAndVersion);
  // A refusal comes before help: "--help --bad" prints no help and exits with the usage status.
  if (!line.refusal.empty()) std::exit(RefuseUsage(program.name, line.refusal));
  bool isHelpWanted = false;
  bool isVersionWanted = false;
  for (const FoundOption& found : line.options) {
    isHelpWanted = isHelpWanted || found.index == 0;
    isVersionWanted = isVersionWanted || found.index == 1;
  }
  // Help wins when both are asked for, and operands are not looked at yet, so "--help extra" still
  // prints help.
  if (isHelpWanted) std::exit(PrintText(HelpText(program), program.name));
  if (isVersionWanted) std::exit(PrintText(VersionText(program.name), program.name));
  // Only "--" was given: the program runs as without arguments.
  if (line.operands.empty()) return;
  std::exit(RefuseUsage(program.name, "лишний аргумент " + Quoted(line.operands[0])));
}

}  // namespace command_line
