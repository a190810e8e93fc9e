// The input of an import: a file or standard input, read a chunk at a
// time and handed to the judge reader by reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "readercard-tool/failure.h"
#include "readercard-tool/import_batch.h"

namespace import_batch {

namespace {

struct InputFile {
  int descriptor = -1;
  std::string label;
};

std::size_t ReadSome(const InputFile& input, char* buffer, std::size_t capacity) {
  for (;;) {
    ThrowIfStopped();
    ssize_t count = ::read(input.descriptor, buffer, capacity);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw failure::FileFailure{input.label, errno};
  }
}

}  // namespace

void ReadAndJudge(Import& import, const std::string& inputName) {
  InputFile input{STDIN_FILENO, import.label};
  if (inputName != "-") {
    input.descriptor = ::open(inputName.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.descriptor < 0) throw failure::FileFailure{inputName, errno};
  }
  exchange::InputSink sink{[&import](exchange::InputReader& reader) { TakeReader(import, reader); },
                           [&import](exchange::Refusal&& refusal) { Refuse(import, refusal); },
                           [&import](exchange::Refusal&& warning) { Warn(import, warning); },
                           &import.mapped};
  try {
    exchange::ReadInput(
        import.form,
        [&input](char* buffer, std::size_t capacity) { return ReadSome(input, buffer, capacity); },
        sink);
  } catch (...) {
    if (inputName != "-") ::close(input.descriptor);
    throw;
  }
  if (inputName != "-") ::close(input.descriptor);
  FlushSpool(import.spool);
}

}  // namespace import_batch
