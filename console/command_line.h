// The command line of the programs, settled before the console starts:
// without arguments the program runs; -h, --help and --version print and
// end; anything else is refused. None of it touches the terminal or a file.
#pragma once

#include <string>
#include <string_view>

namespace command_line {

// Usage errors end with this status, a text standard output cannot take
// with kWriteFailed.
constexpr int kUsageStatus = 2;
constexpr int kWriteFailed = 1;

struct ProgramTexts {
  std::string_view name;     // as typed, e.g. "readercard"
  std::string_view summary;  // UTF-8 lines after the usage line, each ended by '\n'
};

// The text with each control byte shown as '?': an argument or a path
// echoed in a message would otherwise reach the terminal as a command.
std::string Shown(std::string_view text);

bool IsHelpOption(std::string_view argument);
bool IsVersionOption(std::string_view argument);

// "NAME VERSION\n", what --version prints.
std::string VersionText(std::string_view name);

// The line after a usage error: "Подробнее: NAME --help", unended.
std::string SeeHelpText(std::string_view name);

// Writes the text to standard output; when it cannot be written whole,
// says so on standard error after the program's name. Answers 0 or
// kWriteFailed, the status to end with.
int PrintText(std::string_view text, std::string_view name);

// One line on standard error, "NAME: " before it, control bytes shown.
void SayError(std::string_view name, std::string_view line);

// Returns only when there are no arguments. Otherwise ends the process:
// 0 after the help or the version, 2 after a refused argument, 1 when
// standard output cannot take the text.
void HandleArguments(int argc, char** argv, const ProgramTexts& program);

}  // namespace command_line
