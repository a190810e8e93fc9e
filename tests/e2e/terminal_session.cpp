#include "e2e/terminal_session.h"

#include <vterm.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#ifndef E2E_BIN_DIR
#error "E2E_BIN_DIR must name the directory holding the built programs"
#endif
#ifndef E2E_FAKETIME_LIB
#define E2E_FAKETIME_LIB ""
#endif

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int StatusFromWait(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Milliseconds left until the deadline, rounded up so poll() does not spin.
int MsUntil(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// libvterm keeps ANSI order (1 = red); tests speak the text-mode palette
// (1 = blue), so swap the red and blue bits.
int ToPalette(const VTermColor& c, bool isDefault) {
  if (isDefault) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -2;
  static constexpr std::array<int, 8> kAnsiToPalette{0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiToPalette[c.indexed.idx & 7u] + (c.indexed.idx & 8);
}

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
  std::vector<char*> argv, envp;
  std::string workdir;
  int uid = -1, gid = -1;

  explicit ExecPlan(const SessionOptions& o) : workdir(o.workdir), uid(o.uid), gid(o.gid) {
    const char* parentPath = std::getenv("PATH");
    std::string searchPath = parentPath && *parentPath ? parentPath : "/usr/local/bin:/usr/bin:/bin";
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
      put("FAKETIME=@" + o.fakeDate);
      // Timeouts and frame pacing in the program keep running on real time.
      put("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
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

[[noreturn]] void ReportAndExit(int errFd, const char* step) {
  int err = errno;
  char buf[128];
  size_t n = 0;
  for (const char* p = step; *p && n < 100; ++p) buf[n++] = *p;
  buf[n++] = ':';
  // errno as decimal, then the parent turns it into text.
  char digits[16];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + err % 10);
    err /= 10;
  } while (err > 0 && d < sizeof digits);
  while (d > 0) buf[n++] = digits[--d];
  ssize_t ignored = write(errFd, buf, n);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void RunChild(const ExecPlan& plan, int errFd) {
  // Undo anything the test process set up that exec would carry over.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  if (!plan.workdir.empty() && chdir(plan.workdir.c_str()) != 0) ReportAndExit(errFd, "chdir");
  if (plan.gid >= 0 || plan.uid >= 0) {
    if (setgroups(0, nullptr) != 0) ReportAndExit(errFd, "setgroups");
  }
  if (plan.gid >= 0 && setgid(static_cast<gid_t>(plan.gid)) != 0) ReportAndExit(errFd, "setgid");
  if (plan.uid >= 0 && setuid(static_cast<uid_t>(plan.uid)) != 0) ReportAndExit(errFd, "setuid");
  execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  ReportAndExit(errFd, "exec");
}

// Blocks until the child either exec'd (pipe closes empty) or reported why
// it could not; throws in the latter case after reaping it.
void AwaitExec(int errRead, pid_t pid, const std::string& path) {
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
  if (msg.empty()) return;
  int ws = 0;
  waitpid(pid, &ws, 0);
  auto colon = msg.find(':');
  int err = std::atoi(msg.c_str() + colon + 1);
  throw std::runtime_error("e2e: cannot start " + path + ": " + msg.substr(0, colon) + ": " +
                           std::strerror(err));
}

int OpenPidFd(pid_t pid) {
  // Called directly: this glibc's wrapper header lacks C linkage for C++.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

struct TerminalSession::Impl {
  pid_t pid = -1;
  int master = -1;
  int pidfd = -1;
  bool reaped = false;
  int status = -1;
  bool eof = false;
  int cols = 80, rows = 25;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::string output;
  std::string replies;  // answers libvterm gives to queries, for the program
  bool cursorVisible = true;

  static int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = val->boolean != 0;
    return 1;
  }
  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<Impl*>(user)->replies.append(s, len);
  }

  ~Impl() {
    if (pid > 0 && !reaped) {
      kill(-pid, SIGKILL);  // the child leads its own session
      kill(pid, SIGKILL);
      int ws = 0;
      while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
      }
    }
    if (pidfd >= 0) close(pidfd);
    if (master >= 0) close(master);
    if (vt) vterm_free(vt);
  }

  void CheckChild() {
    if (reaped || pid <= 0) return;
    int ws = 0;
    pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) {
      reaped = true;
      status = StatusFromWait(ws);
    }
  }

  void FlushReplies() {
    while (!replies.empty() && !eof) {
      ssize_t n = write(master, replies.data(), replies.size());
      if (n > 0) {
        replies.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN) replies.clear();  // the program is gone
        break;
      }
    }
  }

  // Reads what is available now, at most a bounded amount so that a program
  // that never stops writing cannot hold a wait past its deadline; true if
  // any bytes came.
  bool Drain() {
    bool got = false;
    char buf[65536];
    for (int reads = 0; !eof && reads < 8; ++reads) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        got = true;
        output.append(buf, static_cast<size_t>(n));
        vterm_input_write(vt, buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        eof = true;  // EIO: every holder of the terminal side has closed it
      }
    }
    FlushReplies();
    return got;
  }

  // Waits up to waitMs for output or child exit; true if output came.
  bool Pump(int waitMs) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (!eof) fds[n++] = {master, static_cast<short>(POLLIN | (replies.empty() ? 0 : POLLOUT)), 0};
    bool watchChild = !reaped && pidfd >= 0;
    if (watchChild) fds[n++] = {pidfd, POLLIN, 0};
    // Without a pidfd, exit is only noticed by asking now and then.
    if (!reaped && pidfd < 0 && waitMs > 20) waitMs = 20;
    if (n == 0) return false;
    int r = poll(fds.data(), n, waitMs);
    if (r < 0 && errno != EINTR) throw std::runtime_error(std::string("e2e: poll: ") + std::strerror(errno));
    CheckChild();
    return Drain();
  }

  void WriteAll(std::string_view bytes, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
      ssize_t n = write(master, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return;  // the program has gone; keys are lost
      // The program is not reading; keep taking its output so it cannot
      // block on us while we wait for room.
      if (Clock::now() >= deadline)
        throw std::runtime_error("e2e: program stopped reading input");
      pollfd fd{master, static_cast<short>(POLLIN | POLLOUT), 0};
      poll(&fd, 1, MsUntil(deadline));
      Drain();
    }
  }

  VTermScreenCell GetCell(int column, int row) const {
    if (column < 1 || column > cols || row < 1 || row > rows)
      throw std::out_of_range("e2e: cell " + std::to_string(column) + "," + std::to_string(row) +
                              " is off the screen");
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

  static std::string Glyph(const VTermScreenCell& cell) {
    if (cell.chars[0] == 0) return " ";
    if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";  // right half of a wide glyph
    std::string s;
    for (size_t i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(s, cell.chars[i]);
    return s;
  }

  std::string RowRaw(int row) const {
    std::string s;
    for (int c = 1; c <= cols; ++c) s += Glyph(GetCell(c, row));
    return s;
  }

  std::string Joined(bool trimmed) const {
    std::string s;
    for (int r = 1; r <= rows; ++r) {
      if (r > 1) s += '\n';
      std::string line = RowRaw(r);
      if (trimmed) line.erase(line.find_last_not_of(' ') + 1);
      s += line;
    }
    return s;
  }

  template <typename Pred>
  bool WaitUntil(Pred done, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (done()) return true;
      if (eof) return false;  // the screen can no longer change
      int left = MsUntil(deadline);
      if (left == 0) return false;
      Pump(left);
    }
  }
};

