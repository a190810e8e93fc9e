/*
 * Runs a program as a child process in a session of its own and records how it ended. The parent
 * prepares the arguments and environment, then forks; the child goes through a fixed series of
 * system calls up to execve, and a close-on-exec pipe carries any failed step back, which the
 * constructor throws as an exception. From then on the reaped_ flag guards the process id:
 * whichever call collects the child first stores its status and peak memory, and later calls
 * neither wait for nor signal that id again.
 */
#include "e2e/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#ifndef E2E_FAKETIME_LIB
#define E2E_FAKETIME_LIB ""
#endif

namespace e2e {
namespace {

// Follows the shell's convention: exit code 3 stays 3, death by SIGKILL (9) becomes 137.
int StatusFromWait(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// A name with a slash is returned unchecked, so a wrong one shows up only when execve fails. An
// empty PATH entry, as in "/bin::/usr/bin", means the current directory.
std::string ResolveProgram(const std::string& program, const std::string& path) {
  if (program.empty()) throw std::runtime_error("e2e: no program given");
  if (program.find('/') != std::string::npos) return program;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("e2e: " + program + " not found in PATH");
}

// Everything the child needs, built before fork so the child only makes
// async-signal-safe calls.
struct ExecPlan {
  std::string path;
  std::vector<std::string> argStore, envStore;
  // Null-terminated pointer arrays into the strings of argStore and envStore, so those must not
  // change once these are filled.
  std::vector<char*> argv, envp;
  std::string workdir;
  // -1 keeps the parent's id; 0 is a real request for root.
  int uid = -1, gid = -1;

  explicit ExecPlan(const SessionOptions& o) : workdir(o.workdir), uid(o.uid), gid(o.gid) {
    const char* parentPath = std::getenv("PATH");
    std::string searchPath =
        parentPath && *parentPath ? parentPath : "/usr/local/bin:/usr/bin:/bin";
    path = ResolveProgram(o.program, searchPath);

    // Later entries replace earlier ones of the same name.
    std::vector<std::string> order;
    std::map<std::string, std::string> env;
    auto put = [&](const std::string& entry) {
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      if (!env.count(name)) order.push_back(name);
      env[name] = entry;
    };
    put("TERM=xterm-256color");
    put("LANG=C.UTF-8");
    put("PATH=" + searchPath);
    if (!o.fakeDate.empty()) {
      std::string lib = E2E_FAKETIME_LIB;
      if (lib.empty() || access(lib.c_str(), R_OK) != 0)
        throw std::runtime_error("e2e: libfaketime not found (" + lib + ")");
      put("LD_PRELOAD=" + lib);
      // The @ lets the clock run on from that date; a FAKETIME in extraEnv without it replaces
      // this entry and freezes the clock.
      put("FAKETIME=@" + o.fakeDate);
      // Timeouts and frame pacing in the program keep running on real time.
      put("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
    // Put last so that a test can override any default above. A PATH given here reaches the child
    // but does not affect which program was found.
    for (const auto& e : o.extraEnv) put(e);
    for (const auto& name : order) envStore.push_back(env[name]);

    argStore.push_back(path);
    for (const auto& a : o.args) argStore.push_back(a);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Sends the step and errno as, say, "chdir:2". It uses only write and _exit, because after fork a
// lock of the allocator or stdio may be held for good.
[[noreturn]] void ReportAndExit(int errFd, const char* step) {
  int err = errno;
  char buf[128];
  size_t n = 0;
  for (const char* p = step; *p && n < 100; ++p) buf[n++] = *p;
  buf[n++] = ':';
  // errno as decimal, then the parent turns it into text.
  char digits[16];
  size_t d = 0;
  // Digits come out last first, 13 as '3' then '1', and are reversed below; do-while gives 0 its
  // one digit.
  do {
    digits[d++] = static_cast<char>('0' + err % 10);
    err /= 10;
  } while (err > 0 && d < sizeof digits);
  while (d > 0) buf[n++] = digits[--d];
  ssize_t ignored = write(errFd, buf, n);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void RunChild(const ExecPlan& plan, const ChildProcess::Stdio& stdio, int errFd) {
  // Undo anything the test process set up that exec would carry over.
  sigset_t none;
  // Blocked signals and ignored ones survive exec, so both are reset.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);

  // A session of its own: no terminal but the one given, a group to kill whole.
  if (setsid() < 0) ReportAndExit(errFd, "setsid");
  // Only a session leader without a terminal can take one, hence after setsid.
  if (stdio.terminal && ioctl(stdio.in, TIOCSCTTY, 0) != 0) ReportAndExit(errFd, "TIOCSCTTY");
  if (dup2(stdio.in, 0) < 0 || dup2(stdio.out, 1) < 0 || dup2(stdio.err, 2) < 0)
    ReportAndExit(errFd, "dup2");
  // Marked rather than closed, since errFd must still report the steps below.
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  if (!plan.workdir.empty() && chdir(plan.workdir.c_str()) != 0) ReportAndExit(errFd, "chdir");
  // Groups go first and the user last: after setuid to an ordinary user the others would be
  // refused.
  if (plan.gid >= 0 || plan.uid >= 0) {
    if (setgroups(0, nullptr) != 0) ReportAndExit(errFd, "setgroups");
  }
  if (plan.gid >= 0 && setgid(static_cast<gid_t>(plan.gid)) != 0) ReportAndExit(errFd, "setgid");
  if (plan.uid >= 0 && setuid(static_cast<uid_t>(plan.uid)) != 0) ReportAndExit(errFd, "setuid");
  execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  ReportAndExit(errFd, "exec");
}

// Blocks until the child either exec'd (the pipe closes empty) or reported
// why it could not; returns that report, empty on success.
std::string AwaitExec(int errRead) {
  // End of file comes only when every write end is closed, so the parent must close its own before
  // calling this.
  std::string msg;
  char buf[256];
  for (;;) {
    ssize_t n = read(errRead, buf, sizeof buf);
    if (n > 0) {
      msg.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(errRead);
  return msg;
}

int OpenPidFd(pid_t pid) {
  // Called directly: this glibc's wrapper header lacks C linkage for C++.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

ChildProcess::ChildProcess(const SessionOptions& options, const Stdio& stdio) {
  ExecPlan plan(options);
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("e2e: pipe failed");
  pid_ = fork();
  if (pid_ < 0) {
    int err = errno;
    close(errPipe[0]);
    close(errPipe[1]);
    throw std::runtime_error(std::string("e2e: fork: ") + std::strerror(err));
  }
  if (pid_ == 0) RunChild(plan, stdio, errPipe[1]);
  close(errPipe[1]);
  pidfd_ = OpenPidFd(pid_);
  std::string failure = AwaitExec(errPipe[0]);
  if (failure.empty()) return;
  // A throwing constructor gets no destructor call, so the child and the pidfd are released here.
  Reap();
  if (pidfd_ >= 0) close(pidfd_);
  auto colon = failure.find(':');
  int err = std::atoi(failure.c_str() + colon + 1);
  throw std::runtime_error("e2e: cannot start " + plan.path + ": " + failure.substr(0, colon) +
                           ": " + std::strerror(err));
}

ChildProcess::~ChildProcess() {
  if (!reaped_) Kill();
  if (pidfd_ >= 0) close(pidfd_);
}

bool ChildProcess::HasEnded() {
  if (reaped_) return true;
  int ws = 0;
  rusage usage{};
  if (wait4(pid_, &ws, WNOHANG, &usage) == pid_) {
    reaped_ = true;
    status_ = StatusFromWait(ws);
    peakKilobytes_ = usage.ru_maxrss;
  }
  return reaped_;
}

// Once collected, the id may belong to another process, so nothing is sent.
void ChildProcess::Signal(int sig) const {
  if (!reaped_) kill(pid_, sig);
}

void ChildProcess::Kill() {
  if (reaped_) return;
  kill(-pid_, SIGKILL);  // the child leads its own group
  kill(pid_, SIGKILL);
  Reap();
  // Replaces the 137 that Reap stored, so a child ended by Kill differs from one that another
  // SIGKILL ended.
  status_ = -1;
}

void ChildProcess::Reap() {
  if (reaped_) return;
  int ws = 0;
  rusage usage{};
  // Blocks until the child ends, starting over when a signal interrupts the wait.
  while (wait4(pid_, &ws, 0, &usage) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = StatusFromWait(ws);
  peakKilobytes_ = usage.ru_maxrss;
}

}  // namespace e2e
