// Processes that a test starts, as the kernel lists them: their children,
// and whether they sleep waiting for input; a step run in a child of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace support {

// The first child of a process; 0 when it has none (or it is gone).
pid_t ChildOf(pid_t parent);

// The times the process has gone to sleep so far; a wait for input is one.
long VoluntarySwitches(pid_t pid);

enum class WaitLimit { kAny, kNone };

// Waits up to 5 s (scaled) until the process is blocked waiting for input, having
// slept more than `switchesBefore` times; with WaitLimit::kNone only a wait
// without a time limit counts (no pause of the program's is running out).
bool WaitUntilWaitingForInput(pid_t pid, long switchesBefore = -1,
                              WaitLimit limit = WaitLimit::kAny);

// What a step run in a child process left: its exit status (128 + the
// signal when one ended it) and what it wrote to standard output.
struct ChildResult {
  int status;
  std::string output;
};

// Runs `body` in a forked child with standard output caught, so that a
// step that stops the process can be watched.
ChildResult RunInChild(const std::function<void()>& body);

}  // namespace support
