/*
 * Replays recorded file steps in memory and works out which sets of files a power loss could leave
 * at each stop. A Volume holds two views of the directory, what the program has written and what
 * the last syncs put on disk, and Apply moves it on by one step. At a chosen stop the differences
 * between the views become bit masks, and each mask yields one set of files. StateList keeps the
 * first of equal sets. States must be taken before the step at that stop is applied, since a cut
 * write starts from the volume without it.
 */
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
  // Both are indexed by file number and grow together. Numbers are not reused, so a file that has
  // lost its name still has its bytes here.
  std::vector<std::string> written, synced;
  std::map<std::string, std::size_t> names, syncedNames;
  // Since the directory's sync: a rename reaches the disk whole or not.
  std::vector<std::pair<std::string, std::string>> renames;
};

// The starting files count as fully on disk: both views are equal, so the stop before the first
// step has nothing to lose.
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

// A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file make it 7
// long, with bytes 3 and 4 zero. A write inside leaves what follows it. The offset must not be
// negative, as it is cast to an unsigned type.
void PutBytes(std::string& file, std::int64_t offset, const std::string& bytes) {
  auto at = static_cast<std::size_t>(offset);
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
  file.replace(at, bytes.size(), bytes);
}

void Apply(Volume& volume, const Step& step) {
  switch (step.kind) {
    case StepKind::kCreate:
      // Creating a name that exists changes nothing, its bytes included; only a truncate step
      // shortens a file.
      if (volume.names.count(step.name) == 0) {
        volume.names[step.name] = volume.written.size();
        volume.written.emplace_back();
        volume.synced.emplace_back();
      }
      return;
    case StepKind::kWrite:
      return PutBytes(volume.written[FileOf(volume, step)], step.offset, step.bytes);
    case StepKind::kTruncate:
      volume.written[FileOf(volume, step)].resize(static_cast<std::size_t>(step.offset), '\0');
      return;
    case StepKind::kSyncFile: {
      std::size_t file = FileOf(volume, step);
      // Only the bytes become certain here. A new file's name can still be lost until the
      // directory is synced.
      volume.synced[file] = volume.written[file];
      return;
    }
    case StepKind::kSyncDirectory:
      volume.syncedNames = volume.names;
      volume.renames.clear();
      return;
    case StepKind::kUnlink:
      // Only the name goes. The bytes stay because syncedNames may still lead to them, and losing
      // the unlink brings the file back.
      volume.names.erase(step.name);
      return;
    case StepKind::kRename: {
      // The number is looked up before the name is erased. A file that had the target name loses
      // it but keeps its number, so the old target can return if the rename is lost.
      std::size_t file = FileOf(volume, step);
      volume.names.erase(step.name);
      volume.names[step.target] = file;
      volume.renames.emplace_back(step.name, step.target);
      return;
    }
  }
}

// Which of the unsynced changes reach the disk: a file's bytes written
// since its sync (by file number), a name changed since the directory's.
struct Kept {
  std::set<std::size_t> bytes;
  std::set<std::string> names;
};

// Starts from the synced names and brings only the kept ones up to date. After a rename of a to b,
// keeping both names gives b alone, and keeping neither gives a alone.
Files FilesOf(const Volume& volume, const Kept& kept) {
  std::map<std::string, std::size_t> names = volume.syncedNames;
  for (const std::string& name : kept.names) {
    auto now = volume.names.find(name);
    if (now == volume.names.end()) {
      names.erase(name);
    } else {
      names[name] = now->second;
    }
  }
  Files files;
  for (const auto& [name, file] : names) {
    // A created file whose name was kept but whose bytes were lost comes out empty.
    files[name] = kept.bytes.count(file) != 0 ? volume.written[file] : volume.synced[file];
  }
  return files;
}

Files FilesOf(const Volume& volume) {
  Files files;
  for (const auto& [name, file] : volume.names) files[name] = volume.written[file];
  return files;
}

bool IsSync(const Step& step) {
  return step.kind == StepKind::kSyncFile || step.kind == StepKind::kSyncDirectory;
}

class StateList {
 public:
  void Add(const std::string& label, Files files) {
    // Only the files are compared, not the label, so the first label stays. The set takes a copy,
    // which leaves `files` whole for the move below.
    if (!seen_.insert(files).second) return;
    states_.push_back({label, std::move(files)});
  }
  std::vector<CrashState> States() && { return std::move(states_); }

 private:
  std::set<Files> seen_;
  std::vector<CrashState> states_;
};

// Beyond this many unsynced files or names, only all kept and all lost.
constexpr std::size_t kMostChoices = 5;

struct Unsynced {
  std::vector<std::size_t> files;
  std::vector<std::vector<std::string>> names;  // those that reach the disk together
};

// Names joined by renames, each group once.
std::vector<std::vector<std::string>> GroupsOf(const std::vector<std::string>& names,
                                               const Volume& volume) {
  // Each name points to another of its group or, as the group's root, to itself.
  std::map<std::string, std::string> groupOf;
  for (const std::string& name : names) groupOf[name] = name;
  auto find = [&](std::string name) {
    while (groupOf[name] != name) name = groupOf[name];
    return name;
  };
  for (const auto& [from, to] : volume.renames) {
    // A name that is the same in both views is not in the map, and its rename joins nothing: a
    // temporary file created and renamed to b since the sync leaves only b as changed.
    if (groupOf.count(from) != 0 && groupOf.count(to) != 0) groupOf[find(from)] = find(to);
  }
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& name : names) groups[find(name)].push_back(name);
  std::vector<std::vector<std::string>> joined;
  for (auto& entry : groups) joined.push_back(std::move(entry.second));
  return joined;
}

