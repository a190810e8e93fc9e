/*
 * Turns a strace log into the ordered changes and syncs of the files directly inside one
 * directory. ParseTrace goes through the log line by line: calls logged in two halves are joined
 * first, then TraceReader takes the line apart and appends steps according to the call's name. The
 * reader carries each descriptor's file position from line to line, so lines must arrive in log
 * order. Failed calls and paths elsewhere yield no step, while a change to the directory that
 * cannot be decoded or modelled throws.
 */
#include "powerloss/trace_log.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace powerloss {

namespace {

// One log line taken apart. The arguments stay as logged, still escaped and quoted, until StringOf
// or PathOf decodes them.
struct Call {
  std::string name;
  std::vector<std::string> arguments;
  long long result = -1;
  std::string resultPath;  // a descriptor's path, as -y adds it
};

// Keeps the message to 200 characters of the line, since a logged write carries its whole payload
// at four characters a byte.
[[noreturn]] void Refuse(const std::string& why, const std::string& line) {
  throw std::runtime_error(why + ": " + line.substr(0, 200));
}

int HexDigit(char c, const std::string& line) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  Refuse("not a hex digit", line);
}

// "\x41\x42" (every byte escaped, as -xx writes it) to its bytes.
std::string DecodeEscaped(const std::string& text, const std::string& line) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    // The length test guards the two digits read below; a tail such as "\x4" is refused here. For
    // "\x6a" the result is 6 * 16 + 10 = 106, the letter j.
    if (text.compare(i, 2, "\\x") != 0 || i + 4 > text.size()) Refuse("unescaped byte", line);
    bytes += static_cast<char>(HexDigit(text[i + 2], line) * 16 + HexDigit(text[i + 3], line));
    i += 4;
  }
  return bytes;
}

// A quoted string argument's bytes.
std::string StringOf(const std::string& argument, const std::string& line) {
  // When strace cuts a string at its limit it puts dots after the closing quote, so the last
  // character is no longer a quote and the argument is refused.
  if (argument.size() < 2 || argument.front() != '"' || argument.back() != '"') {
    Refuse("a string cut short or missing", line);
  }
  return DecodeEscaped(argument.substr(1, argument.size() - 2), line);
}

// The path that -y puts after a descriptor: 3<\x2f...>.
std::string PathOf(const std::string& argument, const std::string& line) {
  std::size_t open = argument.find('<');
  // An argument without a path gives "". The search comes first, so back() is not called on an
  // empty argument.
  if (open == std::string::npos || argument.back() != '>') return {};
  return DecodeEscaped(argument.substr(open + 1, argument.size() - open - 2), line);
}

