// Drives a program in a pseudo-terminal and reads back what a person would
// see, through a libvterm screen model.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/child_process.h"
#include "support/files.h"

namespace e2e {

class TerminalSession {
 public:
  struct Cell {
    std::string glyph;  // UTF-8; " " for an empty cell, "" for the right half of a wide glyph
    int fg;             // 16-colour text palette index, -1 for the default colour
    int bg;
  };

  // Throws std::runtime_error when the program cannot be started.
  explicit TerminalSession(const SessionOptions& options);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void Type(std::string_view bytes);

  // Each wait takes the program's output until its condition holds or the
  // timeout passes; a failure carries the screen as it was then. Every
  // timeout here is scaled by support::TimeScale(); a quiet period is not,
  // since it ends a wait rather than limits it.
  ::testing::AssertionResult WaitForText(std::string_view utf8, int timeoutMs = 5000);
  ::testing::AssertionResult WaitForRow(int row, std::string_view utf8Exact, int timeoutMs = 5000);
  // Output went quiet (or ended) before the timeout.
  ::testing::AssertionResult WaitQuiet(int quietMs = 150, int timeoutMs = 5000);
  // `done` holds; `what` names it in the failure.
  ::testing::AssertionResult WaitUntil(const std::function<bool()>& done, std::string_view what,
                                       int timeoutMs = 5000);

  std::string Row(int row) const;          // 1-based, trailing blanks trimmed
  std::string RowRaw(int row) const;       // every column
  std::string Screen() const;              // trimmed rows joined with '\n'
  Cell CellAt(int column, int row) const;  // 1-based
  std::pair<int, int> Cursor() const;      // (column, row), 1-based
  bool CursorVisible() const;

  // Exit status, 128+signal when killed by a signal, -1 on timeout (the
  // child is then killed).
  int WaitExit(int timeoutMs = 5000);
  bool Running() const;
  pid_t Pid() const;

  termios Modes() const;  // the line settings of the terminal side
  void Resize(int cols, int rows);
  void Signal(int sig);

  const std::string& Output() const;  // every byte the program wrote so far
  // The rows gone into the terminal's history, oldest first, trailing
  // blanks trimmed: those scrolled off the top, and, as tmux does on a
  // clearing of the screen, the rows down to the last one in use.
  const std::vector<std::string>& History() const;

  int Columns() const;
  int Rows() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A terminal back in its normal line mode: lines edited and echoed.
inline bool IsCooked(const termios& modes) {
  return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
}

struct PipeResult {
  std::string output;  // stdout
  int status;          // as TerminalSession::WaitExit
  std::string errors;  // stderr
};

// Runs the program with pipes on stdin/stdout/stderr and no terminal; on
// timeout it is killed and the status is -1.
PipeResult RunWithPipes(const SessionOptions& options, std::string_view input,
                        int timeoutMs = 5000);

using support::ReadFileBytes;
using support::WriteFileBytes;
std::string ProgramPath(std::string_view name);  // build/bin/<name>

// For a test of what a user without access meets: as root, points `options`
// at a copy of its program that runs as nobody in `directory` (opened to
// others for it); false when nobody could not reach `directory`. A user
// other than root is left as it is.
bool RunAsNobodyWhenRoot(SessionOptions& options, const std::string& directory);

}  // namespace e2e
