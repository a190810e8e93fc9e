// The file-system calls of one operation, as strace logs them (run with
// -f -y -xx and a string limit above any write), reduced to the steps that
// change or sync the files of one directory. Reads, and every path outside
// the directory, are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace powerloss {

enum class StepKind {
  kCreate,         // an open with O_CREAT: a new empty file when the name is free
  kWrite,          // bytes at an offset
  kTruncate,       // to a size (an open with O_TRUNC is one to 0)
  kSyncFile,       // fsync or fdatasync of a file: its bytes reach the disk
  kSyncDirectory,  // fsync of the directory: its names reach the disk
  kUnlink,
  kRename,  // name to target
};

struct Step {
  StepKind kind;
  std::string name;         // within the directory
  std::string target;       // kRename
  std::int64_t offset = 0;  // kWrite; the size for kTruncate
  std::string bytes;        // kWrite
  std::string call;         // the system call that made the step: "pwrite64"
};

// Throws std::runtime_error on a line it cannot read: a string cut short, a
// call split by another process's, a write it does not model.
std::vector<Step> ParseTrace(const std::string& log, const std::string& directory);

// The step in a line, as reports name it: "pwrite64 DataCard.dat 6402 bytes at 12804".
std::string DescribeStep(const Step& step);

}  // namespace powerloss
