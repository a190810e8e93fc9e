#include "readercard-tool/cardfile.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/io.h"
#include "readercard-tool/failure.h"

namespace cardfile {

namespace {

constexpr auto kRecordSize = static_cast<std::int64_t>(sizeof(ReaderRecord));

files::RecordFile Card;
std::string Path;
std::int32_t Whole = 0;
std::int64_t Size = 0;    // up to a torn append, if there is one
std::int64_t Torn = 0;    // the torn append's bytes past Size
files::Lock Locked;       // what the lock of this open cut back
files::TornAppend Found;  // what the last measure found at the journals
files::Batch OpenBatch;
// The next record that NextReader gives, and the reads that serve where
// the file is not mapped.
std::int32_t Next = 0;
files::Scan Reads;

// The whole records as measured, mapped for the scans: the file only
// grows, and nothing below a measure is ever cut back, so the mapping
// stays good and a scan costs no copy of the records.
const char* Mapped = nullptr;
std::size_t MappedBytes = 0;
bool IsMapRefused = false;        // until the next measure: reads serve instead
volatile unsigned char Sink = 0;  // keeps the loads ahead from being left out

// How far the scan has come into the mapping, and the pages before it
// that were let go again: a scan holds no more of the file at once than
// the stretch between the two and what lies ahead of it. Pages go in
// whole 2 MB steps, as the kernel may map them.
std::atomic<std::size_t> Scanned{0};
std::size_t LetGo = 0;
constexpr std::size_t kLetGoStep = 2 << 20;
constexpr std::size_t kLead = 4 << 20;

// Mapping the pages costs more than reading the records: a second thread
// touches them a little ahead of the scan, so that the two costs overlap.
// It takes no signal (they are the main thread's to note) and is joined
// before the pages go, or at the end of the process.
struct PageToucher {
  std::thread thread;
  std::atomic<bool> isStopped{false};