Unsynced UnsyncedOf(const Volume& volume) {
  Unsynced unsynced;
  for (std::size_t file = 0; file < volume.written.size(); ++file) {
    // Contents are compared, so rewriting the same bytes leaves nothing to lose.
    if (volume.written[file] != volume.synced[file]) unsynced.files.push_back(file);
  }
  // Both views are needed: a created name is only in the first, an unlinked one only in the
  // second.
  std::set<std::string> names;
  for (const auto& entry : volume.names) names.insert(entry.first);
  for (const auto& entry : volume.syncedNames) names.insert(entry.first);
  std::vector<std::string> changed;
  for (const std::string& name : names) {
    auto now = volume.names.find(name);
    auto synced = volume.syncedNames.find(name);
    // File numbers are compared, not bytes: a name unlinked and created again has a new number and
    // counts as changed.
    bool isSame = now != volume.names.end() && synced != volume.syncedNames.end() &&
                  now->second == synced->second;
    if (!isSame) changed.push_back(name);
  }
  unsynced.names = GroupsOf(changed, volume);
  return unsynced;
}

// The masks of a choice among `count` things: every one, or all and none.
std::vector<unsigned> MasksOf(std::size_t count) {
  // Three things give 7, masks 7 down to 0. No things give the single mask 0, so the caller's loop
  // still runs once.
  unsigned all = (1u << std::min(count, kMostChoices)) - 1;
  // Six things give 31 and 0. The bits no longer stand for single things, so callers must test
  // such a mask only against zero.
  if (count > kMostChoices) return {all, 0};
  std::vector<unsigned> masks;
  for (unsigned mask = all + 1; mask-- > 0;) masks.push_back(mask);
  return masks;
}

std::string NameOfFile(const Volume& volume, std::size_t file) {
  for (const auto& [name, number] : volume.names) {
    if (number == file) return name;
  }
  for (const auto& [name, number] : volume.syncedNames) {
    if (number == file) return name;
  }
  return "a file without a name";
}

// Every choice of the unsynced bytes (unless `areBytesKept`) and names.
void AddChoices(StateList& list, const Volume& volume, const std::string& where,
                bool areBytesKept) {
  Unsynced unsynced = UnsyncedOf(volume);
  std::vector<unsigned> byteMasks =
      areBytesKept ? std::vector<unsigned>{~0u} : MasksOf(unsynced.files.size());
  bool isAllBytes = unsynced.files.size() > kMostChoices;
  for (unsigned byteMask : byteMasks) {
    for (unsigned nameMask : MasksOf(unsynced.names.size())) {
      Kept kept;
      std::string lost;
      for (std::size_t i = 0; i < unsynced.files.size(); ++i) {
        bool isKept = isAllBytes ? byteMask != 0 : (byteMask >> i & 1u) != 0;
        if (isKept) {
          kept.bytes.insert(unsynced.files[i]);
        } else {
          lost += ", the bytes of " + NameOfFile(volume, unsynced.files[i]);
        }
      }
      for (std::size_t i = 0; i < unsynced.names.size(); ++i) {
        bool isKept =
            unsynced.names.size() > kMostChoices ? nameMask != 0 : (nameMask >> i & 1u) != 0;
        for (const std::string& name : unsynced.names[i]) {
          if (isKept) {
            kept.names.insert(name);
          } else {
            lost += ", the name " + name;
          }
        }
      }
      for (std::size_t file = 0; file < volume.written.size(); ++file) {
        if (volume.written[file] == volume.synced[file]) kept.bytes.insert(file);
      }
      list.Add(where + (lost.empty() ? ", everything kept" : "; lost" + lost),
               FilesOf(volume, kept));
    }
  }
}

// The power goes during the write: its bytes up to a sector boundary are
// there, the rest not yet, and the file is either as long as those bytes
// make it or already as long as the whole write.
void AddCutWrites(StateList& list, const Volume& volume, const Step& write,
                  const std::string& where) {
  std::size_t file = FileOf(volume, write);
  std::int64_t end = write.offset + static_cast<std::int64_t>(write.bytes.size());
  for (std::int64_t cut = (write.offset / kSectorBytes + 1) * kSectorBytes; cut < end;
       cut += kSectorBytes) {
    auto kept = static_cast<std::size_t>(cut - write.offset);
    for (bool isFullLength : {false, true}) {
      Volume torn = volume;
      std::string& bytes = torn.written[file];
      PutBytes(bytes, write.offset, write.bytes.substr(0, kept));
      if (isFullLength && bytes.size() < static_cast<std::size_t>(end)) {
        bytes.resize(static_cast<std::size_t>(end), '\0');
      }
      AddChoices(list, torn,
                 where + ", cut at byte " + std::to_string(cut) +
                     (isFullLength ? " with the file already at its new length" : ""),
                 true);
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
                                     std::to_string(steps.size()) + " (" +
                                     DescribeStep(steps[point]) + ")";
    if (IsTaken(steps, point, every)) {
      AddChoices(list, volume, where + (isLast ? "" : " before it"), false);
      if (!isLast && steps[point].kind == StepKind::kWrite)
        AddCutWrites(list, volume, steps[point], where);
    }
    if (!isLast) Apply(volume, steps[point]);
  }
  return std::move(list).States();
}

Files ReplaySteps(const Files& start, const std::vector<Step>& steps) {
  Volume volume = VolumeOf(start);
  for (const Step& step : steps) Apply(volume, step);
  return FilesOf(volume);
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
