// A program started for a test, on descriptors the test chose: the process
// leads a session of its own, so that stopping it stops everything it began.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

struct SessionOptions {
  std::string program;                // absolute path, or a name looked up in PATH
  std::vector<std::string> args;      // arguments after argv[0]
  std::string workdir;                // "" keeps the current directory
  std::vector<std::string> extraEnv;  // "NAME=value", added to the clean environment
  int columns = 80;
  int rows = 25;
  std::string fakeDate;    // "" = real clock, else "YYYY-MM-DD hh:mm:ss" via libfaketime
  int uid = -1, gid = -1;  // when >= 0 the child drops to these ids before exec
  // The terminal reads the program's output at most this fast, as a slow
  // link carries it (0: as fast as it comes); what waits fills the
  // pseudo-terminal's buffer, and the program's writes wait for room.
  int linkBytesPerSecond = 0;
};

class ChildProcess {
 public:
  // What becomes the child's standard input, output and error; with
  // `terminal` set, `in` is a terminal that becomes its controlling one.
  struct Stdio {
    int in, out, err;
    bool terminal;
  };

  // Returns once the program runs; throws std::runtime_error when it
  // cannot be started (not found, no access, bad working directory).
  ChildProcess(const SessionOptions& options, const Stdio& stdio);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Readable once the child has ended; -1 where the kernel has no pidfd.
  int ExitFd() const { return pidfd_; }

  // True once the child has ended and is reaped; never blocks.
  bool HasEnded();
  // Exit status, 128+signal when killed by a signal; -1 while running or
  // after Kill().
  int Status() const { return status_; }
  // The most memory the child held resident, in kB, once it is reaped.
  long PeakKilobytes() const { return peakKilobytes_; }
  void Signal(int sig) const;
  // Kills the child and everything in its session's group, then reaps it.
  void Kill();
  // Blocks until the child ends.
  void Reap();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  long peakKilobytes_ = 0;
};

}  // namespace e2e