  // Without a thread to spare (a limit on threads or on memory) the scan
  // faults the pages in itself.
  void Start(const char* pages, std::size_t from, std::size_t bytes) {
    isStopped = false;
    try {
      thread = std::thread([this, pages, from, bytes] { Touch(pages, from, bytes); });
    } catch (const std::system_error&) {
    }
  }
  void Touch(const char* pages, std::size_t from, std::size_t bytes) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    constexpr std::size_t kStep = 64 * 1024;  // what one fault maps around itself
    const volatile char* touched = pages;
    unsigned char seen = 0;
    for (std::size_t at = from; at < bytes && !IsStopped(); at += kStep) {
      // Never behind the scan: pages there may have been let go already.
      std::size_t scanned = Scanned.load(std::memory_order_relaxed);
      if (at < scanned) at = scanned / kStep * kStep;
      while (at > Scanned.load(std::memory_order_relaxed) + kLead && !IsStopped()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      seen ^= static_cast<unsigned char>(touched[at]);
    }
    Sink = seen;
  }
  bool IsStopped() const { return isStopped.load(std::memory_order_relaxed); }
  void Stop() {
    isStopped = true;
    if (thread.joinable()) thread.join();
  }
  ~PageToucher() { Stop(); }
};

PageToucher Toucher;

void Unmap() {
  Toucher.Stop();
  if (Mapped != nullptr) ::munmap(const_cast<char*>(Mapped), MappedBytes);
  Mapped = nullptr;
  MappedBytes = 0;
  IsMapRefused = false;
}

// Where the file cannot be mapped, the record file's reads serve.
bool IsMapped() {
  if (Mapped != nullptr) return true;
  if (Whole == 0 || IsMapRefused) return false;
  auto bytes = static_cast<std::size_t>(Whole * kRecordSize);
  Mapped = files::MapRecordFile(Card, bytes);
  IsMapRefused = Mapped == nullptr;
  if (IsMapRefused) return false;
  MappedBytes = bytes;
  // From where the scan begins; a record read on its own needs no help.
  auto from = static_cast<std::size_t>(std::max(Next, 0) * kRecordSize);
  Scanned = from;
  LetGo = from / kLetGoStep * kLetGoStep;
  if (from < MappedBytes) Toucher.Start(Mapped, from, MappedBytes);
  return true;
}

// The pages behind the scan go back to the page cache alone; a record read
// there again is simply mapped again.
void NoteScanned(std::int32_t number) {
  auto offset = static_cast<std::size_t>(number * kRecordSize);
  Scanned.store(offset, std::memory_order_relaxed);
  std::size_t upTo = offset / kLetGoStep * kLetGoStep;
  if (upTo <= LetGo) return;
  ::madvise(const_cast<char*>(Mapped) + LetGo, upTo - LetGo, MADV_DONTNEED);
  LetGo = upTo;
}

const ReaderRecord* MappedRecord(std::int32_t number) {
  return reinterpret_cast<const ReaderRecord*>(Mapped + number * kRecordSize);
}

// Records lie 6402 bytes apart, too far for the processor to foresee, and
// a scan handles one before it reads the next: each stall on memory would
// come alone. So the lines of the fields a scan reads are loaded for a
// group of records at once, where the loads wait together.
void LoadAhead(std::int32_t number) {
  constexpr std::int32_t kGroup = 16;
  constexpr std::size_t kLines[] = {0, 256, 512, 1280, 1344, 1536, 1792};
  if (number % kGroup != 0) return;
  NoteScanned(number);
  std::int32_t last = std::min(number + 2 * kGroup, Whole);
  unsigned char seen = 0;
  for (std::int32_t ahead = number + kGroup; ahead < last; ++ahead) {
    const volatile char* record = Mapped + ahead * kRecordSize;
    for (std::size_t line : kLines) seen ^= static_cast<unsigned char>(record[line]);
  }
  Sink = seen;
}

// A failed step ends the command: main tells the file and the cause.
void ThrowOnFailure(const files::Error& error) {
  if (error) throw failure::FileFailure{error.file, error.code};
}

template <typename Value>
Value ValueOrThrow(files::Outcome<Value> outcome) {
  ThrowOnFailure(outcome.error);
  return std::move(outcome.value);
}

void RefuseUnlessRegular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) throw failure::FileFailure{Path, failure::kNotRegularFile};
}

// Under a lock: the bytes of a torn append are left out of the measure,
// since the next exclusive lock cuts them back.
void MeasureCard() {
  Unmap();
  struct stat status = ValueOrThrow(files::StatusOf(Card));
  RefuseUnlessRegular(status);
  Size = status.st_size;
  Found = ValueOrThrow(files::FindTornAppend(Card));
  Torn = Found.cutTo >= 0 ? Size - Found.cutTo : 0;
  Size -= Torn;
  Whole = static_cast<std::int32_t>(Size / kRecordSize);
  Next = 0;
  Reads = files::ScanOf(Card, Whole * kRecordSize);
}

// Before the open too: opening a FIFO for reading would wait for a writer.
void BindPath(const std::string& path) {
  Path = path;
  Locked = {};
  struct stat status {};
  if (::stat(Path.c_str(), &status) == 0) RefuseUnlessRegular(status);
}

files::Error Opened(bool isForReadingOnly) {
  return files::OpenRecordFile(
      Card, Path, sizeof(ReaderRecord),
      isForReadingOnly ? files::Access::kReadOnly : files::Access::kReadWrite);
}

void LockAndMeasure(Access access) {
  Locked = ValueOrThrow(access == Access::kChange ? files::LockForAppend(Card)
                                                  : files::LockForReading(Card));
  MeasureCard();
  if (access == Access::kChange) return;
  ThrowOnFailure(files::Unlock(Card));
}

std::string BytesAfterWhole(const char* what, std::int64_t bytes) {
  return what + std::to_string(bytes) + " байт после целых записей (их " + std::to_string(Whole) +
         ")";
}

}  // namespace

