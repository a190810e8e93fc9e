// What an import keeps of its new readers meanwhile: everything in a spool
// file, read again to settle the repeats among them and to build their
// records only for the append; in memory only their hashes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/io.h"
#include "files/files.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/import_batch.h"

namespace import_batch {

namespace {

constexpr std::size_t kSpoolBuffer = 1 << 20;

}  // namespace

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// A file with no name: it goes with its descriptor, however the tool ends.
int OpenSpool() {
  std::string directory = TemporaryDirectory();
  int descriptor =
      files::OpenFile(directory.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor >= 0) return descriptor;
  std::string name = directory + "/readercard-tool-XXXXXX";
  descriptor = files::KeepOffStandardStreams(::mkostemp(name.data(), O_CLOEXEC));
  if (descriptor < 0) throw failure::FileFailure{directory, errno};
  ::unlink(name.c_str());
  return descriptor;
}

void FlushSpool(Spool& spool) {
  if (int code = io::WriteAll(spool.descriptor, spool.buffer)) {
    throw failure::FileFailure{spool.path, code};
  }
  spool.written += static_cast<off_t>(spool.buffer.size());
  spool.buffer.clear();
}

void PutText(std::string& out, std::string_view text) {
  out += static_cast<char>(std::min(text.size(), runtime::kShortTextLimit));
  out.append(text.substr(0, runtime::kShortTextLimit));
}

void SpoolReader(Spool& spool, const SpooledHead& head, const exchange::InputReader& reader) {
  spool.buffer.append(reinterpret_cast<const char*>(&head), sizeof head);
  PutText(spool.buffer, reader.name);
  PutText(spool.buffer, reader.phone);
  PutText(spool.buffer, reader.birthDate);
  spool.buffer += static_cast<char>(reader.books.size());
  for (const std::string& book : reader.books) PutText(spool.buffer, book);
  if (spool.buffer.size() >= kSpoolBuffer) FlushSpool(spool);
}

// Makes at least `count` bytes of the spool lie in the buffer after `next`.
void FillSpool(Spool& spool, std::size_t count) {
  spool.buffer.erase(0, spool.next);
  spool.next = 0;
  char chunk[64 * 1024];
  while (spool.buffer.size() < count) {
    std::size_t taken = 0;
    int code = io::ReadFully(spool.descriptor, chunk, sizeof chunk, spool.read, taken);
    if (code == 0 && taken == 0) code = io::kShortRead;
    if (code != 0) throw failure::FileFailure{spool.path, code};
    spool.read += static_cast<off_t>(taken);
    spool.buffer.append(chunk, taken);
  }
}

std::string_view TakeSpooled(Spool& spool, std::size_t count) {
  if (spool.buffer.size() - spool.next < count) FillSpool(spool, count);
  std::string_view bytes(spool.buffer.data() + spool.next, count);
  spool.next += count;
  return bytes;
}

std::string_view TakeText(Spool& spool) {
  auto length = static_cast<std::uint8_t>(TakeSpooled(spool, 1)[0]);
  return TakeSpooled(spool, length);
}

// The record as registration writes it: zero wherever no field is.
void BuildRecord(Spool& spool, ReaderRecord& record) {
  record = ReaderRecord{};
  record.Name = runtime::MakeShortText(TakeText(spool));
  record.Phone = runtime::MakeShortText(TakeText(spool));
  record.BirthDate = runtime::MakeShortText(TakeText(spool));
  auto count = static_cast<std::uint8_t>(TakeSpooled(spool, 1)[0]);
  readers::SetBookCount(record, static_cast<std::int16_t>(count));
  for (std::size_t k = 0; k < count; ++k) {
    std::string_view book = TakeText(spool);
    if (k < record.Books.size()) record.Books[k] = runtime::MakeShortText(book);
  }
}

void RewindSpool(Spool& spool) {
  spool.buffer.clear();
  spool.next = 0;
  spool.read = 0;
}

SpooledHead TakeHead(Spool& spool) {
  SpooledHead head;
  std::memcpy(&head, TakeSpooled(spool, sizeof head).data(), sizeof head);
  return head;
}

}  // namespace import_batch
