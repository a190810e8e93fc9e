// readercard-tool's import of many readers against dd writing the same
// bytes to the same file system and syncing them, and its export and
// check of the card file against cat reading it; each pair run in turn,
// each run from a quiet disk, the ratio taken pair by pair and its median
// reported, with the peak memory of the tool's runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Run {
  double seconds;
  long peakKilobytes;
  int status;
};

// Runs the program in `workdir`, its output and messages thrown away.
Run RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& workdir) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, descriptor);
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Readers told apart by their phone, one book each, as a library's list
// would bring them.
void WriteInput(const std::filesystem::path& path, long readers) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  std::fputs("name,phone,birth_date,books\r\n", file);
  for (long i = 0; i < readers; ++i) {
    std::fprintf(file, "Читатель А.Б.,8%010ld,01.09.1989,Книга %ld/01.01.2000\r\n", i, i % 7);
  }
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path.string());
}

// One directory per number of readers: the input, the card file a first
// import made of it, kept as dd's source, and its JSON and workbook.
class Fixtures {
 public:
  ~Fixtures() {
    for (auto& [readers, directory] : directories_) std::filesystem::remove_all(directory);
  }
  const std::filesystem::path& For(long readers) {
    auto found = directories_.find(readers);
    if (found != directories_.end()) return found->second;
    std::string pattern = (std::filesystem::temp_directory_path() / "import-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path directory = pattern;
    WriteInput(directory / "in.csv", readers);
    if (RunProgram({READERCARD_TOOL_PROGRAM, "import", "in.csv"}, directory).status != 0) {
      throw std::runtime_error("the first import failed");
    }
    std::filesystem::rename(directory / "DataCard.dat", directory / "source.dat");
    for (const char* format : {"json", "xlsx"}) {
      std::string command = std::string(READERCARD_TOOL_PROGRAM) + " export --file source.dat " +
                            "--format " + format + " > in." + format;
      if (RunProgram({"/bin/sh", "-c", command}, directory).status != 0) {
        throw std::runtime_error(std::string("the export to ") + format + " failed");
      }
    }
    return directories_.emplace(readers, directory).first->second;
  }

 private:
  std::map<long, std::filesystem::path> directories_;
};

Fixtures fixtures;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each run starts on a quiet disk: the files of the run before removed
// and everything synced, so that no write-back of one run falls into the
// other's time; and with the card file it reads (dd's source, or the card
// file read) in the page cache.
void Settle(const std::filesystem::path& directory, const std::vector<std::string>& removedFirst) {
  for (const std::string& name : removedFirst) std::filesystem::remove(directory / name);
  RunProgram({"/bin/cat", "source.dat"}, directory);
  ::sync();
}

// Each iteration runs the tool, then the other command; the iteration's
// time is the tool's.
void MeasurePairs(benchmark::State& state, const std::filesystem::path& directory,
                  const std::vector<std::string>& tool, const std::vector<std::string>& other,
                  const std::vector<std::string>& removedFirst) {
  std::vector<double> ratios, toolSeconds, otherSeconds;
  long peak = 0;
  for (auto _ : state) {
    Settle(directory, removedFirst);
    Run mine = RunProgram(tool, directory);
    Settle(directory, removedFirst);
    Run theirs = RunProgram(other, directory);
    if (mine.status != 0 || theirs.status != 0) {
      state.SkipWithError("a command did not end with status 0");
      return;
    }
    state.SetIterationTime(mine.seconds);
    ratios.push_back(mine.seconds / theirs.seconds);
    toolSeconds.push_back(mine.seconds);
    otherSeconds.push_back(theirs.seconds);
    peak = std::max(peak, mine.peakKilobytes);
  }
  state.counters["ratio_median"] = Median(ratios);
  state.counters["tool_ms_median"] = Median(toolSeconds) * 1000;
  state.counters["other_ms_median"] = Median(otherSeconds) * 1000;
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
}

// The import into a new card file against dd conv=fsync of the same bytes.
void ImportOfAgainstDd(benchmark::State& state, std::vector<std::string> input) {
  const std::filesystem::path& directory = fixtures.For(state.range(0));
  std::vector<std::string> tool = {READERCARD_TOOL_PROGRAM, "import"};
  tool.insert(tool.end(), input.begin(), input.end());
  MeasurePairs(state, directory, tool,
               {"/bin/dd", "if=source.dat", "of=dd.out", "bs=1M", "conv=fsync", "status=none"},
               {"DataCard.dat", "dd.out"});
  std::filesystem::remove(directory / "DataCard.dat");
  std::filesystem::remove(directory / "dd.out");
}
void ImportAgainstDd(benchmark::State& state) { ImportOfAgainstDd(state, {"in.csv"}); }
void ImportJsonAgainstDd(benchmark::State& state) {
  ImportOfAgainstDd(state, {"--format", "json", "in.json"});
}
void ImportXlsxAgainstDd(benchmark::State& state) { ImportOfAgainstDd(state, {"in.xlsx"}); }

// Reading the whole card file, against cat reading it to /dev/null.
void ReadingAgainstCat(benchmark::State& state, const std::vector<std::string>& tool) {
  MeasurePairs(state, fixtures.For(state.range(0)), tool, {"/bin/cat", "source.dat"}, {});
}

void ExportCsvAgainstCat(benchmark::State& state) {
  ReadingAgainstCat(state, {READERCARD_TOOL_PROGRAM, "export", "--file", "source.dat"});
}
void ExportJsonAgainstCat(benchmark::State& state) {
  ReadingAgainstCat(
      state, {READERCARD_TOOL_PROGRAM, "export", "--format", "json", "--file", "source.dat"});
}
void ExportXlsxAgainstCat(benchmark::State& state) {
  ReadingAgainstCat(
      state, {READERCARD_TOOL_PROGRAM, "export", "--format", "xlsx", "--file", "source.dat"});
}
void CheckAgainstCat(benchmark::State& state) {
  ReadingAgainstCat(state, {READERCARD_TOOL_PROGRAM, "check", "--file", "source.dat"});
}
// The same readers imported again: every one found stored, nothing
// written, the card file read as cat reads it.
void ReimportAgainstCat(benchmark::State& state) {
  ReadingAgainstCat(state, {READERCARD_TOOL_PROGRAM, "import", "--file", "source.dat", "in.csv"});
}

BENCHMARK(ImportAgainstDd)
    ->Arg(100000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExportCsvAgainstCat)
    ->Arg(100000)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExportJsonAgainstCat)
    ->Arg(100000)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CheckAgainstCat)
    ->Arg(100000)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReimportAgainstCat)
    ->Arg(100000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExportXlsxAgainstCat)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Memory as the readers grow tenfold: flat for the exports; the imports
// and check keep 8 bytes for each reader to find repeats.
BENCHMARK(ExportCsvAgainstCat)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExportJsonAgainstCat)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImportJsonAgainstDd)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImportXlsxAgainstDd)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExportXlsxAgainstCat)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImportAgainstDd)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReimportAgainstCat)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CheckAgainstCat)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
