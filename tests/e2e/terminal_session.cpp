#include "e2e/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>

#include "support/waits.h"

#ifndef E2E_BIN_DIR
#error "E2E_BIN_DIR must name the directory holding the built programs"
#endif

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so poll() does not spin.
int MsUntil(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  // Zero is returned only once the deadline has passed, so callers use it as their test for a
  // timeout. Half a millisecond left gives 1.
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the cast within int. A poll that returns early because of it does no harm, as
  // the callers loop and ask again.
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // Close-on-exec keeps the test's own ends out of programs started later. A program holding a
  // copy could keep a pipe or terminal open after the test has closed it.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Encodes one code point in one to four bytes, by its size. U+0436 takes the second branch: 0xC0 |
// 0x10 = 0xD0, then 0x80 | 0x36 = 0xB6.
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
  // -2 stands for a colour outside the 16, such as a direct RGB one, so it cannot be mistaken for
  // the default or for a palette entry.
  if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -2;
  static constexpr std::array<int, 8> kAnsiToPalette{0, 4, 2, 6, 1, 5, 3, 7};
  // The low three bits pick the hue and bit 3, the bright one, is carried over: index 9 gives 4 +
  // 8 = 12.
  return kAnsiToPalette[c.indexed.idx & 7u] + (c.indexed.idx & 8);
}

// The screen as the person at the terminal would read it, numbered by row,
// for a failed wait.
std::string Framed(const std::string& screen) {
  std::string framed;
  int row = 0;
  std::string::size_type start = 0;
  // The test is <= so that an empty last row still gets its number. On the last row find gives
  // npos, which min turns into the size; start then lands one past it and ends the loop.
  while (start <= screen.size()) {
    auto end = std::min(screen.find('\n', start), screen.size());
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", ++row);
    framed.append(number).append(screen, start, end - start).append("\n");
    start = end + 1;
  }
  return framed;
}

}  // namespace

struct TerminalSession::Impl {
  int master = -1;
  std::optional<ChildProcess> child;
  // Set once by Drain and not cleared again; from then on the master is neither read nor polled.
  bool eof = false;
  int cols = 80, rows = 25;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  // Every byte read, escape sequences included, in order of arrival and without a limit.
  std::string output;
  std::string replies;  // answers libvterm gives to queries, for the program
  bool cursorVisible = true;
  std::vector<std::string> history;
  std::string unfed;  // output held back: it may be the start of a clearing

  // A slow link: bytes it may carry now, filled at its rate up to a burst.
  static constexpr double kLinkBurst = 256;
  int linkRate = 0;
  double linkCredit = 0;
  Clock::time_point linkFilled{};

  std::size_t LinkAllows() {
    if (linkRate == 0) return std::numeric_limits<std::size_t>::max();
    auto now = Clock::now();
    double seconds = std::chrono::duration<double>(now - linkFilled).count();
    linkCredit = std::min(kLinkBurst, linkCredit + seconds * linkRate);
    linkFilled = now;
    return static_cast<std::size_t>(linkCredit);
  }
  // How long until the link carries a useful piece again.
  int MsUntilLinkAllows() const {
    double missing = kLinkBurst / 4 - linkCredit;
    return missing <= 0 ? 0 : static_cast<int>(std::ceil(missing * 1000 / linkRate));
  }

