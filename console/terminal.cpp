#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/runtime.h"

namespace terminal {

namespace {

int inputDescriptor = 0;
int outputDescriptor = 1;
bool interactive = false;

// Read by signal handlers: set before any handler is installed.
termios savedModes{};
termios rawModes{};
volatile std::sig_atomic_t rawModeActive = 0;
int outputFlags = 0;                      // the output's status flags as found
volatile std::sig_atomic_t finished = 0;  // restored for good: no raw mode again

volatile std::sig_atomic_t breakRequested = 0;
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t resumed = 0;
volatile std::sig_atomic_t resized = 0;
sigset_t waitingMask;  // the signal mask in force while waiting for input

// Paste off, attributes off, the cursor visible; the screen content stays.
// The line end after it is written only when asked for.
constexpr std::string_view kRestoreWithLineEnd = "\x1b[?2004l\x1b[0m\x1b[?25h\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// Async-signal-safe: write, tcsetattr and nothing else.
void LeaveRawMode(bool endLine) {
  if (rawModeActive == 0) return;
  rawModeActive = 0;
  // The shell and whatever runs next share the descriptor: as it was found.
  ::fcntl(outputDescriptor, F_SETFL, outputFlags);
  std::string_view restore = kRestoreWithLineEnd;
  if (!endLine) restore.remove_suffix(kLineEnd.size());
  runtime::WriteAll(outputDescriptor, restore);
  ::tcsetattr(inputDescriptor, TCSADRAIN, &savedModes);
}

void EnterRawMode() {
  // Only the foreground job may change the modes; a continued background job waits.
  if (!IsForeground()) return;
  if (::tcsetattr(inputDescriptor, TCSADRAIN, &rawModes) != 0) return;
  rawModeActive = 1;
  // Output that does not block, so that keys are read while a slow link
  // takes it; undone with raw mode.
  ::fcntl(outputDescriptor, F_SETFL, outputFlags | O_NONBLOCK);
}

void OnBreak(int) { breakRequested = 1; }
void OnStop(int) { stopRequested = 1; }
void OnContinue(int) { resumed = 1; }
void OnResize(int) { resized = 1; }

// Ends the process by the same signal, once the terminal is back.
void OnFatalSignal(int signal) {
  int savedErrno = errno;
  runtime::RunLeaveHook();  // a report being written is put in place with its whole lines
  LeaveRawMode(false);
  errno = savedErrno;
  ::raise(signal);  // delivered on return, with the default action restored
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

// The signals whose handlers only record are let in only while waiting.
void AdmitOnlyWhileWaiting(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_BLOCK, &one, nullptr);
  sigdelset(&waitingMask, signal);
}

void InstallHandlers() {
  sigprocmask(SIG_BLOCK, nullptr, &waitingMask);
  struct Recorded {
    int signal;
    void (*handler)(int);
  };
  for (Recorded recorded : {Recorded{SIGINT, OnBreak}, Recorded{SIGTSTP, OnStop},
                            Recorded{SIGCONT, OnContinue}, Recorded{SIGWINCH, OnResize}}) {
    if (Install(recorded.signal, recorded.handler, 0)) AdmitOnlyWhileWaiting(recorded.signal);
  }
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
    Install(signal, OnFatalSignal, static_cast<int>(SA_RESETHAND));
  }
  // Failed writes show as error codes instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void MakeRawModes() {
  rawModes = savedModes;
  rawModes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  rawModes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  rawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  rawModes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  rawModes.c_cflag |= CS8;
  rawModes.c_cc[VMIN] = 1;
  rawModes.c_cc[VTIME] = 0;
}

// A signal that the waits let in came meanwhile and is still blocked. A
// look costs less than letting signals in, which most keys do not need.
bool IsAdmittedSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return true;
  for (int signal : {SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) {
    if (sigismember(&pending, signal) == 1 && sigismember(&waitingMask, signal) == 0) return true;
  }
  return false;
}

bool Take(volatile std::sig_atomic_t& flag) {
  bool wasSet = flag != 0;
  flag = 0;
  return wasSet;
}

}  // namespace

