// A search through readercard over a large card file, and readercard-tool's
// export and check of it, next to only reading the same file with cat, all
// from the page cache; and the peak memory of each run, which must not grow
// with the file.
//
// The programs are driven through pipes: without a terminal readercard
// takes the input bytes as keys, and a line feed as Enter. The pension
// listing is timed in a pseudo-terminal, as a person sees it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 6402;
constexpr std::size_t kCountOffset = 1280;
constexpr std::size_t kBooksOffset = 1282;
constexpr std::size_t kSlotSize = 256;

// Every reader but the last shares a name; the search finds the last one.
constexpr std::string_view kCommonName = "Reader A.A.";
constexpr std::string_view kSoughtName = "Reader Z.Z.";

struct Run {
  double seconds;
  long peakKilobytes;
  int status;
};

void PutSlot(std::string& record, std::size_t offset, std::string_view text) {
  record[offset] = static_cast<char>(text.size());
  record.replace(offset + 1, text.size(), text);
}

std::string RecordOf(std::string_view name, std::size_t number) {
  std::string record(kRecordSize, '\0');
  PutSlot(record, 0, name);
  PutSlot(record, 256, "01.09.1950");
  std::string phone = std::to_string(80000000000 + static_cast<long long>(number));
  PutSlot(record, 512, phone);
  record[kCountOffset] = 3;
  for (std::size_t k = 0; k < 3; ++k) {
    PutSlot(record, kBooksOffset + k * kSlotSize, "Book " + std::to_string(k + 1) + "/06.11.2006");
  }
  return record;
}

void WriteDataFile(const std::filesystem::path& path, std::size_t records) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throw std::runtime_error("cannot create " + path.string());
  std::string chunk;
  for (std::size_t i = 0; i < records; ++i) {
    chunk += RecordOf(i + 1 == records ? kSoughtName : kCommonName, i);
    if (chunk.size() >= (1u << 22) || i + 1 == records) {
      if (::write(descriptor, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        throw std::runtime_error("cannot write " + path.string());
      }
      chunk.clear();
    }
  }
  ::close(descriptor);
}

// Runs the program in `workdir` with `input` on a pipe, its output thrown away.
Run RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& workdir,
               std::string_view input) {
  int in[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  while (!input.empty()) {
    ssize_t written = ::write(in[1], input.data(), input.size());
    if (written <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(in[1]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One directory per file size, made once and removed at the end.
class Fixtures {
 public:
  ~Fixtures() {
    for (auto& [records, directory] : directories_) std::filesystem::remove_all(directory);
  }
  const std::filesystem::path& For(std::size_t records) {
    auto found = directories_.find(records);
    if (found != directories_.end()) return found->second;
    std::string pattern = (std::filesystem::temp_directory_path() / "search-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path directory = pattern;
    WriteDataFile(directory / "DataCard.dat", records);
    // Into the page cache before anything is timed.
    RunProgram({"/bin/cat", "DataCard.dat"}, directory, "");
    return directories_.emplace(records, directory).first->second;
  }

 private:
  std::map<std::size_t, std::filesystem::path> directories_;
};

Fixtures fixtures;

// Readercard in a pseudo-terminal of 80x25 whose other side reads as fast
// as output comes: the time from the key "e" to the pension listing's
// Enter prompt, which takes drawing every reader and the look for a Ctrl-C
// typed ahead at every line end.
bool ReadUntil(int master, std::string_view text) {
  std::string seen;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // EIO once the program is gone
    seen.append(buffer.data(), static_cast<std::size_t>(got));
    if (seen.find(text) != std::string::npos) return true;
    seen.erase(0, seen.size() - std::min(seen.size(), text.size()));
  }
}

bool TypeKeys(int master, std::string_view keys) {
  return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

Run RunListingInTerminal(const std::filesystem::path& workdir) {
  int master = -1;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(slave, descriptor);
    ::close(master);
    ::close(slave);
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    ::execl(READERCARD_PROGRAM, READERCARD_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  constexpr std::string_view kMenuDrawn = "\u255D";  // the frame's last corner
  bool listed = ReadUntil(master, kMenuDrawn);
  auto start = std::chrono::steady_clock::now();
  listed = listed && TypeKeys(master, "e") && ReadUntil(master, "[Enter].");
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (listed)
    listed = TypeKeys(master, "\r") && ReadUntil(master, kMenuDrawn) && TypeKeys(master, "\x1b");
  while (ReadUntil(master, "\x01")) {
  }
  ::close(master);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return {elapsed.count(), usage.ru_maxrss, listed && ended ? 0 : 1};
}

void MeasureRuns(benchmark::State& state,
                 const std::function<Run(const std::filesystem::path&)>& runOnce) {
  auto records = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path& directory = fixtures.For(records);
  long peak = 0;
  for (auto _ : state) {
    Run run = runOnce(directory);
    if (run.status != 0) {
      state.SkipWithError("the program did not end with status 0");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakKilobytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(records * kRecordSize));
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv,
             std::string_view input) {
  MeasureRuns(state, [&](const std::filesystem::path& directory) {
    return RunProgram(argv, directory, input);
  });
}

// Item 2, search 1 by name, Enter after the result, then the exit item.
void SearchThroughReadercard(benchmark::State& state) {
  std::string input = "f1" + std::string(kSoughtName) + "\n\nh\n";
  Measure(state, {READERCARD_PROGRAM}, input);
}

void CatToDevNull(benchmark::State& state) { Measure(state, {"/bin/cat", "DataCard.dat"}, ""); }

#ifdef READERCARD_TOOL_PROGRAM
// Every reader written to /dev/null, as CSV and as JSON.
void ExportThroughTool(benchmark::State& state) {
  Measure(state, {READERCARD_TOOL_PROGRAM, "export", "--format", state.range(1) ? "json" : "csv"},
          "");
}

// Every field of every reader judged, and the test for readers stored twice.
void CheckThroughTool(benchmark::State& state) {
  Measure(state, {READERCARD_TOOL_PROGRAM, "check"}, "");
}

BENCHMARK(ExportThroughTool)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->ArgNames({"records", "json"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CheckThroughTool)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(SearchThroughReadercard)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The same at a million readers (6.4 GB), for the memory: a few runs.
BENCHMARK(SearchThroughReadercard)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Every reader of pension age, drawn in a terminal.
void PensionListingInATerminal(benchmark::State& state) {
  MeasureRuns(state, RunListingInTerminal);
}

BENCHMARK(PensionListingInATerminal)->Arg(30000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CatToDevNull)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CatToDevNull)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
