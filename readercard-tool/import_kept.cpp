// What an import keeps of its new readers meanwhile: their whole texts in
// a spool file, for building their records only for the append, and the
// three texts that make each the same reader, found again by hash.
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

void SpoolReader(Spool& spool, const exchange::InputReader& reader) {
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

// Where the texts went, counted over all the blocks.
std::size_t PutIdentity(Identities& identities, const Identity& identity) {
  static std::string bytes;  // kept between calls: a reader costs no allocation
  bytes.clear();
  PutText(bytes, identity.name);
  PutText(bytes, identity.phone);
  PutText(bytes, identity.birthDate);
  if (identities.used + bytes.size() > kIdentityBlock) {
    identities.blocks.push_back(std::make_unique<char[]>(kIdentityBlock));
    identities.used = 0;
  }
  std::memcpy(identities.blocks.back().get() + identities.used, bytes.data(), bytes.size());
  std::size_t at = (identities.blocks.size() - 1) * kIdentityBlock + identities.used;
  identities.used += bytes.size();
  return at;
}

Identity IdentityAt(const Import& import, std::size_t at) {
  const char* bytes = import.identities.blocks[at / kIdentityBlock].get() + at % kIdentityBlock;
  std::string_view texts[3];
  for (std::string_view& text : texts) {
    auto length = static_cast<std::uint8_t>(*bytes);
    text = std::string_view(bytes + 1, length);
    bytes += 1 + length;
  }
  return {texts[0], texts[1], texts[2]};
}

std::size_t SlotOf(const Import& import, std::uint64_t hash) {
  return static_cast<std::size_t>(hash) & (import.table.size() - 1);
}

// The index of a new reader who is the same, or -1.
std::int64_t FindNewReader(const Import& import, std::uint64_t hash, const Identity& identity) {
  if (import.table.empty()) return -1;
  for (std::size_t slot = SlotOf(import, hash);; slot = (slot + 1) & (import.table.size() - 1)) {
    std::uint32_t entry = import.table[slot];
    if (entry == 0) return -1;
    const NewReader& candidate = import.newReaders[entry - 1];
    if (candidate.hash == hash &&
        readers::IsSameReader(IdentityAt(import, candidate.identity), identity)) {
      return entry - 1;
    }
  }
}

void PlaceInTable(Import& import, std::uint32_t index) {
  std::size_t slot = SlotOf(import, import.newReaders[index].hash);
  while (import.table[slot] != 0) slot = (slot + 1) & (import.table.size() - 1);
  import.table[slot] = index + 1;
}

// At most half full, so that a search meets a free slot soon.
void GrowTable(Import& import) {
  if (import.newReaders.size() * 2 <= import.table.size()) return;
  import.table.assign(std::max<std::size_t>(1024, import.table.size() * 2), 0);
  for (std::size_t i = 0; i < import.newReaders.size(); ++i) {
    PlaceInTable(import, static_cast<std::uint32_t>(i));
  }
}

}  // namespace import_batch
