// The command line of the three programs, in one manner: long options
// "--name" or "--name=value", any unambiguous beginning of a long name,
// short options "-h", options anywhere before "--", everything after it
// an operand. Usage errors and the help are settled before the console
// starts; none of it touches the terminal or a file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// Usage errors end with this status, a text standard output cannot take
// with kWriteFailed.
constexpr int kUsageStatus = 2;
constexpr int kWriteFailed = 1;

struct ProgramTexts {
  std::string_view name;     // as typed, e.g. "readercard"
  std::string_view summary;  // UTF-8 lines after the usage line, each ended by '\n'
};

// One option a program knows: its long name without "--", its letter
// ('\0' for none), and whether a value follows it.
struct Option {
  std::string_view name;
  char letter;
  bool takesValue;
};

// An option met on the command line: its place in the program's table
// and its value ("" for a flag).
struct FoundOption {
  std::size_t index;
  std::string value;
};

struct ParsedLine {
  std::vector<FoundOption> options;  // in the order typed
  std::vector<std::string> operands;
  std::string refusal;  // the first usage error, "" when none
};

// The arguments after argv[0] against the program's options. A refusal
// ends the parse; what it quotes of the typed text stands in «».
ParsedLine ParseLine(int argc, char** argv, std::span<const Option> options);

// The text with each control byte shown as '?': an argument or a path
// echoed in a message would otherwise reach the terminal as a command.
std::string Shown(std::string_view text);

// What --version prints: "NAME VERSION", the copyright and the licence.
std::string VersionText(std::string_view name);

// The line after a usage error, unended: "подробнее: NAME --help".
std::string SeeHelpText(std::string_view name);

// Writes the text to standard output; when it cannot be written whole,
// says so on standard error after the program's name. Answers 0 or
// kWriteFailed, the status to end with.
int PrintText(std::string_view text, std::string_view name);

// Where a diagnostic points: a file, and in it a line and a column
// (0 for none).
struct Place {
  std::string_view file;
  long line = 0;
  long column = 0;
};

// Every line the programs write to standard error, in the GNU form:
// "NAME: MESSAGE" about no file, "NAME: FILE: MESSAGE" about a file as a
// whole, "NAME:FILE:LINE: MESSAGE" or "NAME:FILE:LINE.COLUMN: MESSAGE"
// about a place in it. Ended by '\n', control bytes shown.
std::string DiagnosticLine(std::string_view name, const Place& place, std::string_view message);

// One line on standard error, "NAME: " before it, control bytes shown.
void SayError(std::string_view name, std::string_view line);
void SayError(std::string_view name, const Place& place, std::string_view message);

// A refused command line: the refusal and the pointer to the help on
// standard error. Answers kUsageStatus.
int RefuseUsage(std::string_view name, std::string_view refusal);

// For readercard and matrixtrim, which take -h, --help and --version
// alone: returns only when there are no arguments, or "--" alone.
// Otherwise ends the process: 0 after the help (which wins over the
// version) or the version, 2 after a refused option or argument, 1 when
// standard output cannot take the text.
void HandleArguments(int argc, char** argv, const ProgramTexts& program);

}  // namespace command_line
