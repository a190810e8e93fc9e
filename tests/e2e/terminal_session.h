// Drives a program in a pseudo-terminal and reads back what a person would
// see, through a libvterm screen model.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct SessionOptions {
  std::string program;             // absolute path, or a name looked up in PATH
  std::vector<std::string> args;   // arguments after argv[0]
  std::string workdir;             // "" keeps the current directory
  std::vector<std::string> extraEnv;  // "NAME=value", added to the clean environment
  int columns = 80;
  int rows = 25;
  std::string fakeDate;  // "" = real clock, else "YYYY-MM-DD hh:mm:ss" via libfaketime
  int uid = -1, gid = -1;  // when >= 0 the child drops to these ids before exec
};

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

  bool WaitForText(std::string_view utf8, int timeoutMs = 5000);
  bool WaitForRow(int row, std::string_view utf8Exact, int timeoutMs = 5000);
  // True when output went quiet (or ended) before the timeout.
  bool WaitQuiet(int quietMs = 150, int timeoutMs = 5000);

  std::string Row(int row) const;     // 1-based, trailing blanks trimmed
  std::string RowRaw(int row) const;  // every column
  std::string Screen() const;         // trimmed rows joined with '\n'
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

  int Columns() const;
  int Rows() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct PipeResult {
  std::string output;  // stdout
  int status;          // as TerminalSession::WaitExit
  std::string errors;  // stderr
};

// Runs the program with pipes on stdin/stdout/stderr and no terminal.
PipeResult RunWithPipes(const SessionOptions& options, std::string_view input,
                        int timeoutMs = 5000);

std::string MakeTempDir();
std::string ReadFileBytes(const std::string& path);  // throws when unreadable
void WriteFileBytes(const std::string& path, std::string_view bytes);
std::string ProgramPath(std::string_view name);  // build/bin/<name>

}  // namespace e2e
