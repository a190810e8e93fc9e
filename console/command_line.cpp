#include "console/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "project/version.h"

namespace command_line {
namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";

[[noreturn]] void PrintAndExit(const std::string& text, const ProgramTexts& program) {
  bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (written) std::exit(0);
  std::fprintf(stderr, "%.*s: ошибка записи в стандартный вывод\n",
               static_cast<int>(program.name.size()), program.name.data());
  std::exit(1);
}

[[noreturn]] void RefuseAndExit(const std::string& complaint, const ProgramTexts& program) {
  std::string name(program.name);
  std::string text = name + ": " + complaint + "\n" + "Справка: " + name + " " +
                     std::string(kHelpOption) + "\n";
  std::fputs(text.c_str(), stderr);
  std::exit(2);
}

std::string HelpText(const ProgramTexts& program) {
  std::string name(program.name);
  return "Использование: " + name + " [" + std::string(kHelpOption) + " | " +
         std::string(kVersionOption) + "]\n" + std::string(program.summary) +
         "\n"
         "  " + std::string(kHelpOption) + "     показать эту справку и выйти\n"
         "  " + std::string(kVersionOption) + "  показать версию и выйти\n";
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

void HandleArguments(int argc, char** argv, const ProgramTexts& program) {
  if (argc <= 1) return;
  std::string_view first = argv[1];
  bool isKnown = first == kHelpOption || first == kVersionOption;
  if (!isKnown) RefuseAndExit("неизвестный аргумент «" + Shown(first) + "»", program);
  if (argc > 2) RefuseAndExit("лишний аргумент «" + Shown(argv[2]) + "»", program);
  if (first == kHelpOption) PrintAndExit(HelpText(program), program);
  PrintAndExit(std::string(program.name) + " " + std::string(project::kVersion) + "\n", program);
}

}  // namespace command_line