void StartTerminal(int input, int output) {
  inputDescriptor = input;
  outputDescriptor = output;
  interactive = ::isatty(input) && ::isatty(output) && ::tcgetattr(input, &savedModes) == 0;
  if (interactive) {
    MakeRawModes();
    int flags = ::fcntl(output, F_GETFL);
    outputFlags = flags < 0 ? 0 : flags;
  }
  InstallHandlers();
  if (interactive) EnterRawMode();
}

bool IsInteractive() { return interactive; }

bool IsForeground() {
  pid_t group = ::tcgetpgrp(inputDescriptor);
  return group < 0 || group == ::getpgrp();
}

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

WriteStatus WriteSome(std::string_view bytes, std::size_t& written, int& errorCode) {
  written = 0;
  while (written < bytes.size()) {
    ssize_t got = ::write(outputDescriptor, bytes.data() + written, bytes.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteStatus::kFull;
    if (got < 0) {
      errorCode = errno;
      return WriteStatus::kError;
    }
    if (got == 0) {
      errorCode = runtime::kShortWrite;
      return WriteStatus::kError;
    }
    written += static_cast<std::size_t>(got);
  }
  return WriteStatus::kWritten;
}

Ready WaitForRoom(bool withInput, int& errorCode) {
  pollfd wait[2] = {{outputDescriptor, POLLOUT, 0}, {inputDescriptor, POLLIN, 0}};
  int ready = ::ppoll(wait, withInput ? 2 : 1, nullptr, &waitingMask);
  if (ready < 0 && errno == EINTR) return Ready::kSignal;
  if (ready < 0) {
    errorCode = errno;
    return Ready::kError;
  }
  // One that came with the room or the keys is attended as well.
  if (IsAdmittedSignalPending()) AdmitSignals();
  if (withInput && (wait[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Ready::kInput;
  return Ready::kRoom;
}

int WriteAll(std::string_view bytes) {
  for (;;) {
    std::size_t written = 0;
    int errorCode = 0;
    WriteStatus status = WriteSome(bytes, written, errorCode);
    if (status == WriteStatus::kWritten) return 0;
    if (status == WriteStatus::kError) return errorCode;
    bytes.remove_prefix(written);
    pollfd wait{outputDescriptor, POLLOUT, 0};
    if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return errno;
  }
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
  // A signal that came with the input is still blocked once ppoll answers
  // with data; let it in now, so it is attended before the keys.
  if (IsAdmittedSignalPending()) AdmitSignals();
  ssize_t got = ::read(inputDescriptor, buffer, capacity);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return ReadStatus::kInterrupted;
    // Started with standard input closed: there is nothing to read.
    if (errno == EBADF) return ReadStatus::kEnd;
    errorCode = errno;
    return ReadStatus::kError;
  }
  if (got == 0) return ReadStatus::kEnd;
  count = static_cast<std::size_t>(got);
  return ReadStatus::kData;
}

void AdmitSignals() {
  timespec now{0, 0};
  ::ppoll(nullptr, 0, &now, &waitingMask);
}

void RestoreTerminal(bool endLine) {
  if (!interactive) return;
  // Keep signal handlers from restoring a second time meanwhile.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  finished = 1;
  LeaveRawMode(endLine);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool TakeBreakRequest() { return Take(breakRequested); }
bool TakeStopRequest() { return Take(stopRequested); }
bool TakeResumed() { return Take(resumed); }
bool TakeResized() { return Take(resized); }

void StopProcess() {
  if (interactive) LeaveRawMode(false);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stopAndContinue, previous;
  sigemptyset(&stopAndContinue);
  sigaddset(&stopAndContinue, SIGTSTP);
  sigaddset(&stopAndContinue, SIGCONT);
  // Stops here; the continue's handler runs before raise returns. An
  // orphaned process group discards the stop, and raise returns at once.
  sigprocmask(SIG_UNBLOCK, &stopAndContinue, &previous);
  ::raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  Install(SIGTSTP, OnStop, 0);
  resumed = 1;
}

void ResumeRawMode() {
  // Set again even when still marked active: a stop that could not be
  // caught (SIGSTOP) leaves the modes to the shell, which resets them.
  if (interactive && finished == 0) EnterRawMode();
}

}  // namespace terminal
