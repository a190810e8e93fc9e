// A scan that reads the records where the file's pages are mapped, for a
// program that streams a whole large card file (readercard-tool): no copy
// of the records, and the cost of mapping the pages overlapped with the
// work on them.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "files/file_steps.h"
#include "files/files.h"

namespace files {

namespace {

// A scan holds no more of the file at once than the stretch between what
// it has read and what it released again, and what lies ahead of it. Pages
// go in whole 2 MB steps, as the kernel may map them.
constexpr std::size_t kReleaseStep = 2 << 20;
constexpr std::size_t kLead = 4 << 20;
// Keeps the loads ahead from being left out; both threads store to it.
std::atomic<unsigned char> Sink{0};

}  // namespace

// The whole records of the scan, mapped: the file only grows, and nothing
// below a measure is ever cut off, so the mapping stays good.
struct MappedPages {
  const char* pages = nullptr;
  std::size_t bytes = 0;
  std::size_t recordSize = 0;
  std::vector<std::size_t> linesAhead;
  std::atomic<std::size_t> scanned{0};  // how far the scan has come
  std::size_t released = 0;             // the pages before it that went back
  std::thread toucher;
  std::atomic<bool> isStopped{false};

  // Mapping the pages costs more than reading the records: a second thread
  // touches them a little ahead of the scan, so that the two costs overlap.
  // It takes no signal (they are the main thread's to note). Without a
  // thread to spare (a limit on threads or on memory) the scan faults the
  // pages in itself.
  void StartToucher(std::size_t from) {
    scanned = from;
    released = from / kReleaseStep * kReleaseStep;
    if (from >= bytes) return;
    try {
      toucher = std::thread([this, from] { Touch(from); });
    } catch (const std::system_error&) {
    }
  }
  void Touch(std::size_t from) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    constexpr std::size_t kStep = 64 * 1024;  // what one fault maps around itself
    const volatile char* touched = pages;
    unsigned char seen = 0;
    for (std::size_t at = from; at < bytes && !IsStopped(); at += kStep) {
      // Never behind the scan: pages there may have been released already.
      std::size_t now = scanned.load(std::memory_order_relaxed);
      if (at < now) at = now / kStep * kStep;
      while (at > scanned.load(std::memory_order_relaxed) + kLead && !IsStopped()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      seen ^= static_cast<unsigned char>(touched[at]);
    }
    Sink.store(seen, std::memory_order_relaxed);
  }
  bool IsStopped() const { return isStopped.load(std::memory_order_relaxed); }

  // The pages behind the scan go back to the page cache alone; a record
  // read there again is simply mapped again.
  void NoteScanned(std::size_t offset) {
    scanned.store(offset, std::memory_order_relaxed);
    std::size_t upTo = offset / kReleaseStep * kReleaseStep;
    if (upTo <= released) return;
    // Pages can be mapped again behind the mark after their stretch went
    // back (a touch ahead whose fault waited for the disk ended late, and
    // the kernel maps whole folios around a fault), so each release takes
    // a lead's length behind the mark once more: on a file not yet in the
    // page cache they would otherwise add up to the file's size.
    std::size_t from = released > kLead ? released - kLead : 0;
    ::madvise(const_cast<char*>(pages) + from, upTo - from, MADV_DONTNEED);
    released = upTo;
  }

  // Records lie far apart, too far for the processor to foresee, and a
  // scan handles one before it reads the next: each stall on memory would
  // come alone. So the lines that the program reads of each record are
  // loaded for a group of records at once, where the loads wait together.
  void LoadAhead(std::size_t offset) {
    constexpr std::size_t kGroup = 16;
    std::size_t number = offset / recordSize;
    if (number % kGroup != 0) return;
    NoteScanned(offset);
    std::size_t last = std::min(number + 2 * kGroup, bytes / recordSize);
    unsigned char seen = 0;
    for (std::size_t ahead = number + kGroup; ahead < last; ++ahead) {
      const volatile char* record = pages + ahead * recordSize;
      for (std::size_t line : linesAhead) seen ^= static_cast<unsigned char>(record[line]);
    }
    Sink.store(seen, std::memory_order_relaxed);
  }

  ~MappedPages() {
    isStopped = true;
    if (toucher.joinable()) toucher.join();
    if (pages != nullptr) ::munmap(const_cast<char*>(pages), bytes);
  }
};

void MappedPagesDeleter::operator()(MappedPages* mapped) const { delete mapped; }

Scan MappedScanOf(const RecordFile& file, std::int64_t end, std::int32_t first,
                  std::span<const std::size_t> linesAhead) {
  Scan scan = ScanOf(file, end, first);
  scan.isMappingWanted = true;
  scan.linesAhead.assign(linesAhead.begin(), linesAhead.end());
  return scan;
}

void MapWhenWanted(Scan& scan) {
  if (!scan.isMappingWanted) return;
  scan.isMappingWanted = false;
  auto bytes = static_cast<std::size_t>(scan.end) / scan.recordSize * scan.recordSize;
  if (bytes == 0) return;
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, scan.descriptor, 0);
  if (at == MAP_FAILED) return;
  scan.mapped.reset(new MappedPages);
  scan.mapped->pages = static_cast<const char*>(at);
  scan.mapped->bytes = bytes;
  scan.mapped->recordSize = scan.recordSize;
  for (std::size_t line : scan.linesAhead) {
    if (line < scan.recordSize) scan.mapped->linesAhead.push_back(line);
  }
  scan.mapped->StartToucher(static_cast<std::size_t>(scan.next));
}

const void* NextMappedRecord(Scan& scan) {
  MappedPages& mapped = *scan.mapped;
  auto offset = static_cast<std::size_t>(scan.next);
  if (offset + mapped.recordSize > mapped.bytes) return nullptr;
  mapped.LoadAhead(offset);
  scan.next += static_cast<std::int64_t>(mapped.recordSize);
  return mapped.pages + offset;
}

}  // namespace files
