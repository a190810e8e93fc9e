/*
 * Reads process state from /proc and runs a step in a forked child. A caller can take
 * VoluntarySwitches before sending input and pass it to WaitUntilWaitingForInput, which polls
 * until the process has slept again and is blocked in poll or ppoll, so the earlier sleep isn't
 * mistaken for a new one.
 */
#include "support/processes.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/waits.h"

namespace support {

namespace {

std::string ProcFile(pid_t pid, const std::string& name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// The wait for input the process is blocked in, as /proc/PID/syscall
// gives it (the number in decimal, the arguments in hexadecimal).
bool IsWaitingForInput(pid_t pid, WaitLimit limit) {
  std::ifstream state(ProcFile(pid, "syscall"));
  long number = -1;
  unsigned long descriptors = 0, count = 0, timeout = 0;
  // A process not blocked in a system call yields too few numbers here, so the read fails and it
  // counts as not waiting.
  if (!(state >> number >> std::hex >> descriptors >> count >> timeout)) return false;
  if (number == SYS_ppoll) return limit == WaitLimit::kAny || timeout == 0;  // no timespec
#ifdef SYS_poll
  // The timeout is read as an unsigned long, so the cast to int brings back its sign: 0xffffffff
  // becomes -1, no limit.
  if (number == SYS_poll) return limit == WaitLimit::kAny || static_cast<int>(timeout) < 0;
#endif
  return false;
}

}  // namespace

pid_t ChildOf(pid_t parent) {
  std::ifstream children(ProcFile(parent, "task/" + std::to_string(parent) + "/children"));
  long child = 0;
  children >> child;
  return static_cast<pid_t>(child);
}

long VoluntarySwitches(pid_t pid) {
  std::ifstream status(ProcFile(pid, "status"));
  for (std::string field; status >> field;) {
    long value = -1;
    if (field == "voluntary_ctxt_switches:" && status >> value) return value;
  }
  return -1;
}

bool WaitUntilWaitingForInput(pid_t pid, long switchesBefore, WaitLimit limit) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsWaitingForInput(pid, limit) && VoluntarySwitches(pid) > switchesBefore) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

ChildResult RunInChild(const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return {-1, "pipe failed"};
  // Text still buffered would be copied by fork and written a second time by the child.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string output;
  char buffer[4096];
  // Drained before waitpid, since a child that fills the pipe would block and never exit.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137.
  int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  return {status, output};
}

}  // namespace support
