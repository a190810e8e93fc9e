// The command line of both programs, settled before the console starts:
// without arguments the program runs; --help and --version print and end;
// anything else is refused. None of it touches the terminal or a file.
#pragma once

#include <string>
#include <string_view>

namespace command_line {

struct ProgramTexts {
  std::string_view name;     // as typed, e.g. "readercard"
  std::string_view summary;  // UTF-8 lines after the usage line, each ended by '\n'
};

// The text with each control byte shown as '?': an argument or a path
// echoed in a message would otherwise reach the terminal as a command.
std::string Shown(std::string_view text);

// Returns only when there are no arguments. Otherwise ends the process:
// 0 after the help or the version, 2 after a refused argument, 1 when
// standard output cannot take the text.
void HandleArguments(int argc, char** argv, const ProgramTexts& program);

}  // namespace command_line