TerminalSession::TerminalSession(const SessionOptions& options) : impl_(std::make_unique<Impl>()) {
  ExecPlan plan(options);
  Impl& s = *impl_;
  s.cols = options.columns;
  s.rows = options.rows;

  s.vt = vterm_new(s.rows, s.cols);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::OnOutput, &s);
  s.screen = vterm_obtain_screen(s.vt);
  static const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = &Impl::OnTermProp;
    return cb;
  }();
  vterm_screen_set_callbacks(s.screen, &kCallbacks, &s);
  vterm_screen_enable_altscreen(s.screen, 0);
  vterm_screen_reset(s.screen, 1);

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("e2e: pipe failed");
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(s.cols);
  ws.ws_row = static_cast<unsigned short>(s.rows);
  pid_t pid = forkpty(&s.master, nullptr, nullptr, &ws);
  if (pid < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    throw std::runtime_error(std::string("e2e: forkpty: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(errPipe[0]);
    RunChild(plan, errPipe[1]);
  }
  close(errPipe[1]);
  s.pid = pid;
  SetNonBlocking(s.master);
  s.pidfd = OpenPidFd(pid);
  try {
    AwaitExec(errPipe[0], pid, plan.path);
  } catch (...) {
    s.reaped = true;
    throw;
  }
}

TerminalSession::~TerminalSession() = default;

void TerminalSession::Type(std::string_view bytes) { impl_->WriteAll(bytes, 5000); }

bool TerminalSession::WaitForText(std::string_view utf8, int timeoutMs) {
  return impl_->WaitUntil([&] { return impl_->Joined(false).find(utf8) != std::string::npos; },
                          timeoutMs);
}

bool TerminalSession::WaitForRow(int row, std::string_view utf8Exact, int timeoutMs) {
  return impl_->WaitUntil([&] { return Row(row) == utf8Exact; }, timeoutMs);
}

bool TerminalSession::WaitQuiet(int quietMs, int timeoutMs) {
  Impl& s = *impl_;
  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(timeoutMs);
  auto lastData = start;
  for (;;) {
    if (s.eof) return true;
    auto quietUntil = lastData + std::chrono::milliseconds(quietMs);
    auto now = Clock::now();
    if (now >= quietUntil) return true;
    if (now >= deadline) return false;
    if (s.Pump(MsUntil(std::min(quietUntil, deadline)))) lastData = Clock::now();
  }
}

std::string TerminalSession::Row(int row) const {
  std::string s = impl_->RowRaw(row);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string TerminalSession::RowRaw(int row) const { return impl_->RowRaw(row); }

std::string TerminalSession::Screen() const { return impl_->Joined(true); }

TerminalSession::Cell TerminalSession::CellAt(int column, int row) const {
  VTermScreenCell c = impl_->GetCell(column, row);
  Cell out{Impl::Glyph(c), ToPalette(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg)),
           ToPalette(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg))};
  if (c.attrs.reverse) std::swap(out.fg, out.bg);  // report what is shown
  return out;
}

