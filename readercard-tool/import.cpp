// import: readers from outside judged by the field rules as the input
// streams past, then appended as one batch, all of them or none; readers
// already there are skipped.
//
// Memory does not grow with the records: while the input is read, each new
// reader leaves its hash and its three texts that make it the same reader,
// and its whole texts go to a spool file; the records are built from the
// spool only for the append. The card file is locked exclusively only for
// the append: first the readers that other desks added meanwhile are
// checked, then the batch is written in large chunks and synced once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/io.h"
#include "files/files.h"
#include "readercard-tool/cardfile.h"
#include "readercard-tool/commands.h"
#include "readercard-tool/failure.h"
#include "readercard-tool/fields.h"
#include "readercard-tool/sameness.h"

namespace commands {

namespace {

using readers::ReaderRecord;

constexpr const char* kStandardInput = "стандартный ввод";
constexpr std::size_t kChunkRecords = 160;  // about 1 MB a write
constexpr std::size_t kSpoolBuffer = 1 << 20;

// --- signals ------------------------------------------------------------

// The handlers only note the signal; the import looks at it between
// chunks of its reading and writing, and on every way out.
volatile std::sig_atomic_t StopSignal = 0;

void NoteStop(int signal) { StopSignal = signal; }

void CatchStops() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read waiting on a pipe ends at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

struct Stopped {};

void ThrowIfStopped() {
  if (StopSignal != 0) throw Stopped{};
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// Ends the process as the signal would have, now that the batch is taken
// back: a shell sees the usual status and stops its script too.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

// --- the input ----------------------------------------------------------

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

// --- the spool: new readers' texts, for building their records later ----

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

struct Spool {
  int descriptor = -1;
  std::string path;  // for messages
  std::string buffer;
  off_t written = 0;
  off_t read = 0;
  std::size_t next = 0;
};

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

// --- what the duplicate check keeps -------------------------------------

// A reader of the input that is to be appended: its hash, where its three
// texts lie in the flat block of texts, and where it stood in the input.
struct NewReader {
  std::uint64_t hash;
  std::size_t identity;
  std::int32_t line;
  std::int32_t element;
};

// A reader skipped, and why: the stored record (from 1) or the new reader
// it repeats.
struct Skipped {
  std::int32_t line;
  std::int32_t element;
  std::int32_t storedAt;
  std::int32_t earlier;  // index into the new readers, when storedAt is 0
};

using Identity = readers::ReaderIdentity;

// The three texts of every new reader, one after another in blocks that
// never move or grow: a block that doubled as it grew would hold the
// texts twice for a moment.
constexpr std::size_t kIdentityBlock = 1 << 20;

struct Identities {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t used = kIdentityBlock;  // of the last block
};

struct Import {
  std::string path;
  std::string label;
  exchange::Format format;
  runtime::CalendarDate today;
  int refusals = 0;
  // Stored readers' hashes with their record numbers, sorted.
  std::vector<std::pair<std::uint64_t, std::int32_t>> stored;
  std::int32_t storedWhole = 0;
  std::deque<NewReader> newReaders;  // grows without moving what it holds
  Identities identities;
  // Open addressing over newReaders, by hash: index + 1, 0 for a free slot.
  std::vector<std::uint32_t> table;
  std::vector<Skipped> skipped;
  std::vector<bool> isAppendedMeanwhile;
  Spool spool;
  bool isBatchBegun = false;
};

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

// The number (from 1) of a stored record of the same reader, or 0.
std::int32_t FindStored(const Import& import, std::uint64_t hash, const Identity& identity) {
  auto first = std::lower_bound(import.stored.begin(), import.stored.end(),
                                std::make_pair(hash, std::int32_t{0}));
  for (auto it = first; it != import.stored.end() && it->first == hash; ++it) {
    ReaderRecord record;
    cardfile::ReadReaderAt(it->second, record);
    if (readers::IsSameReader(readers::IdentityOf(record), identity)) return it->second + 1;
  }
  return 0;
}

// Under the shared lock only for the measure: the stored readers' hashes.
void ReadStoredReaders(Import& import) {
  import.storedWhole = cardfile::WholeRecords();
  import.stored.reserve(static_cast<std::size_t>(import.storedWhole));
  for (std::int32_t number = 0; const ReaderRecord* record = cardfile::NextReader(); ++number) {
    if ((number & 1023) == 0) ThrowIfStopped();
    import.stored.emplace_back(sameness::HashOfReader(*record), number);
  }
  std::sort(import.stored.begin(), import.stored.end());
}

// --- judging ------------------------------------------------------------

std::string WhereIs(int line, int element) {
  std::string where = "строка " + std::to_string(line);
  if (element == 0) return where;
  return "читатель " + std::to_string(element) + " (" + where + ")";
}

void Refuse(Import& import, const exchange::Refusal& refusal) {
  ++import.refusals;
  std::string field = refusal.field.empty() ? "" : refusal.field + ": ";
  failure::Say(import.label + ": " + WhereIs(refusal.line, refusal.element) + ": " + field +
               refusal.reason);
}

fields::ReaderTexts TextsOf(const exchange::InputReader& reader) {
  fields::ReaderTexts texts{
      reader.name, reader.phone, reader.birthDate, static_cast<int>(reader.books.size()), {}};
  for (const std::string& book : reader.books) texts.books.push_back(book);
  return texts;
}

bool IsJudgedSound(Import& import, const exchange::InputReader& reader) {
  bool isSound = true;
  for (const fields::Problem& problem : fields::JudgeReader(TextsOf(reader), import.today)) {
    bool isJson = import.format == exchange::Format::kJson;
    Refuse(import, {reader.line, reader.element,
                    isJson ? fields::JsonNameOf(problem) : problem.field, problem.reason});
    isSound = false;
  }
  return isSound;
}

// Judged as it comes; once any reader is refused nothing will be appended,
// and only the refusals are still worth finding.
void TakeReader(Import& import, exchange::InputReader& reader) {
  if (!IsJudgedSound(import, reader) || import.refusals > 0) return;
  Identity identity{reader.name, reader.phone, reader.birthDate};
  std::uint64_t hash = sameness::HashOfReader(identity);
  if (std::int32_t storedAt = FindStored(import, hash, identity)) {
    import.skipped.push_back({reader.line, reader.element, storedAt, 0});
    return;
  }
  if (std::int64_t earlier = FindNewReader(import, hash, identity); earlier >= 0) {
    import.skipped.push_back({reader.line, reader.element, 0, static_cast<std::int32_t>(earlier)});
    return;
  }
  std::size_t at = PutIdentity(import.identities, identity);
  import.newReaders.push_back({hash, at, reader.line, reader.element});
  GrowTable(import);
  PlaceInTable(import, static_cast<std::uint32_t>(import.newReaders.size() - 1));
  SpoolReader(import.spool, reader);
}

void ReadAndJudge(Import& import, const std::string& inputName) {
  InputFile input{STDIN_FILENO, import.label};
  if (inputName != "-") {
    input.descriptor = files::OpenFile(inputName.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.descriptor < 0) throw failure::FileFailure{inputName, errno};
  }
  exchange::InputSink sink{[&import](exchange::InputReader& reader) { TakeReader(import, reader); },
                           [&import](exchange::Refusal&& refusal) { Refuse(import, refusal); }};
  try {
    exchange::ReadInput(
        import.format,
        [&input](char* buffer, std::size_t capacity) { return ReadSome(input, buffer, capacity); },
        sink);
  } catch (...) {
    if (inputName != "-") ::close(input.descriptor);
    throw;
  }
  if (inputName != "-") ::close(input.descriptor);
  FlushSpool(import.spool);
}

// --- the append ---------------------------------------------------------

// Readers other desks stored since the first look are skipped too.
void CheckAppendedMeanwhile(Import& import) {
  import.isAppendedMeanwhile.assign(import.newReaders.size(), false);
  cardfile::ScanFrom(import.storedWhole);
  for (std::int32_t number = import.storedWhole;
       const ReaderRecord* record = cardfile::NextReader(); ++number) {
    Identity identity = readers::IdentityOf(*record);
    std::int64_t found = FindNewReader(import, sameness::HashOfReader(*record), identity);
    if (found < 0 || import.isAppendedMeanwhile[static_cast<std::size_t>(found)]) continue;
    import.isAppendedMeanwhile[static_cast<std::size_t>(found)] = true;
    const NewReader& reader = import.newReaders[static_cast<std::size_t>(found)];
    import.skipped.push_back({reader.line, reader.element, number + 1, 0});
  }
}

std::int64_t AppendBatch(Import& import) {
  if (std::count(import.isAppendedMeanwhile.begin(), import.isAppendedMeanwhile.end(), false) ==
      0) {
    return 0;  // nothing new: no batch, no sync
  }
  std::vector<ReaderRecord> chunk(kChunkRecords);
  std::size_t filled = 0;
  std::int64_t appended = 0;
  import.spool.buffer.clear();
  import.isBatchBegun = true;
  cardfile::BeginBatch();
  for (std::size_t i = 0; i < import.newReaders.size(); ++i) {
    BuildRecord(import.spool, chunk[filled]);
    if (import.isAppendedMeanwhile[i]) continue;
    ++appended;
    if (++filled < chunk.size()) continue;
    ThrowIfStopped();
    cardfile::AppendToBatch(chunk.data(), filled);
    filled = 0;
  }
  ThrowIfStopped();
  if (filled > 0) cardfile::AppendToBatch(chunk.data(), filled);
  ThrowIfStopped();
  cardfile::CommitBatch();
  return appended;
}

// --- the summary --------------------------------------------------------

void ListSkipped(Import& import) {
  std::stable_sort(import.skipped.begin(), import.skipped.end(),
                   [](const Skipped& a, const Skipped& b) { return a.line < b.line; });
  for (const Skipped& skipped : import.skipped) {
    std::string why;
    if (skipped.storedAt != 0) {
      why = "читатель уже записан (запись " + std::to_string(skipped.storedAt) + ")";
    } else {
      const NewReader& earlier = import.newReaders[static_cast<std::size_t>(skipped.earlier)];
      why = earlier.element == 0 ? "тот же читатель, что в строке " + std::to_string(earlier.line)
                                 : "тот же читатель, что " + WhereIs(earlier.line, earlier.element);
    }
    failure::Say(import.label + ": " + WhereIs(skipped.line, skipped.element) + ": " + why +
                 ", пропущен");
  }
}

// A damaged tail is a problem of the file, told as check tells it.
bool IsTailDamaged(const Import& import) {
  if (cardfile::TailBytes() == 0) return false;
  failure::Say(import.path + ": " + cardfile::TailText() + "; сначала readercard-tool repair");
  cardfile::CloseCard();
  return true;
}

bool DoesCardExist(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

int RunImport(Import& import, const std::string& inputName) {
  if (DoesCardExist(import.path)) {
    cardfile::OpenCard(import.path, cardfile::Access::kRead);
    if (IsTailDamaged(import)) return failure::kProblemsFound;
    ReadStoredReaders(import);
  }
  import.spool.descriptor = OpenSpool();
  import.spool.path = TemporaryDirectory();
  ReadAndJudge(import, inputName);
  cardfile::CloseCard();
  if (import.refusals > 0) {
    failure::Say(import.path +
                 ": ничего не добавлено, отказов: " + std::to_string(import.refusals));
    return failure::kProblemsFound;
  }
  ThrowIfStopped();
  cardfile::OpenOrCreateCard(import.path);
  if (IsTailDamaged(import)) return failure::kProblemsFound;
  CheckAppendedMeanwhile(import);
  std::int64_t appended = AppendBatch(import);
  cardfile::CloseCard();
  ListSkipped(import);
  failure::Say(import.path + ": добавлено читателей: " + std::to_string(appended) +
               ", пропущено: " + std::to_string(import.skipped.size()));
  return failure::kSuccess;
}

// Every way out but the commit leaves the card file as it was.
void TakeBack(Import& import) {
  if (int code = cardfile::TakeBackBatch()) {
    failure::Say(import.path + ": добавленное не убрано: " + failure::MessageOf(code) +
                 "; его уберёт следующий запуск readercard или readercard-tool repair");
  }
  try {
    cardfile::CloseCard();
  } catch (const failure::FileFailure&) {  // the lock goes with the process all the same
  }
  if (import.spool.descriptor >= 0) ::close(import.spool.descriptor);
  import.spool.descriptor = -1;
}

}  // namespace

int ImportReaders(const std::string& path, exchange::Format format, const std::string& inputName) {
  CatchStops();
  // On the heap, so that all it holds can go before running out of memory
  // is told.
  auto import = std::make_unique<Import>();
  import->path = path;
  import->label = inputName == "-" ? kStandardInput : inputName;
  import->format = format;
  import->today = runtime::Today();
  try {
    int status = RunImport(*import, inputName);
    TakeBack(*import);
    return status;
  } catch (const Stopped&) {
    TakeBack(*import);
    failure::Say(path + ": прервано сигналом " + SignalName(StopSignal) + ", ничего не добавлено");
    EndBySignal(StopSignal);
  } catch (const std::bad_alloc&) {
    TakeBack(*import);
    import.reset();
    failure::Say(path + ": не хватило памяти, ничего не добавлено");
    return failure::kFileFailed;
  } catch (const failure::FileFailure& failed) {
    TakeBack(*import);
    if (!import->isBatchBegun) throw;
    failure::Say(failed.path + ": " + failure::MessageOf(failed.code));
    failure::Say(path + ": ничего не добавлено");
    return failure::kFileFailed;
  }
}

}  // namespace commands
