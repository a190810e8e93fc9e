// Power losses replayed: the states in which a disk may be found when the
// power goes during a run of steps (trace_log.h), applied to a copy of the
// directory's files as they were at the start.
//
// The disk model: a file's bytes reach the disk at its fsync or fdatasync,
// the directory's names (a create, an unlink, a rename) at the directory's
// fsync, and nothing else is certain. So at each stop the bytes written
// since a file's last sync are either all there or all lost, each file on
// its own, and so is each name changed since the directory's last sync; a
// write in flight may be cut at any sector (512 bytes, pages of 4096 among
// them), with the file already as long as the whole write would make it or
// not.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "powerloss/trace_log.h"

namespace powerloss {

// A directory's files: name -> bytes.
using Files = std::map<std::string, std::string>;

struct CrashState {
  std::string label;  // where the power went and what the disk kept
  Files files;
};

constexpr std::int64_t kSectorBytes = 512;

// The distinct states, in the order of the steps, each under the label of
// the first stop that leads to it. With `every` above 1 only every such
// stop is taken, and the stops next to a sync.
std::vector<CrashState> ListCrashStates(const Files& start, const std::vector<Step>& steps,
                                        std::size_t every = 1);

// The files once every step is done and on disk.
Files ReplaySteps(const Files& start, const std::vector<Step>& steps);

// The regular files directly in the directory.
Files ReadFiles(const std::string& directory);
// Writes the files into an empty directory.
void WriteFiles(const std::string& directory, const Files& files);

}  // namespace powerloss
