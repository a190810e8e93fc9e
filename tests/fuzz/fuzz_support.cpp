/*
 * Runs the console on two scratch files in place of standard input and output, so that a fuzz
 * target can feed it bytes and inspect what it wrote. StartConsoleOnFiles must come first; then
 * each input goes through FeedInput, the console calls under test and TakeOutput, whose result
 * HasOnlyOwnControls can judge. The descriptors and their file offsets are the state these calls
 * share.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/runtime.h"

namespace fuzz {

namespace {

std::string inputPath, outputPath;

std::string ScratchFile(int descriptor) {
  const char* base = std::getenv("TMPDIR");
  // mkstemp overwrites the X's in place, so path afterwards holds the real name, needed later for
  // unlink.
  std::string path = std::string(base && *base ? base : "/tmp") + "/fuzz-XXXXXX";
  int scratch = ::mkstemp(path.data());
  if (scratch < 0 || ::dup2(scratch, descriptor) < 0) std::abort();
  ::close(scratch);
  return path;
}

void RemoveScratchFiles() {
  ::unlink(inputPath.c_str());
  ::unlink(outputPath.c_str());
}

}  // namespace

void StartConsoleOnFiles() {
  inputPath = ScratchFile(STDIN_FILENO);
  outputPath = ScratchFile(STDOUT_FILENO);
  std::atexit(RemoveScratchFiles);
  console::StartConsole();
}

void FeedInput(std::string_view bytes) {
  // Without the truncation a shorter input would keep the tail of the last one: "x" after "abc"
  // would read as "xbc".
  if (::ftruncate(STDIN_FILENO, 0) != 0 ||
      ::pwrite(STDIN_FILENO, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  ::lseek(STDIN_FILENO, 0, SEEK_SET);
  if (::ftruncate(STDOUT_FILENO, 0) != 0) std::abort();
  ::lseek(STDOUT_FILENO, 0, SEEK_SET);
}

std::string TakeOutput() {
  // Waiting for a key at the end of input is what pushes the output.
  std::uint8_t key = 0;
  console::TakeKey(key);
  std::string output;
  char chunk[65536];
  ssize_t got;
  off_t offset = 0;
  // pread takes its own offset and leaves the position at which the console writes next unmoved.
  while ((got = ::pread(STDOUT_FILENO, chunk, sizeof chunk, offset)) > 0) {
    output.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  return output;
}

bool HasOnlyOwnControls(std::string_view output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    auto byte = static_cast<unsigned char>(output[i]);
    if (byte == '\r' || byte == '\n' || byte == '\b') continue;  // the console's own moves
    if (byte == 0x1B) {
      // CSI: parameters and intermediates, then one final byte.
      if (i + 1 >= output.size() || output[i + 1] != '[') return false;
      // For ESC [ 2 J this steps to the 2, the loop passes it, and J ends the sequence.
      i += 2;
      while (i < output.size() && static_cast<unsigned char>(output[i]) >= 0x20 &&
             static_cast<unsigned char>(output[i]) <= 0x3F) {
        ++i;
      }
      if (i >= output.size() || static_cast<unsigned char>(output[i]) < 0x40 ||
          static_cast<unsigned char>(output[i]) > 0x7E) {
        return false;
      }
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace fuzz