std::pair<int, int> TerminalSession::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  return {pos.col + 1, pos.row + 1};
}

bool TerminalSession::CursorVisible() const { return impl_->cursorVisible; }

int TerminalSession::WaitExit(int timeoutMs) {
  Impl& s = *impl_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!s.reaped) {
    int left = MsUntil(deadline);
    if (left == 0) {
      kill(-s.pid, SIGKILL);
      kill(s.pid, SIGKILL);
      int ws = 0;
      while (waitpid(s.pid, &ws, 0) < 0 && errno == EINTR) {
      }
      s.reaped = true;
      s.status = -1;
      s.Drain();
      return -1;
    }
    if (s.eof && s.pidfd < 0) {
      // Nothing left to read; only the exit is awaited.
      pollfd none{-1, 0, 0};
      poll(&none, 0, std::min(left, 20));
      s.CheckChild();
    } else if (s.eof) {
      pollfd fd{s.pidfd, POLLIN, 0};
      poll(&fd, 1, left);
      s.CheckChild();
    } else {
      s.Pump(left);
    }
  }
  // What the program wrote before exiting may not have been polled yet; a
  // read still returns it.
  while (s.Drain() && MsUntil(deadline) > 0) {
  }
  return s.status;
}

bool TerminalSession::Running() const {
  impl_->CheckChild();
  return !impl_->reaped;
}

