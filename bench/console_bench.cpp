// A Down in readercard's menu and a letter typed into one of its fields,
// each timed from the key's write to the last byte of the answer read back
// from the terminal, and how many bytes that answer is. Beside each, in the
// same iteration, cat in a raw terminal echoes the very bytes of the answer:
// what moving them through a terminal costs with no program work at all.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDown = "\x1b[B";
const std::string kMenuCursor = "\x1b[9;59H";  // where every menu drawing ends
const std::string kFrameCorner = "\u255D";
const std::string kNamePromptEnd = "\xD0\x94.\xD0\x94.): ";  // "Д.Д.): "
const std::string kLetter = "\xD0\xB0";                      // "а"

struct Terminal {
  int master = -1;
  pid_t pid = -1;
};

// The program on a terminal of its own, 80x25; `raw` sets the terminal raw
// before it starts, as cat needs to pass bytes through untouched.
Terminal Start(const std::vector<std::string>& argv, const std::filesystem::path& workdir,
               bool raw) {
  Terminal terminal;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  if (::openpty(&terminal.master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  if (raw) {
    termios modes{};
    ::tcgetattr(slave, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  terminal.pid = ::fork();
  if (terminal.pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(slave, descriptor);
    ::close(terminal.master);
    ::close(slave);
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(slave);
  return terminal;
}

void Stop(Terminal& terminal) {
  ::kill(terminal.pid, SIGKILL);
  ::close(terminal.master);
  ::waitpid(terminal.pid, nullptr, 0);
}

void Write(const Terminal& terminal, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(terminal.master, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("the program stopped reading");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads until the bytes read end with `end` (or hold it, when `anywhere`).
std::string ReadUntil(const Terminal& terminal, std::string_view end, bool anywhere = false) {
  std::string seen;
  std::array<char, 65536> buffer{};
  for (;;) {
    ssize_t got = ::read(terminal.master, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the program ended");
    seen.append(buffer.data(), static_cast<std::size_t>(got));
    if (anywhere ? seen.find(end) != std::string::npos : seen.ends_with(end)) return seen;
  }
}

std::string ReadCount(const Terminal& terminal, std::size_t count) {
  std::string seen;
  std::array<char, 65536> buffer{};
  while (seen.size() < count) {
    ssize_t got =
        ::read(terminal.master, buffer.data(), std::min(buffer.size(), count - seen.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("cat ended");
    seen.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return seen;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// readercard at its menu, and cat, for one benchmark.
struct Session {
  std::filesystem::path directory;
  Terminal program;
  Terminal cat;

  Session() {
    char name[] = "/tmp/console-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory = name;
    program = Start({READERCARD_PROGRAM}, directory, false);
    cat = Start({"/bin/cat"}, directory, true);
    ReadUntil(program, kFrameCorner, true);
  }
  ~Session() {
    Stop(program);
    Stop(cat);
    std::filesystem::remove_all(directory);
  }

  // cat's echo of `bytes`, timed from the write to the last byte back.
  double TimeCat(const std::string& bytes) {
    auto start = Clock::now();
    Write(cat, bytes);
    ReadCount(cat, bytes.size());
    return SecondsSince(start);
  }
};

// The times of one benchmark, the program's and cat's of each iteration
// side by side.
struct Pairs {
  std::size_t bytes = 0;
  std::vector<double> program;
  std::vector<double> cat;

  void Add(std::size_t answer, double programSeconds, double catSeconds) {
    bytes += answer;
    program.push_back(programSeconds);
    cat.push_back(catSeconds);
  }
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Means, and medians, which a machine busy with other work meanwhile moves
// less: ratio_to_cat is the median of the pairs' ratios.
void Report(benchmark::State& state, const Pairs& pairs) {
  auto iterations = static_cast<double>(state.iterations());
  double programSum = 0, catSum = 0;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < pairs.program.size(); ++i) {
    programSum += pairs.program[i];
    catSum += pairs.cat[i];
    ratios.push_back(pairs.program[i] / pairs.cat[i]);
  }
  state.counters["bytes_per_key"] = static_cast<double>(pairs.bytes) / iterations;
  state.counters["cat_us"] = catSum / iterations * 1e6;
  state.counters["program_us"] = programSum / iterations * 1e6;
  state.counters["cat_median_us"] = Median(pairs.cat) * 1e6;
  state.counters["program_median_us"] = Median(pairs.program) * 1e6;
  state.counters["mean_ratio"] = programSum / catSum;
  state.counters["ratio_to_cat"] = Median(ratios);
}

// One Down from the second on: the first repaints the blanks of the first
// drawing, which were in the terminal's own colours.
void MenuDown(benchmark::State& state) {
  Session session;
  Write(session.program, kDown);
  ReadUntil(session.program, kMenuCursor);
  Pairs pairs;
  for (auto _ : state) {
    auto start = Clock::now();
    Write(session.program, kDown);
    std::string answer = ReadUntil(session.program, kMenuCursor);
    double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    pairs.Add(answer.size(), seconds, session.TimeCat(answer));
  }
  Report(state, pairs);
}

// A Cyrillic letter typed into the name field of a registration; it is
// erased again, untimed, so the field never fills.
void LetterInAField(benchmark::State& state) {
  Session session;
  Write(session.program, "i");
  ReadUntil(session.program, kNamePromptEnd, true);
  Pairs pairs;
  for (auto _ : state) {
    auto start = Clock::now();
    Write(session.program, kLetter);
    std::string answer = ReadUntil(session.program, kLetter);
    double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    state.PauseTiming();
    pairs.Add(answer.size(), seconds, session.TimeCat(answer));
    Write(session.program, "\x7f");
    ReadUntil(session.program, "X");  // the erase of the cell
    state.ResumeTiming();
  }
  Report(state, pairs);
}

BENCHMARK(MenuDown)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(LetterInAField)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
