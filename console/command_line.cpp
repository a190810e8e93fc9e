#include "console/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/io.h"
#include "project/version.h"

namespace command_line {
namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kShortHelpOption = "-h";
constexpr std::string_view kVersionOption = "--version";

// All of the text or a failure: a short write is tried on, an error is not.
bool IsWrittenWhole(int descriptor, std::string_view text) {
  return io::WriteAll(descriptor, text) == 0;
}

[[noreturn]] void RefuseAndExit(const std::string& complaint, const ProgramTexts& program) {
  SayError(program.name, complaint);
  IsWrittenWhole(STDERR_FILENO, SeeHelpText(program.name) + "\n");
  std::exit(kUsageStatus);
}

std::string HelpText(const ProgramTexts& program) {
  std::string name(program.name);
  return "Использование: " + name + " [-h | --help | --version]\n" + std::string(program.summary) +
         "\n"
         "  -h, --help   показать эту справку и выйти\n"
         "  --version    показать версию и выйти\n"
         "\n"
         "Коды завершения: 0 успех; 1 справку или версию не удалось вывести;\n"
         "2 неверный вызов.\n";
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

bool IsHelpOption(std::string_view argument) {
  return argument == kHelpOption || argument == kShortHelpOption;
}

bool IsVersionOption(std::string_view argument) { return argument == kVersionOption; }

std::string SeeHelpText(std::string_view name) {
  return "Подробнее: " + std::string(name) + " --help";
}

std::string VersionText(std::string_view name) {
  return std::string(name) + " " + std::string(project::kVersion) + "\n";
}

int PrintText(std::string_view text, std::string_view name) {
  if (IsWrittenWhole(STDOUT_FILENO, text)) return 0;
  SayError(name, "ошибка записи в стандартный вывод");
  return kWriteFailed;
}

void SayError(std::string_view name, std::string_view line) {
  std::string text = std::string(name) + ": " + Shown(line) + "\n";
  IsWrittenWhole(STDERR_FILENO, text);  // a failure here has nowhere left to be told
}

void HandleArguments(int argc, char** argv, const ProgramTexts& program) {
  if (argc <= 1) return;
  std::string_view first = argv[1];
  bool isKnown = IsHelpOption(first) || IsVersionOption(first);
  if (!isKnown) RefuseAndExit("неизвестный аргумент «" + std::string(first) + "»", program);
  if (argc > 2) RefuseAndExit("лишний аргумент «" + std::string(argv[2]) + "»", program);
  std::string text = IsHelpOption(first) ? HelpText(program) : VersionText(program.name);
  std::exit(PrintText(text, program.name));
}

}  // namespace command_line