pid_t TerminalSession::Pid() const { return impl_->pid; }

termios TerminalSession::Modes() const {
  termios t{};
  if (tcgetattr(impl_->master, &t) != 0)
    throw std::runtime_error(std::string("e2e: tcgetattr: ") + std::strerror(errno));
  return t;
}

void TerminalSession::Resize(int cols, int rows) {
  Impl& s = *impl_;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  vterm_set_size(s.vt, rows, cols);
  s.cols = cols;
  s.rows = rows;
  ioctl(s.master, TIOCSWINSZ, &ws);
}

void TerminalSession::Signal(int sig) {
  if (!impl_->reaped) kill(impl_->pid, sig);
}

const std::string& TerminalSession::Output() const { return impl_->output; }

int TerminalSession::Columns() const { return impl_->cols; }
int TerminalSession::Rows() const { return impl_->rows; }

PipeResult RunWithPipes(const SessionOptions& options, std::string_view input, int timeoutMs) {
  ExecPlan plan(options);
  int in[2], out[2], err[2], errPipe[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("e2e: pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("e2e: pipe failed");

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("e2e: fork: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();  // no controlling terminal, and a group we can kill whole
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    RunChild(plan, errPipe[1]);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(errPipe[1]);
  int pidfd = OpenPidFd(pid);
  try {
    AwaitExec(errPipe[0], pid, plan.path);
  } catch (...) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    if (pidfd >= 0) close(pidfd);
    throw;
  }

  // A program that stops reading stdin must not kill the test with SIGPIPE.
  sigset_t pipeSet, oldMask, pendingBefore;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pendingBefore);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);

  int inFd = in[1], outFd = out[0], errFd = err[0];
  SetNonBlocking(inFd);
  SetNonBlocking(outFd);
  SetNonBlocking(errFd);
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }

  PipeResult result{"", -1, ""};
  bool reaped = false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto checkChild = [&] {
    int ws = 0;
    if (!reaped && waitpid(pid, &ws, WNOHANG) == pid) {
      reaped = true;
      result.status = StatusFromWait(ws);
    }
  };
  auto readInto = [](int& fd, std::string& sink) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n == 0 || errno != EAGAIN) {
          close(fd);
          fd = -1;
        }
        return;
      }
    }
  };

  bool timedOut = false;
  while (outFd >= 0 || errFd >= 0 || !reaped) {
    int left = MsUntil(deadline);
    if (left == 0) {
      timedOut = true;
      break;
    }
    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (!reaped && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    if (!reaped && pidfd < 0) left = std::min(left, 20);
    poll(fds.data(), n, left);

    if (inFd >= 0) {
      ssize_t w = write(inFd, input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
        close(inFd);  // the program sees end of input
        inFd = -1;
      }
    }
    if (outFd >= 0) readInto(outFd, result.output);
    if (errFd >= 0) readInto(errFd, result.errors);
    checkChild();
  }

  if (timedOut) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  if (!reaped) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    result.status = timedOut ? -1 : StatusFromWait(ws);
  }
  if (timedOut) result.status = -1;
  for (int fd : {inFd, outFd, errFd, pidfd})
    if (fd >= 0) close(fd);

  // Swallow a SIGPIPE raised by our own writes, then restore the mask.
  if (!sigismember(&pendingBefore, SIGPIPE)) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      timespec zero{0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return result;
}

std::string MakeTempDir() {
  std::string tmpl = "/tmp/e2e-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error(std::string("e2e: mkdtemp: ") + std::strerror(errno));
  return tmpl;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("e2e: cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("e2e: cannot write " + path);
}

std::string ProgramPath(std::string_view name) {
  return std::string(E2E_BIN_DIR) + "/" + std::string(name);
}

}  // namespace e2e
