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
std::int64_t Size = 0;  // up to a torn append, if there is one
std::int64_t Torn = 0;  // the torn append's bytes past Size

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
  auto from = static_cast<std::size_t>(std::max(files::PositionOf(Card), 0) * kRecordSize);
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

// The files steps keep their first error code while the failure test is
// suspended, as it is for the whole run of the tool.
void ThrowOnFailure() {
  if (int code = runtime::TakeErrorCode()) throw failure::FileFailure{Path, code};
}

void RefuseUnlessRegular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) throw failure::FileFailure{Path, failure::kNotRegularFile};
}

// Under a lock: the bytes of a torn append are left out of the measure,
// since the next exclusive lock cuts them back.
void MeasureCard() {
  Unmap();
  struct stat status {};
  if (int code = files::StatusOfRecordFile(Card, status)) {
    throw failure::FileFailure{Path, code};
  }
  RefuseUnlessRegular(status);
  Size = status.st_size;
  std::int64_t kept = files::FindTornAppend(Card);
  ThrowOnFailure();
  Torn = kept >= 0 ? Size - kept : 0;
  Size -= Torn;
  Whole = static_cast<std::int32_t>(Size / kRecordSize);
}

// Before the open too: opening a FIFO for reading would wait for a writer.
void BindPath(const std::string& path) {
  runtime::SuspendFailureTest();
  Path = path;
  struct stat status {};
  if (::stat(Path.c_str(), &status) == 0) RefuseUnlessRegular(status);
}

int OpenedCode(bool isForReadingOnly) {
  if (isForReadingOnly) {
    files::OpenRecordFileForReading(Card, Path.c_str(), sizeof(ReaderRecord));
  } else {
    files::OpenRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
  }
  return runtime::TakeErrorCode();
}

void LockAndMeasure(Access access) {
  if (access == Access::kChange) {
    files::LockForAppend(Card);
  } else {
    files::LockForReading(Card);
  }
  ThrowOnFailure();
  MeasureCard();
  if (access == Access::kChange) return;
  files::Unlock(Card);
  ThrowOnFailure();
}

std::string BytesAfterWhole(const char* what, std::int64_t bytes) {
  return what + std::to_string(bytes) + " байт после целых записей (их " + std::to_string(Whole) +
         ")";
}

}  // namespace

void OpenCard(const std::string& path, Access access) {
  BindPath(path);
  int code = OpenedCode(access == Access::kLookOnly);
  // Read and write, so that the shared lock may cut back a torn append as
  // a desk's would; a file that may only be read is read all the same.
  bool isReadOnly = code == EACCES || code == EPERM || code == EROFS;
  if (access == Access::kRead && isReadOnly) code = OpenedCode(true);
  if (code != 0) throw failure::FileFailure{Path, code};
  LockAndMeasure(access);
}

void OpenOrCreateCard(const std::string& path) {
  BindPath(path);
  files::OpenOrCreateRecordFile(Card, Path.c_str(), sizeof(ReaderRecord));
  ThrowOnFailure();
  LockAndMeasure(Access::kChange);
}

void CloseCard() {
  Unmap();
  if (!files::IsRecordFileOpen(Card)) return;
  files::CloseRecordFile(Card);
  ThrowOnFailure();
}

const std::string& CardPath() { return Path; }

std::int32_t WholeRecords() { return Whole; }

std::int64_t TailBytes() { return Size - Whole * kRecordSize; }

std::string TailText() { return BytesAfterWhole("повреждённый хвост: ", TailBytes()); }

std::int64_t TornBytes() { return Torn; }

std::int64_t TornBytesCut() { return files::TornBytesCutOf(Card); }

std::string TornText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченное добавление: ", bytes);
}

std::string JournalPath() { return files::JournalNameOf(Path.c_str()); }

const ReaderRecord* NextReader() {
  std::int32_t next = files::PositionOf(Card);
  if (next >= Whole) return nullptr;
  if (IsMapped()) {
    LoadAhead(next);
    files::SeekRecord(Card, next + 1);
    return MappedRecord(next);
  }
  const void* stored = files::ReadRecordInPlace(Card);
  ThrowOnFailure();
  return static_cast<const ReaderRecord*>(stored);
}

void ReadReaderAt(std::int32_t number, ReaderRecord& record) {
  if (number >= 0 && number < Whole && IsMapped()) {
    std::memcpy(&record, MappedRecord(number), sizeof record);
    return;
  }
  files::SeekRecord(Card, number);
  files::ReadRecord(Card, &record);
  ThrowOnFailure();
}

std::string ReadTail() {
  std::string tail(static_cast<std::size_t>(TailBytes()), '\0');
  std::size_t taken = 0;
  int code = files::ReadRecordFileBytes(Card, tail.data(), tail.size(),
                                        static_cast<off_t>(Whole * kRecordSize), taken);
  if (code == 0 && taken < tail.size()) code = io::kShortRead;
  if (code != 0) throw failure::FileFailure{Path, code};
  return tail;
}

void CutTail() {
  files::CutBackTo(Card, Whole * kRecordSize);
  ThrowOnFailure();
  MeasureCard();
}

void ScanFrom(std::int32_t number) {
  files::SeekRecord(Card, number);
  ThrowOnFailure();
}

void BeginBatch() {
  files::BeginBatch(Card);
  ThrowOnFailure();
}

void AppendToBatch(const ReaderRecord* records, std::size_t count) {
  files::AppendToBatch(Card, records, count);
  ThrowOnFailure();
}

void CommitBatch() {
  files::CommitBatch(Card);
  ThrowOnFailure();
}

int TakeBackBatch() { return files::TakeBackBatch(Card); }

bool IsTornBatch() { return files::IsTornBatchOf(Card); }

std::string TornBatchText(std::int64_t bytes) {
  return BytesAfterWhole("незаконченный импорт: ", bytes);
}

std::string UnfinishedText(std::int64_t bytes) {
  return IsTornBatch() ? TornBatchText(bytes) : TornText(bytes);
}

const std::vector<std::string>& OddJournals() { return files::OddJournalsOf(Card); }

std::string TornJournalPath() {
  const std::string& torn = files::TornJournalOf(Card);
  return torn.empty() ? JournalPath() : torn;
}

}  // namespace cardfile
