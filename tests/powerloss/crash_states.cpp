#include "powerloss/crash_states.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "support/files.h"

namespace powerloss {

namespace {

// Files by number, so that a rename keeps the bytes and a name lost to the
// power keeps the bytes it had.
struct Volume {
  std::vector<std::string> written, synced;
  std::map<std::string, std::size_t> names, syncedNames;
};

Volume VolumeOf(const Files& start) {
  Volume volume;
  for (const auto& [name, bytes] : start) {
    volume.names[name] = volume.written.size();
    volume.written.push_back(bytes);
    volume.synced.push_back(bytes);
  }
  volume.syncedNames = volume.names;
  return volume;
}

std::size_t FileOf(const Volume& volume, const Step& step) {
  auto found = volume.names.find(step.name);
  if (found == volume.names.end()) throw std::runtime_error("no such file: " + DescribeStep(step));
  return found->second;
}

void PutBytes(std::string& file, std::int64_t offset, const std::string& bytes) {
  auto at = static_cast<std::size_t>(offset);
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
  file.replace(at, bytes.size(), bytes);
}

void Apply(Volume& volume, const Step& step) {
  switch (step.kind) {
    case StepKind::kCreate:
      if (volume.names.count(step.name) == 0) {
        volume.names[step.name] = volume.written.size();
        volume.written.emplace_back();
        volume.synced.emplace_back();
      }
      return;
    case StepKind::kWrite: return PutBytes(volume.written[FileOf(volume, step)], step.offset, step.bytes);
    case StepKind::kTruncate:
      volume.written[FileOf(volume, step)].resize(static_cast<std::size_t>(step.offset), '\0');
      return;
    case StepKind::kSyncFile: {
      std::size_t file = FileOf(volume, step);
      volume.synced[file] = volume.written[file];
      return;
    }
    case StepKind::kSyncDirectory: volume.syncedNames = volume.names; return;
    case StepKind::kUnlink: volume.names.erase(step.name); return;
    case StepKind::kRename: {
      std::size_t file = FileOf(volume, step);
      volume.names.erase(step.name);
      volume.names[step.target] = file;
      return;
    }
  }
}

Files FilesOf(const Volume& volume, bool isDataKept, bool areNamesKept) {
  Files files;
  for (const auto& [name, file] : areNamesKept ? volume.names : volume.syncedNames) {
    files[name] = isDataKept ? volume.written[file] : volume.synced[file];
  }
  return files;
}

bool IsSync(const Step& step) {
  return step.kind == StepKind::kSyncFile || step.kind == StepKind::kSyncDirectory;
}

class StateList {
 public:
  void Add(const std::string& label, Files files) {
    if (!seen_.insert(files).second) return;
    states_.push_back({label, std::move(files)});
  }
  std::vector<CrashState> States() && { return std::move(states_); }

 private:
  std::set<Files> seen_;
  std::vector<CrashState> states_;
};

const char* NamesText(bool areNamesKept) {
  return areNamesKept ? "unsynced names kept" : "unsynced names lost";
}

// The power goes with the steps before `point` done.
void AddStopped(StateList& list, const Volume& volume, const std::string& where) {
  for (bool isDataKept : {true, false}) {
    for (bool areNamesKept : {true, false}) {
      list.Add(where + std::string(isDataKept ? ", unsynced bytes kept, " : ", unsynced bytes lost, ") +
                   NamesText(areNamesKept),
               FilesOf(volume, isDataKept, areNamesKept));
    }
  }
}

// The power goes during the write: its bytes up to a sector boundary are
// there, the rest not yet, and the file is either as long as those bytes
// make it or already as long as the whole write.
void AddCutWrites(StateList& list, const Volume& volume, const Step& write, const std::string& where) {
  std::size_t file = FileOf(volume, write);
  std::int64_t end = write.offset + static_cast<std::int64_t>(write.bytes.size());
  for (std::int64_t cut = (write.offset / kSectorBytes + 1) * kSectorBytes; cut < end;
       cut += kSectorBytes) {
    auto kept = static_cast<std::size_t>(cut - write.offset);
    for (bool isFullLength : {false, true}) {
      Volume torn = volume;
      std::string& bytes = torn.written[file];
      PutBytes(bytes, write.offset, write.bytes.substr(0, kept));
      if (isFullLength && bytes.size() < static_cast<std::size_t>(end)) bytes.resize(static_cast<std::size_t>(end), '\0');
      std::string cutText = where + ", cut at byte " + std::to_string(cut) +
                            (isFullLength ? " with the file already at its new length, " : ", ");
      for (bool areNamesKept : {true, false}) {
        list.Add(cutText + NamesText(areNamesKept), FilesOf(torn, true, areNamesKept));
      }
    }
  }
}

bool IsTaken(const std::vector<Step>& steps, std::size_t point, std::size_t every) {
  if (every <= 1 || point % every == 0 || point == steps.size()) return true;
  return IsSync(steps[point - 1]) || IsSync(steps[point]);
}

}  // namespace

std::vector<CrashState> ListCrashStates(const Files& start, const std::vector<Step>& steps,
                                        std::size_t every) {
  StateList list;
  Volume volume = VolumeOf(start);
  for (std::size_t point = 0; point <= steps.size(); ++point) {
    bool isLast = point == steps.size();
    std::string where = isLast ? "after the last call"
                               : "at call " + std::to_string(point + 1) + " of " +
                                     std::to_string(steps.size()) + " (" + DescribeStep(steps[point]) + ")";
    if (IsTaken(steps, point, every)) {
      AddStopped(list, volume, where + (isLast ? "" : " before it"));
      if (!isLast && steps[point].kind == StepKind::kWrite) AddCutWrites(list, volume, steps[point], where);
    }
    if (!isLast) Apply(volume, steps[point]);
  }
  return std::move(list).States();
}

Files ReplaySteps(const Files& start, const std::vector<Step>& steps) {
  Volume volume = VolumeOf(start);
  for (const Step& step : steps) Apply(volume, step);
  return FilesOf(volume, true, true);
}

Files ReadFiles(const std::string& directory) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = support::ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

void WriteFiles(const std::string& directory, const Files& files) {
  for (const auto& [name, bytes] : files) support::WriteFileBytes(directory + "/" + name, bytes);
}

}  // namespace powerloss