void OpenCard(const std::string& path, Access access) {
  BindPath(path);
  files::Error opened = Opened(access == Access::kLookOnly);
  // Read and write, so that the shared lock may cut back a torn append as
  // a desk's would; a file that may only be read is read all the same.
  int code = opened.code;
  bool isReadOnly = code == EACCES || code == EPERM || code == EROFS;
  if (access == Access::kRead && isReadOnly) opened = Opened(true);
  ThrowOnFailure(opened);
  LockAndMeasure(access);
}

void OpenOrCreateCard(const std::string& path) {
  BindPath(path);
  ThrowOnFailure(files::OpenOrCreateRecordFile(Card, Path, sizeof(ReaderRecord)));
  LockAndMeasure(Access::kChange);
}

void CloseCard() {
  Unmap();
  if (Card.descriptor < 0) return;
  ThrowOnFailure(files::CloseRecordFile(Card));
}

const std::string& CardPath() { return Path; }

std::int32_t WholeRecords() { return Whole; }

std::int64_t TailBytes() { return Size - Whole * kRecordSize; }

std::string TailText() { return BytesAfterWhole("повреждённый хвост: ", TailBytes()); }

std::int64_t TornBytes() { return Torn; }

std::int64_t TornBytesCut() { return Locked.tornBytesCut; }

std::string TornText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченное добавление: ", bytes);
}

std::string JournalPath() { return files::JournalNameOf(Path.c_str()); }

const ReaderRecord* NextReader() {
  if (Next >= Whole) return nullptr;
  std::int32_t number = Next++;
  if (IsMapped()) {
    LoadAhead(number);
    return MappedRecord(number);
  }
  return static_cast<const ReaderRecord*>(ValueOrThrow(files::NextRecord(Reads)));
}

void ReadReaderAt(std::int32_t number, ReaderRecord& record) {
  if (number >= 0 && number < Whole && IsMapped()) {
    std::memcpy(&record, MappedRecord(number), sizeof record);
    return;
  }
  files::Scan one = files::ScanOf(Card, Whole * kRecordSize, number);
  const void* stored = ValueOrThrow(files::NextRecord(one));
  if (stored == nullptr) throw failure::FileFailure{Path, io::kShortRead};
  std::memcpy(&record, stored, sizeof record);
}

std::string ReadTail() {
  return ValueOrThrow(files::ReadBytes(Card, static_cast<off_t>(Whole * kRecordSize),
                                       static_cast<std::size_t>(TailBytes())));
}

void CutTail() {
  ThrowOnFailure(files::CutBackTo(Card, Whole * kRecordSize));
  MeasureCard();
}

void ScanFrom(std::int32_t number) {
  Unmap();  // the helper thread touches pages from where the scan begins
  Next = number;
  Reads = files::ScanOf(Card, Whole * kRecordSize, number);
}

void BeginBatch() { OpenBatch = ValueOrThrow(files::BeginBatch(Card, Locked)); }

void AppendToBatch(const ReaderRecord* records, std::size_t count) {
  ThrowOnFailure(files::AppendToBatch(OpenBatch, records, count));
}

void CommitBatch() { ThrowOnFailure(files::CommitBatch(OpenBatch)); }

int TakeBackBatch() { return files::TakeBackBatch(OpenBatch).code; }

bool IsTornBatch() { return Locked.tornBytesCut != 0 ? Locked.isTornBatch : Found.isBatch; }

std::string TornBatchText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченный импорт: ", bytes);
}

std::string UnfinishedText(std::int64_t bytes) {
  return IsTornBatch() ? TornBatchText(bytes) : TornText(bytes);
}

const std::vector<std::string>& OddJournals() { return Found.strayJournals; }

std::string TornJournalPath() { return Found.journal.empty() ? JournalPath() : Found.journal; }

std::string CutJournalPath() {
  return Locked.tornJournal.empty() ? JournalPath() : Locked.tornJournal;
}

}  // namespace cardfile
