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

// A file that could not be opened, read or written; thrown by the step
// that met it and turned into a message and kFileFailed by main.
struct FileFailure {
  std::string path;
  int code;  // errno, one of the run-time's own codes, or kNotRegularFile
};

// The system's message, or the run-time's words for its own codes.
std::string MessageOf(int code);

// One line on standard error, control bytes shown as '?'.
void Say(std::string_view line);

}  // namespace failure
