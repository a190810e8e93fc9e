// How the tool ends and what it tells: exit statuses, messages on standard
// error, and the failed file step that ends a command.
#pragma once

#include <string>
#include <string_view>

#include "console/command_line.h"

namespace failure {

constexpr int kSuccess = 0;
constexpr int kProblemsFound = 1;  // check found problems, import refused its input
constexpr int kWrongUsage = command_line::kUsageStatus;
constexpr int kFileFailed = 3;

// The tool's own code besides errno and the run-time's: a directory, a
// FIFO or a device named as the card file.
constexpr int kNotRegularFile = 200;
// A card file to be cut that is a link, or in a directory others may
// write, a file with another name too: repair cuts only the file itself.
constexpr int kNotTheFileItself = 201;

// A file that could not be opened, read or written; thrown by the step
// that met it and turned into a message and kFileFailed by main.
struct FileFailure {
  std::string path;
  int code;                    // errno, one of the run-time's own codes, or one of the tool's
  std::string afterword = {};  // what the failure left, told on the line after it
};

// The failure's line, "readercard-tool: FILE: cause", and its afterword's.
void SayFailure(const FileFailure& failed);

// The system's message, or the run-time's words for its own codes.
std::string MessageOf(int code);

// Every line the tool writes to standard error goes through these two, in
// the form of command_line::DiagnosticLine: "readercard-tool: LINE", where
// a line about a file starts with the file's name ("FILE: message"), and
// "readercard-tool:FILE:LINE: MESSAGE" about a line of an input. Control
// bytes are shown as '?'.
void Say(std::string_view line);
void SayAt(std::string_view file, long line, long column, std::string_view message);

}  // namespace failure