// The arguments at the top level: commas inside quotes, braces, brackets
// or a descriptor's path do not split.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  bool isQuoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A quote inside a string is logged as \x22, so a bare one opens or closes a string and a
    // simple toggle is enough.
    if (c == '"') isQuoted = !isQuoted;
    if (!isQuoted && (c == '{' || c == '[' || c == '<' || c == '(')) ++depth;
    if (!isQuoted && (c == '}' || c == ']' || c == '>' || c == ')')) --depth;
    if (!isQuoted && depth == 0 && c == ',') {
      arguments.push_back(current);
      current.clear();
      // Drops the space after the comma; StringOf needs the quote to be the first character.
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// "1234 name(arguments) = result<path>", the process number first under -f.
bool ReadCall(const std::string& line, Call& call) {
  // JoinSplitCall holds back first halves, so what is caught here is chiefly a second half whose
  // first was not in the log.
  if (line.find("<unfinished ...>") != std::string::npos ||
      line.find("resumed>") != std::string::npos) {
    Refuse("a call split by another process's and never joined", line);
  }
  std::size_t start = 0;
  while (start < line.size() &&
         (std::isdigit(static_cast<unsigned char>(line[start])) || line[start] == ' ')) {
    ++start;
  }
  std::size_t open = line.find('(', start);
  std::size_t equals = line.rfind(") = ");
  // Lines that are not calls, such as "+++ exited with 0 +++", have no parenthesis and are passed
  // over rather than refused.
  if (open == std::string::npos || equals == std::string::npos || equals < open) return false;
  call.name = line.substr(start, open - start);
  call.arguments = SplitArguments(line.substr(open + 1, equals - open - 1));
  std::string result = line.substr(equals + 4);
  // Base 0 takes decimal and 0x results alike, and parsing stops at the path: "4<...>" gives 4.
  call.result = std::strtoll(result.c_str(), nullptr, 0);
  // Cuts off an error's name and text, as in "-1 ENOENT (...)". A path is not cut, because its
  // spaces are escaped.
  std::size_t end = result.find(' ');
  call.resultPath = PathOf(result.substr(0, end), line);
  return true;
}

class TraceReader {
 public:
  explicit TraceReader(const std::string& directory) : directory_(directory) {}

  void Read(const std::string& line) {
    Call call;
    // A failed call changed nothing, so it gives no step and moves no position.
    if (!ReadCall(line, call) || call.result < 0) return;
    line_ = &line;
    callName_ = call.name;
    const auto& a = call.arguments;
    const std::string& n = call.name;
    if (n == "openat" && a.size() >= 3) return Open(call, a[2]);
    if (n == "open" && a.size() >= 2) return Open(call, a[1]);
    // The -1 tells Write to use and advance the descriptor's own position; pwrite64 passes its
    // offset and leaves that position alone.
    if (n == "write" && a.size() >= 2) return Write(a[0], a[1], call.result, -1);
    if (n == "pwrite64" && a.size() >= 4) {
      return Write(a[0], a[1], call.result, std::strtoll(a[3].c_str(), nullptr, 0));
    }
    if (n == "lseek" && !a.empty()) {
      // lseek returns the resulting position from the start of the file, whichever way it was
      // asked to move.
      offsets_[Descriptor(a[0])] = call.result;
      return;
    }
    if (n == "ftruncate" && a.size() >= 2) {
      return Add(StepKind::kTruncate, PathOf(a[0], line), "",
                 std::strtoll(a[1].c_str(), nullptr, 0));
    }
    if (n == "truncate" && a.size() >= 2) {
      return Add(StepKind::kTruncate, Joined("", StringOf(a[0], line)), "",
                 std::strtoll(a[1].c_str(), nullptr, 0));
    }
    if ((n == "fsync" || n == "fdatasync") && !a.empty()) return Sync(PathOf(a[0], line));
    if (n == "unlink" && !a.empty())
      return Add(StepKind::kUnlink, Joined("", StringOf(a[0], line)));
    if (n == "unlinkat" && a.size() >= 2) {
      return Add(StepKind::kUnlink, Joined(PathOf(a[0], line), StringOf(a[1], line)));
    }
    if (n == "rename" && a.size() >= 2) {
      return Add(StepKind::kRename, Joined("", StringOf(a[0], line)),
                 Joined("", StringOf(a[1], line)));
    }
    if ((n == "renameat" || n == "renameat2") && a.size() >= 4) {
      return Add(StepKind::kRename, Joined(PathOf(a[0], line), StringOf(a[1], line)),
                 Joined(PathOf(a[2], line), StringOf(a[3], line)));
    }
    bool isUnmodelled = n == "writev" || n == "pwritev" || n == "pwritev2" || n == "fallocate" ||
                        n == "copy_file_range" || n == "sendfile" || n == "link" || n == "linkat" ||
                        n == "symlink" || n == "symlinkat" || n == "mkdir" || n == "mkdirat";
    // The log holds paths escaped, so the directory must be escaped too before it can be found in
    // the line.
    if (isUnmodelled && line.find(Escaped(directory_)) != std::string::npos) {
      Refuse("a call the replay does not model", line);
    }
  }

  // Moves the steps out, hence callable only on a reader given up with std::move.
  std::vector<Step> Steps() && { return std::move(steps_); }

 private:
  static int Descriptor(const std::string& argument) { return std::atoi(argument.c_str()); }

  static std::string Escaped(const std::string& text) {
    static const char* kHex = "0123456789abcdef";
    std::string escaped;
    for (char byte : text) {
      auto c = static_cast<unsigned char>(byte);
      escaped += "\\x";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
    return escaped;
  }

  // A path relative to `base` (the working directory when empty).
  std::string Joined(const std::string& base, const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    return (base.empty() ? directory_ : base) + "/" + path;
  }

  // The name within the directory, or "" for a path elsewhere; the
  // directory itself is ".".
  std::string NameOf(const std::string& path) const {
    if (path == directory_ || path == directory_ + "/.") return ".";
    // The slash keeps /t/runner/j from matching /t/run. With that directory, /t/run/./j gives "j",
    // while /t/run/sub/j gives "" because only direct entries count.
    std::string prefix = directory_ + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return {};
    std::string name = path.substr(prefix.size());
    if (name.compare(0, 2, "./") == 0) name = name.substr(2);
    return name.find('/') == std::string::npos ? name : std::string();
  }

  void Add(StepKind kind, const std::string& path, const std::string& targetPath = {},
           std::int64_t offset = 0, std::string bytes = {}) {
    std::string name = NameOf(path);
    std::string target = targetPath.empty() ? std::string() : NameOf(targetPath);
    // The directory is not a file to change, so "." is dropped here; Sync records the directory's
    // own sync without going through Add.
    if (name.empty() || name == "." || (kind == StepKind::kRename && target.empty())) return;
    steps_.push_back({kind, name, target, offset, std::move(bytes), callName_});
  }

  void Open(const Call& call, const std::string& flags) {
    // Descriptor numbers are reused after a close, so a new open must not inherit the previous
    // file's position.
    offsets_[static_cast<int>(call.result)] = 0;
    // Appending writes go to the end of the file, which the tracked positions do not know.
    if (flags.find("O_APPEND") != std::string::npos && !NameOf(call.resultPath).empty()) {
      Refuse("an append-mode open the replay does not model", *line_);
    }
    // Added whether or not the file already existed, as the log does not tell; the truncate must
    // follow it, not precede it.
    if (flags.find("O_CREAT") != std::string::npos) Add(StepKind::kCreate, call.resultPath);
    bool isWritable =
        flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
    if (isWritable && flags.find("O_TRUNC") != std::string::npos) {
      Add(StepKind::kTruncate, call.resultPath);
    }
  }

  void Write(const std::string& descriptor, const std::string& text, long long count,
             long long offset) {
    std::string path = PathOf(descriptor, *line_);
    // Tested before the text is decoded, so a long string cut short on its way to a terminal or
    // another directory does not end the parse.
    if (NameOf(path).empty() || NameOf(path) == ".") return;
    std::string bytes = StringOf(text, *line_);
    if (static_cast<long long>(bytes.size()) < count)
      Refuse("fewer bytes logged than written", *line_);
    // Keeps what the kernel accepted: 5 bytes logged with a result of 2 leave the first 2. The
    // check above means this only ever shortens.
    bytes.resize(static_cast<std::size_t>(count));
    if (offset < 0) {
      // A reference, so the advance is stored: writes of 3 and 2 bytes after an open land at 0 and
      // 3 and leave the position at 5.
      long long& at = offsets_[Descriptor(descriptor)];
      offset = at;
      at += count;
    }
    Add(StepKind::kWrite, path, "", offset, std::move(bytes));
  }

  void Sync(const std::string& path) {
    std::string name = NameOf(path);
    if (name == ".") {
      steps_.push_back({StepKind::kSyncDirectory, ".", "", 0, {}, callName_});
    } else {
      Add(StepKind::kSyncFile, path);
    }
  }

  std::string directory_;
  std::map<int, long long> offsets_;
  std::vector<Step> steps_;
  // Points at the caller's line and is valid only during the Read that set it.
  const std::string* line_ = nullptr;
  std::string callName_;
};

}  // namespace

namespace {

// The leading space belongs to the marker, so a held half ends right after its last argument and
// the rest can be appended directly.
constexpr std::string_view kUnfinished = " <unfinished ...>";

std::string ProcessOf(const std::string& line) {
  std::size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  return line.substr(0, digits);
}

// Decides whether a half left over at the end of the log may be ignored. lseek is listed because
// later writes depend on the position it sets.
bool IsChangingFiles(std::string_view name) {
  for (std::string_view changing :
       {"open", "openat", "write", "pwrite64", "lseek", "ftruncate", "truncate", "fallocate",
        "fsync", "fdatasync", "unlink", "unlinkat", "rename", "renameat2", "linkat", "mkdirat"}) {
    if (name == changing) return true;
  }
  return false;
}

// Under -f a call that another thread's call interrupts in the log comes
// in two lines, "1234 write(4, ... <unfinished ...>" and later
// "1234 <... write resumed>, 2) = 2": joined again, it takes its place
// where it ended. Answers false for the first half, to be held.
bool JoinSplitCall(std::string& line, std::map<std::string, std::string>& held) {
  if (line.ends_with(kUnfinished)) {
    // A thread is inside one call at a time, so one held half for each process number is enough.
    held[ProcessOf(line)] = line.substr(0, line.size() - kUnfinished.size());
    return false;
  }
  std::size_t resumed = line.find(" resumed>");
  if (resumed == std::string::npos || line.find("<... ") == std::string::npos) return true;
  auto first = held.find(ProcessOf(line));
  if (first == held.end()) return true;  // refused as split when read
  line = first->second + line.substr(resumed + std::string_view(" resumed>").size());
  // What remains in held after the last line is then just the calls that never returned.
  held.erase(first);
  return true;
}

}  // namespace

std::vector<Step> ParseTrace(const std::string& log, const std::string& directory) {
  TraceReader reader(directory);
  std::istringstream lines(log);
  std::map<std::string, std::string> held;
  for (std::string line; std::getline(lines, line);) {
    if (JoinSplitCall(line, held)) reader.Read(line);
  }
  // A thread may end inside a call (a wait, a read); one that changes the
  // files and never came back cannot be replayed.
  for (const auto& [process, call] : held) {
    // Takes the name between the process number and the parenthesis: in "502 futex(" it starts at
    // 4 and runs 9 - 3 - 1 = 5 characters.
    if (IsChangingFiles(call.substr(process.size() + 1, call.find('(') - process.size() - 1))) {
      Refuse("a call split by another process's and never joined", call);
    }
  }
  return std::move(reader).Steps();
}

// Leads with the system call, so steps of one kind stay distinguishable, as in "write j 2 bytes at
// 3" and "pwrite64 c 1 bytes at 12804".
std::string DescribeStep(const Step& step) {
  switch (step.kind) {
    case StepKind::kCreate:
      return step.call + " " + step.name + " creating";
    case StepKind::kWrite:
      return step.call + " " + step.name + " " + std::to_string(step.bytes.size()) + " bytes at " +
             std::to_string(step.offset);
    case StepKind::kTruncate:
      return step.call + " " + step.name + " to " + std::to_string(step.offset) + " bytes";
    case StepKind::kSyncFile:
      return step.call + " " + step.name;
    case StepKind::kSyncDirectory:
      return step.call + " of the directory";
    case StepKind::kUnlink:
      return step.call + " " + step.name;
    case StepKind::kRename:
      return step.call + " " + step.name + " to " + step.target;
  }
  return step.call;
}

}  // namespace powerloss
