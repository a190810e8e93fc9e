// The input of an import: a file or standard input, read a chunk at a
// time and handed to the judge reader by reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "base/io.h"
#include "files/files.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/import_batch.h"
#include "readercard-tool/progress.h"
#include "readercard-tool/xlsx.h"

namespace import_batch {

namespace {

// The bytes read so far give the progress of a file whose size is known.
// The count is kept by the reading thread and read by the judging one.
struct InputFile {
  int descriptor = -1;
  std::string label;
  std::atomic<std::int64_t> bytesRead{0};
};

std::size_t ReadSome(InputFile& input, char* buffer, std::size_t capacity) {
  for (;;) {
    ThrowIfStopped();
    ssize_t count = ::read(input.descriptor, buffer, capacity);
    if (count >= 0) input.bytesRead += count;
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw failure::FileFailure{input.label, errno};
  }
}

// The first bytes, enough to tell a workbook.
std::string ReadHead(InputFile& input) {
  char bytes[4];
  std::size_t taken = 0;
  while (taken < sizeof bytes) {
    std::size_t got = ReadSome(input, bytes + taken, sizeof bytes - taken);
    if (got == 0) break;
    taken += got;
  }
  return std::string(bytes, taken);
}

// A workbook on standard input goes to a file first: its archive is read
// from its end.
std::string SpoolWorkbook(InputFile& input, const std::string& head, std::string& temporary) {
  temporary = TemporaryDirectory() + "/readercard-tool-XXXXXX";
  int descriptor = files::KeepOffStandardStreams(::mkostemp(temporary.data(), O_CLOEXEC));
  if (descriptor < 0) throw failure::FileFailure{TemporaryDirectory(), errno};
  std::string chunk = head;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    if (int code = io::WriteAll(descriptor, chunk)) {
      ::close(descriptor);
      throw failure::FileFailure{temporary, code};
    }
    std::size_t got = ReadSome(input, buffer.data(), buffer.size());
    if (got == 0) break;
    chunk.assign(buffer.data(), got);
  }
  ::close(descriptor);
  return temporary;
}

void ReadWorkbook(Import& import, InputFile& input, const std::string& inputName,
                  const std::string& head, const exchange::InputSink& sink) {
  if (!xlsx::IsBuiltIn()) {
    sink.takeRefusal({1, 0, 0, "", xlsx::kMissingText});
    return;
  }
  std::string temporary;
  std::string path = inputName == "-" ? SpoolWorkbook(input, head, temporary) : inputName;
  try {
    xlsx::ReadWorkbook(path, import.form, sink);
  } catch (...) {
    if (!temporary.empty()) ::unlink(temporary.c_str());
    throw;
  }
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

void ReadText(Import& import, InputFile& input, std::string head, const exchange::InputSink& sink) {
  exchange::ReadInput(
      import.form,
      [&input, head = std::move(head)](char* buffer, std::size_t capacity) mutable {
        if (head.empty()) return ReadSome(input, buffer, capacity);
        std::size_t taken = head.copy(buffer, capacity);
        head.erase(0, taken);
        return taken;
      },
      sink);
}

// The size of a regular file, or -1 for a pipe, a terminal or a device.
std::int64_t SizeOfRegularFile(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return status.st_size;
}

}  // namespace

void ReadAndJudge(Import& import, const std::string& inputName) {
  InputFile input{STDIN_FILENO, import.label};
  if (inputName != "-") {
    input.descriptor = files::OpenFile(inputName.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.descriptor < 0) throw failure::FileFailure{inputName, errno};
  }
  progress::Begin("импорт: чтение входа", "читателей", -1, SizeOfRegularFile(input.descriptor));
  std::int64_t readersRead = 0;
  exchange::InputSink sink{[&import, &input, &readersRead](exchange::InputReader& reader) {
                             progress::Advance(++readersRead, input.bytesRead.load());
                             TakeReader(import, reader);
                           },
                           [&import](exchange::Refusal&& refusal) { Refuse(import, refusal); },
                           [&import](exchange::Refusal&& warning) { Warn(import, warning); },
                           &import.mapped};
  ReadInto read = [&import, &input, &inputName](const exchange::InputSink& found) {
    std::string head = ReadHead(input);
    bool isWorkbook = xlsx::LooksLikeWorkbook(head);
    if (import.form.format == exchange::Format::kXlsx ||
        (isWorkbook && !import.form.isFormatGiven)) {
      ReadWorkbook(import, input, inputName, head, found);
    } else if (isWorkbook) {
      found.takeRefusal({1, 0, 0, "", "это книга xlsx: загрузите с --format xlsx"});
    } else {
      ReadText(import, input, std::move(head), found);
    }
  };
  try {
    ReadBeside(read, sink);
  } catch (...) {
    if (inputName != "-") ::close(input.descriptor);
    throw;
  }
  if (inputName != "-") ::close(input.descriptor);
  progress::End();
  FlushSpool(import.spool);
}

}  // namespace import_batch