  static int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int c = 0; c < cols; ++c) line += Glyph(cells[c]);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased. The other trims in these functions rely on the same.
    line.erase(line.find_last_not_of(' ') + 1);
    static_cast<Impl*>(user)->history.push_back(line);
    return 1;
  }

  static int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = val->boolean != 0;
    return 1;
  }
  static void OnOutput(const char* s, size_t len, void* user) {
    // Called from within vterm_input_write, so the answer is only queued here; FlushReplies sends
    // it once Drain has finished reading.
    static_cast<Impl*>(user)->replies.append(s, len);
  }

  ~Impl() {
    // This also runs when the TerminalSession constructor throws, so any of the three resources
    // may still be unset.
    child.reset();  // killed and reaped before its terminal goes
    if (master >= 0) close(master);
    if (vt) vterm_free(vt);
  }

  void FlushReplies() {
    while (!replies.empty() && !eof) {
      ssize_t n = write(master, replies.data(), replies.size());
      if (n > 0) {
        // A short write leaves the rest queued. On EAGAIN the queue stays as well, and the next
        // Pump asks poll for room to write.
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
      std::size_t allowed = std::min(sizeof buf, LinkAllows());
      if (allowed == 0) break;
      ssize_t n = read(master, buf, allowed);
      if (n > 0) {
        if (linkRate != 0) linkCredit -= static_cast<double>(n);
        got = true;
        output.append(buf, static_cast<size_t>(n));
        Feed(buf, static_cast<size_t>(n));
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
    // A busy link: the output waits in the terminal until it carries again.
    bool isLinkBusy = static_cast<double>(LinkAllows()) < kLinkBurst / 4;
    if (isLinkBusy) waitMs = std::min(waitMs, MsUntilLinkAllows());
    auto events = static_cast<short>((isLinkBusy ? 0 : POLLIN) | (replies.empty() ? 0 : POLLOUT));
    if (!eof && events != 0) fds[n++] = {master, events, 0};
    bool running = !child->HasEnded();
    if (running && child->ExitFd() >= 0) fds[n++] = {child->ExitFd(), POLLIN, 0};
    // Without a pidfd, exit is only noticed by asking now and then.
    if (running && child->ExitFd() < 0 && waitMs > 20) waitMs = 20;
    if (n == 0 && (eof || !isLinkBusy)) return false;
    int r = poll(fds.data(), n, waitMs);
    if (r < 0 && errno != EINTR)
      throw std::runtime_error(std::string("e2e: poll: ") + std::strerror(errno));
    child->HasEnded();
    return Drain();
  }

  void WriteAll(std::string_view bytes, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(support::ScaledMs(timeoutMs));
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
      if (Clock::now() >= deadline) throw std::runtime_error("e2e: program stopped reading input");
      pollfd fd{master, static_cast<short>(POLLIN | POLLOUT), 0};
      poll(&fd, 1, MsUntil(deadline));
      Drain();
    }
  }

  bool IsRowInUse(int row) const {
    for (int c = 1; c <= cols; ++c) {
      VTermScreenCell cell = GetCell(c, row);
      // A blank row painted in a colour counts as in use; only blanks on the default background do
      // not.
      if (Glyph(cell) != " " || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return true;
    }
    return false;
  }

  // A clearing of the screen: its rows in use go into the history first.
  void PushClearedRows() {
    // Searches upwards for the last row in use. Blank rows above it are kept: with text on rows 1
    // and 4 only, four lines are pushed, two of them empty.
    int last = rows;
    while (last > 0 && !IsRowInUse(last)) --last;
    for (int r = 1; r <= last; ++r) {
      std::string line = RowRaw(r);
      line.erase(line.find_last_not_of(' ') + 1);
      history.push_back(line);
    }
  }

  void Feed(const char* bytes, size_t count) {
    // Clearings are recognised in exactly this form. They are handled here because libvterm
    // reports rows scrolled off the top, not rows erased in place.
    static constexpr std::string_view kClear = "\x1b[2J";
    unfed.append(bytes, count);
    size_t start = 0;
    for (size_t at = unfed.find(kClear); at != std::string::npos; at = unfed.find(kClear, start)) {
      // What precedes the clearing is drawn first, so that PushClearedRows sees the rows as they
      // were just before they vanish.
      vterm_input_write(vt, unfed.data() + start, at - start);
      PushClearedRows();
      vterm_input_write(vt, kClear.data(), kClear.size());
      start = at + kClear.size();
    }
    size_t kept = 0;
    // Finds the longest beginning of a clearing, up to three bytes, at the end of the input. If a
    // read ends in "abc" ESC "[", kept is 2: "abc" is drawn and the rest waits for the next read.
    // The bound by start keeps the search out of bytes already handled.
    for (size_t k = 1; k < kClear.size() && k <= unfed.size() - start; ++k) {
      if (kClear.substr(0, k) == std::string_view(unfed).substr(unfed.size() - k)) kept = k;
    }
    vterm_input_write(vt, unfed.data() + start, unfed.size() - start - kept);
    // Leaves just the held-back bytes, so the screen may lag the raw output by up to three bytes
    // until more arrives.
    unfed.erase(0, unfed.size() - kept);
  }

  VTermScreenCell GetCell(int column, int row) const {
    // cols and rows must match libvterm's own size, since this is the check that keeps the call
    // below inside its grid.
    if (column < 1 || column > cols || row < 1 || row > rows)
      throw std::out_of_range("e2e: cell " + std::to_string(column) + "," + std::to_string(row) +
                              " is off the screen");
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

  static std::string Glyph(const VTermScreenCell& cell) {
    // A cell not written since it was last erased holds 0 and reads as a space, so columns keep
    // their places in a row's text.
    if (cell.chars[0] == 0) return " ";
    if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";  // right half of a wide glyph
    std::string s;
    // A cell may hold a base character with combining marks; all of them form one glyph.
    for (size_t i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(s, cell.chars[i]);
    return s;
  }

  std::string RowRaw(int row) const {
    std::string s;
    // One glyph per cell, so the string may be longer in bytes than the row is wide, or hold fewer
    // characters where wide glyphs stand.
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

  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(support::ScaledMs(timeoutMs));
    for (;;) {
      if (done()) return true;
      if (eof) return false;  // the screen can no longer change
      int left = MsUntil(deadline);
      if (left == 0) return false;
      Pump(left);
    }
  }

  ::testing::AssertionResult Failure(std::string_view what, int timeoutMs) const {
    return ::testing::AssertionFailure()
           << what << " within " << support::ScaledMs(timeoutMs) << " ms"
           << (eof ? " (the program has ended)" : "") << "; the screen:\n"
           << Framed(Joined(true));
  }
};

TerminalSession::TerminalSession(const SessionOptions& options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.cols = options.columns;
  s.rows = options.rows;
  s.linkRate = options.linkBytesPerSecond;
  s.linkFilled = Clock::now();

  s.vt = vterm_new(s.rows, s.cols);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::OnOutput, &s);
  s.screen = vterm_obtain_screen(s.vt);
  static const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = &Impl::OnTermProp;
    cb.sb_pushline = &Impl::OnPushLine;
    return cb;
  }();
  vterm_screen_set_callbacks(s.screen, &kCallbacks, &s);
  vterm_screen_enable_altscreen(s.screen, 0);
  vterm_screen_reset(s.screen, 1);

  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(s.cols);
  ws.ws_row = static_cast<unsigned short>(s.rows);
  int terminal = -1;
  if (openpty(&s.master, &terminal, nullptr, nullptr, &ws) != 0)
    throw std::runtime_error(std::string("e2e: openpty: ") + std::strerror(errno));
  SetNonBlocking(s.master);
  try {
    s.child.emplace(options, ChildProcess::Stdio{terminal, terminal, terminal, true});
  } catch (...) {
    close(terminal);
    throw;
  }
  // Only the program holds the terminal side now: its end is our end of file.
  close(terminal);
}

// Defined here because Impl has to be a complete type where it is destroyed.
TerminalSession::~TerminalSession() = default;

void TerminalSession::Type(std::string_view bytes) { impl_->WriteAll(bytes, 5000); }

::testing::AssertionResult TerminalSession::WaitForText(std::string_view utf8, int timeoutMs) {
  // Rows are joined by newlines with their blanks kept, so text that wraps from one row to the
  // next is not found.
  if (impl_->WaitUntil([&] { return impl_->Joined(false).find(utf8) != std::string::npos; },
                       timeoutMs))
    return ::testing::AssertionSuccess();
  return impl_->Failure("no " + ::testing::PrintToString(std::string(utf8)) + " on the screen",
                        timeoutMs);
}

::testing::AssertionResult TerminalSession::WaitForRow(int row, std::string_view utf8Exact,
                                                       int timeoutMs) {
  // Row trims trailing blanks, so a text that ends in a blank cannot match.
  if (impl_->WaitUntil([&] { return Row(row) == utf8Exact; }, timeoutMs))
    return ::testing::AssertionSuccess();
  return impl_->Failure("row " + std::to_string(row) + " did not become " +
                            ::testing::PrintToString(std::string(utf8Exact)),
                        timeoutMs);
}

::testing::AssertionResult TerminalSession::WaitQuiet(int quietMs, int timeoutMs) {
  Impl& s = *impl_;
  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(support::ScaledMs(timeoutMs));
  auto lastData = start;
  for (;;) {
    if (s.eof) return ::testing::AssertionSuccess();
    auto quietUntil = lastData + std::chrono::milliseconds(quietMs);
    auto now = Clock::now();
    if (now >= quietUntil) return ::testing::AssertionSuccess();
    if (now >= deadline)
      return s.Failure("output did not pause for " + std::to_string(quietMs) + " ms", timeoutMs);
    if (s.Pump(MsUntil(std::min(quietUntil, deadline)))) lastData = Clock::now();
  }
}

::testing::AssertionResult TerminalSession::WaitUntil(const std::function<bool()>& done,
                                                      std::string_view what, int timeoutMs) {
  if (impl_->WaitUntil(done, timeoutMs)) return ::testing::AssertionSuccess();
  return impl_->Failure("not " + std::string(what), timeoutMs);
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
  // Swapped after the conversion, so blue on brown, 1 on 6, is reported as 6 on 1 when drawn in
  // reverse.
  if (c.attrs.reverse) std::swap(out.fg, out.bg);  // report what is shown
  return out;
}

std::pair<int, int> TerminalSession::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  // libvterm gives the row first; the pair holds the column first.
  return {pos.col + 1, pos.row + 1};
}

bool TerminalSession::CursorVisible() const { return impl_->cursorVisible; }

int TerminalSession::WaitExit(int timeoutMs) {
  Impl& s = *impl_;
  ChildProcess& child = *s.child;
  auto deadline = Clock::now() + std::chrono::milliseconds(support::ScaledMs(timeoutMs));
  while (!child.HasEnded()) {
    int left = MsUntil(deadline);
    if (left == 0) {
      child.Kill();
      s.Drain();
      return -1;
    }
    if (!s.eof) {
      s.Pump(left);
    } else if (child.ExitFd() >= 0) {
      pollfd fd{child.ExitFd(), POLLIN, 0};
      poll(&fd, 1, left);
    } else {
      // Nothing left to read; only the exit is awaited, by asking now and then.
      poll(nullptr, 0, std::min(left, 20));
    }
  }
  // What the program wrote before exiting may still be on its way through
  // the pseudo-terminal (the kernel hands it over a moment later), so a
  // read can find nothing yet: read on until the terminal side is closed
  // by all, or nothing more has come for a while.
  constexpr int kQuietAfterExitMs = 200;
  while (!s.eof && MsUntil(deadline) > 0 &&
         s.Pump(std::min(MsUntil(deadline), kQuietAfterExitMs))) {
  }
  return child.Status();
}

bool TerminalSession::Running() const { return !impl_->child->HasEnded(); }

pid_t TerminalSession::Pid() const { return impl_->child->Pid(); }

termios TerminalSession::Modes() const {
  termios t{};
  // Asked on the master, which gives the settings of the terminal side although the test has
  // closed its own copy of that.
  if (tcgetattr(impl_->master, &t) != 0)
    throw std::runtime_error(std::string("e2e: tcgetattr: ") + std::strerror(errno));
  return t;
}

void TerminalSession::Resize(int cols, int rows) {
  Impl& s = *impl_;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  // libvterm takes rows first. Emulator and bounds change together, so GetCell stays within the
  // grid; the ioctl then sets the kernel's size, and the program is told by SIGWINCH.
  vterm_set_size(s.vt, rows, cols);
  s.cols = cols;
  s.rows = rows;
  ioctl(s.master, TIOCSWINSZ, &ws);
}

void TerminalSession::Signal(int sig) { impl_->child->Signal(sig); }

// A reference to the live buffer: later waits append to it, so a test that compares before and
// after has to take a copy.
const std::string& TerminalSession::Output() const { return impl_->output; }

const std::vector<std::string>& TerminalSession::History() const { return impl_->history; }

int TerminalSession::Columns() const { return impl_->cols; }
int TerminalSession::Rows() const { return impl_->rows; }

namespace {

// A pipe whose ends go away with it.
struct Pipe {
  // -1 marks an end that is closed or handed on; poll sets and loop conditions in RunWithPipes
  // test for it.
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    // With O_CLOEXEC the program does not inherit the spare ends. Holding the write end of its own
    // input, it would not see that input end.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("e2e: pipe failed");
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead() {
    if (read >= 0) close(read);
    // Marking the end as closed keeps the destructor from closing a number that has since been
    // given to another file.
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// Appends what `fd` holds now to `sink`; closes it at its end.
void ReadInto(int& fd, std::string& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means empty for now and leaves the descriptor open. The end or any other error
      // closes it, and since fd refers to the Pipe's own member, the caller's loop sees the -1.
      if (n == 0 || errno != EAGAIN) {
        close(fd);
        fd = -1;
      }
      return;
    }
  }
}

// Blocks SIGPIPE for the test's own writes to a program that stopped
// reading, and swallows one raised meanwhile.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    // Noted first, so that the destructor takes away only a signal raised in between and leaves
    // one that was already pending.
    sigpending(&pendingBefore_);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
  }
  ~PipeSignalBlock() {
    if (!sigismember(&pendingBefore_, SIGPIPE)) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        timespec zero{0, 0};
        // Has to come before the mask is restored, as a signal still pending would be delivered at
        // that moment. The zero timeout makes it return at once.
        sigtimedwait(&pipeSet_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipeSet_, oldMask_, pendingBefore_;
};

}  // namespace

PipeResult RunWithPipes(const SessionOptions& options, std::string_view input, int timeoutMs) {
  Pipe in, out, err;
  ChildProcess child(options, ChildProcess::Stdio{in.read, out.write, err.write, false});
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  PipeSignalBlock noPipeSignal;
  SetNonBlocking(in.write);
  SetNonBlocking(out.read);
  SetNonBlocking(err.read);
  if (input.empty()) in.CloseWrite();

  PipeResult result{"", -1, ""};
  auto deadline = Clock::now() + std::chrono::milliseconds(support::ScaledMs(timeoutMs));
  while (out.read >= 0 || err.read >= 0 || !child.HasEnded()) {
    int left = MsUntil(deadline);
    if (left == 0) {
      child.Kill();
      return result;
    }
    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[n++] = {err.read, POLLIN, 0};
    bool running = !child.HasEnded();
    if (running && child.ExitFd() >= 0) fds[n++] = {child.ExitFd(), POLLIN, 0};
    if (running && child.ExitFd() < 0) left = std::min(left, 20);
    if (!running && n == 0) continue;  // it ended since the loop's test: nothing to wait for
    poll(fds.data(), n, left);

    if (in.write >= 0) {
      ssize_t w = write(in.write, input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty())
        in.CloseWrite();  // the program sees end of input
    }
    if (out.read >= 0) ReadInto(out.read, result.output);
    if (err.read >= 0) ReadInto(err.read, result.errors);
  }
  result.status = child.Status();
  return result;
}

std::string ProgramPath(std::string_view name) {
  // Only builds the path; a program that was not built shows up when it is started.
  return std::string(E2E_BIN_DIR) + "/" + std::string(name);
}

namespace {

// Every directory above `path` lets others pass.
bool IsReachableByOthers(const std::filesystem::path& path) {
  // Starts above the path itself, whose own rights the caller sets. Passing through a directory
  // takes its execute bit for others, not the right to list it.
  for (auto dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    // The parent of the root is the root again, so without this the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return true;
}

}  // namespace

bool RunAsNobodyWhenRoot(SessionOptions& options, const std::string& directory) {
  if (geteuid() != 0) return true;
  // Root opens every file anyway; nobody may not reach the build, so it
  // runs a copy of the program kept beside its files.
  if (!IsReachableByOthers(directory)) return false;
  const std::filesystem::path program = std::filesystem::path(directory) / "program";
  std::filesystem::create_directory(program);
  const std::filesystem::path copy = program / std::filesystem::path(options.program).filename();
  // copy_file throws when the target exists, so a directory serves for one call per program name.
  std::filesystem::copy_file(options.program, copy);
  using std::filesystem::perms;
  // These add up to 0755 and are set explicitly below, because the umask may have removed bits
  // when the directory was created.
  const perms readAndRun = perms::owner_all | perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
  // Opened to all so that the program can create files there under its new id; the copy and its
  // directory remain writable by their owner alone.
  std::filesystem::permissions(directory, perms::all);
  std::filesystem::permissions(program, readAndRun);
  std::filesystem::permissions(copy, readAndRun);
  // From here the session starts the copy, under the same file name but from another directory.
  options.program = copy.string();
  options.uid = options.gid = 65534;
  return true;
}

}  // namespace e2e
