#include "console/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace terminal {

namespace {

int inputDescriptor = 0;
int outputDescriptor = 1;
bool interactive = false;

// Read by signal handlers: set before any handler is installed.
termios savedModes{};
termios rawModes{};
volatile std::sig_atomic_t rawModeActive = 0;
volatile std::sig_atomic_t finished = 0;  // restored for good: no raw mode again

volatile std::sig_atomic_t breakRequested = 0;
sigset_t waitingMask;  // the signal mask in force while waiting for input
volatile std::sig_atomic_t resumed = 0;

// Attributes off and the cursor visible; the screen content stays.
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?25h";

// Async-signal-safe: write, tcsetattr and nothing else.
void RestoreFromHandler() {
  if (rawModeActive == 0) return;
  rawModeActive = 0;
  ssize_t ignored = ::write(outputDescriptor, kRestoreSequence, sizeof kRestoreSequence - 1);
  (void)ignored;
  ::tcsetattr(inputDescriptor, TCSADRAIN, &savedModes);
}

void EnterRawMode() {
  // Only the foreground job may change the modes; a continued background job waits.
  if (::tcgetpgrp(inputDescriptor) != ::getpgrp()) return;
  if (::tcsetattr(inputDescriptor, TCSADRAIN, &rawModes) == 0) rawModeActive = 1;
}

void OnBreak(int) { breakRequested = 1; }

// Ends the process by the same signal, once the terminal is back.
void OnFatalSignal(int signal) {
  RestoreFromHandler();
  ::raise(signal);  // delivered on return, with the default action restored
}

void OnStop(int) {
  int savedErrno = errno;
  RestoreFromHandler();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  // Running again. SIGCONT has re-entered raw mode, unless the stop was
  // discarded (an orphaned process group), which is up to us then.
  if (interactive && rawModeActive == 0 && finished == 0) {
    EnterRawMode();
    resumed = 1;
  }
  struct sigaction again {};
  again.sa_handler = OnStop;
  sigemptyset(&again.sa_mask);
  sigaction(SIGTSTP, &again, nullptr);
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  if (interactive && rawModeActive == 0 && finished == 0) EnterRawMode();
  resumed = 1;
  errno = savedErrno;
}

// Installs a handler unless the parent had the signal ignored.
bool Install(int signal, void (*handler)(int), int flags) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return false;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(signal, &action, nullptr) == 0;
}

// Ctrl-Break from outside is let in only while waiting for input, so it
// can never slip in between the check for it and the wait.
void AdmitBreakOnlyWhileWaiting() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &waitingMask);
  sigdelset(&waitingMask, SIGINT);
}

void InstallHandlers() {
  sigprocmask(SIG_BLOCK, nullptr, &waitingMask);
  if (Install(SIGINT, OnBreak, 0)) AdmitBreakOnlyWhileWaiting();
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
    Install(signal, OnFatalSignal, static_cast<int>(SA_RESETHAND));
  }
  Install(SIGTSTP, OnStop, 0);
  Install(SIGCONT, OnContinue, SA_RESTART);
  // Failed writes show as error codes instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void MakeRawModes() {
  rawModes = savedModes;
  rawModes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                              ICRNL | IXON);
  rawModes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  rawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  rawModes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  rawModes.c_cflag |= CS8;
  rawModes.c_cc[VMIN] = 1;
  rawModes.c_cc[VTIME] = 0;
}

void RestoreAtExit() { RestoreTerminal(); }

}  // namespace

void StartTerminal(int input, int output) {
  inputDescriptor = input;
  outputDescriptor = output;
  interactive = ::isatty(input) && ::isatty(output) && ::tcgetattr(input, &savedModes) == 0;
  if (interactive) {
    MakeRawModes();
    std::atexit(RestoreAtExit);
  }
  InstallHandlers();
  if (interactive) EnterRawMode();
}

bool IsInteractive() { return interactive; }

void ReadWindowSize(int& columns, int& rows) {
  winsize size{};
  if (::ioctl(outputDescriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    columns = 80;
    rows = 25;
  }
}

int WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(outputDescriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

ReadStatus ReadSome(std::uint8_t* buffer, std::size_t capacity, int timeoutMs, std::size_t& count,
                    int& errorCode) {
  count = 0;
  pollfd wait{inputDescriptor, POLLIN, 0};
  timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  int ready = ::ppoll(&wait, 1, timeoutMs < 0 ? nullptr : &limit, &waitingMask);
  if (ready < 0) {
    if (errno == EINTR) return ReadStatus::kInterrupted;
    errorCode = errno;
    return ReadStatus::kError;
  }
  if (ready == 0) return ReadStatus::kTimeout;
  ssize_t got = ::read(inputDescriptor, buffer, capacity);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return ReadStatus::kInterrupted;
    errorCode = errno;
    return ReadStatus::kError;
  }
  if (got == 0) return ReadStatus::kEnd;
  count = static_cast<std::size_t>(got);
  return ReadStatus::kData;
}

void RestoreTerminal() {
  if (!interactive) return;
  // Keep signal handlers from restoring a second time meanwhile.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  finished = 1;
  RestoreFromHandler();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool TakeBreakRequest() {
  bool requested = breakRequested != 0;
  breakRequested = 0;
  return requested;
}

bool TakeResumed() {
  bool wasResumed = resumed != 0;
  resumed = 0;
  return wasResumed;
}

}  // namespace terminal
