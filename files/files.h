// Files in the working directory: text files written line by line with
// CR LF, and record files of a fixed record size. Every step answers what
// it found or its error (the code and the file's name); none stops the
// program and none keeps its result for a later call to read.
//
// A record file may be shared by several processes at once. Each of them
// reads under a shared lock and appends under an exclusive one (open file
// description locks on the whole file, so two descriptors of one process
// exclude each other too); a wait that lasts is told to a hook (see
// SetLockWaitHook), which may give it up. An append
// first writes a journal next to the file ("<name>.journal": the size
// before the append, the new record, a checksum) and removes it once the
// record is on disk, so a kill or a power loss at any moment leaves the
// file as it was before the append or with the whole record: whoever locks
// the file next cuts off a torn append that the journal names. A fragment
// that no journal names is left as it is (a scan then meets it as a short
// read).
//
// A scan:    ReopenRecordFile, MeasureForScan, NextRecord until it answers
//            nullptr. The file only grows, and a cut only ever
//            removes bytes past a size measured under the lock, so the
//            scan needs the lock only for the measure: a scan stalled
//            between reads (its process stopped, a slow terminal) keeps no
//            append and no start waiting.
// An append: LockForAppend, a scan of what is there now (ScanOf, SizeOf),
//            so that the caller can check again what it checked before it
//            had the lock, AppendRecord, Unlock.
// A batch:   LockForAppend, BeginBatch, AppendToBatch as often as needed,
//            CommitBatch (the Batch takes itself back on any other way
//            out), Unlock. Its journal names only the size before it, so a
//            death before the commit has removed that journal takes the
//            whole batch back.
//
// The journal's integers (the sizes and the checksums) are 64-bit and in
// the byte order of the machine that wrote them: a card file and its
// journal are used where they are, never carried to another machine with
// a journal left next to them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace files {

using io::kNotOpen;
using io::kShortRead;
using io::kShortWrite;

// What a failed step met: the system's error code (or one of the codes
// above) and the name of the file it was working on.
struct Error {
  int code = 0;
  std::string file;
  explicit operator bool() const { return code != 0; }
};

// What a step found, or its error (the value is then left as it starts).
template <typename Value>
struct Outcome {
  Value value{};
  Error error;
};

// The text files

struct TextFile {
  int descriptor = -1;
  bool isRegular = false;    // a regular file: only whole lines are ever kept
  bool isTemporary = false;  // written under a temporary name, renamed over its own at the end
  bool isDropped = false;    // a break came while waiting for a FIFO's reader
  std::string name;          // as given: what a failure names
  std::string target;        // where the links at the name lead
  std::string temporaryName;
  std::size_t buffered = 0;
  std::int64_t flushedBytes = 0;  // written to the file so far
  std::int64_t wholeBytes = 0;    // of whole lines, in the file and the buffer
  std::array<char, 8192> buffer{};
};

// Creates the file empty for writing. A regular file (or none yet) is
// written under a temporary name in its directory and put in its place
// whole by the close, so a reader of the name only ever meets one
// writer's whole report; a device or a FIFO is written through (a FIFO
// with no reader is waited for, and a break ends the wait: the file is
// then dropped). Where a temporary file is stale beside the name (left by
// a process of this user that is gone), it is removed first. In a
// directory that others may write (a group's or a sticky one), a link
// that neither the user nor the directory's owner made is not followed,
// and another user's object there is neither emptied nor written through
// (in a directory that is not sticky it is replaced): both fail with
// EACCES.
Error CreateTextFile(TextFile& file, std::string_view name);
// Writes the line and CR LF.
Error WriteTextLine(TextFile& file, std::string_view line);
// A regular file is complete on disk, in its place, once this returns; a
// device or a pipe (/dev/null, a FIFO, a terminal) has taken every byte.
Error CloseTextFile(TextFile& file);
// How a program with a keyboard lets a break end the wait for a FIFO's
// reader: `begin` before the first pause, `isBrokenAfterPause` for each
// pause of kReaderWaitStep nanoseconds (answering whether a break came),
// `end` once the wait is over. Without one the wait lasts until a reader
// comes.
constexpr long kReaderWaitStep = 50 * 1000 * 1000;
struct ReaderWait {
  void (*begin)();
  bool (*isBrokenAfterPause)();
  void (*end)();
};
void SetReaderWait(const ReaderWait& wait);
// Every other way out (a break, a fatal stop, SIGTERM or SIGHUP) puts an
// open regular file in its place with the whole lines written so far.
// Async-signal-safe; the program makes it the run-time's leave hook.
void LeaveOpenTextFile();

// The record files

struct RecordFile {
  int descriptor = -1;
  std::string name;
  std::size_t recordSize = 0;
  bool isEntryUnsynced = false;  // created in this run, its name not yet on disk
};

enum class Access { kReadWrite, kReadOnly };

// Opens an existing file. kReadOnly: for scans only, so that one without
// write access can be read; a torn append left in it cannot be cut off
// then. Only a regular file is a record file (anything else: EINVAL).
Error OpenRecordFile(RecordFile& file, std::string_view name, std::size_t recordSize,
                     Access access = Access::kReadWrite);
// Opens the file, or creates it when it cannot be opened. A file that
// appears between the two (another process starting at the same moment) is
// opened as it is, never emptied.
Error OpenOrCreateRecordFile(RecordFile& file, std::string_view name, std::size_t recordSize);
// Closes the file and opens it again by its name.
Error ReopenRecordFile(RecordFile& file);
Error CloseRecordFile(RecordFile& file);
// The file's size in bytes, a fragment past the last whole record included.
Outcome<std::int64_t> SizeOf(const RecordFile& file);

// What a lock found and did before it was held: the bytes of torn appends
// or unfinished batches it cut off, whether the last of them was a batch,
// and the journal that named it; and whether a journal stayed that could
// not be removed or emptied, which keeps every append away (it would cut
// the new record back).
struct Lock {
  std::int64_t tornBytesCut = 0;
  bool isTornBatch = false;
  std::string tornJournal;
  bool isJournalStuck = false;
};
// A lock that another process holds is waited for. A wait that lasts
// (about a second) is told to the hook, if one is set: when it begins,
// again and again while it goes on (every few tens of milliseconds), and
// when the lock comes. The hook answers true to give the wait up: the step
// then fails with EINTR. It is told kEnded after kBegun in either case.
enum class LockWait { kBegun, kGoingOn, kEnded };
using LockWaitHook = bool (*)(LockWait stage);
void SetLockWaitHook(LockWaitHook hook);

// Takes the shared lock, after cutting back a torn append (not on a file
// opened for reading only: its scan meets the torn tail).
Outcome<Lock> LockForReading(RecordFile& file);
// Takes the exclusive lock and cuts off a torn append.
Outcome<Lock> LockForAppend(RecordFile& file);
// Releases either lock. Closing the file releases it too.
Error Unlock(RecordFile& file);
// Start-up: takes the exclusive lock just long enough to cut off a torn
// append left by a process that was killed.
Outcome<Lock> RepairRecordFile(RecordFile& file);

// Reads go through a window of whole records, so a scan costs one system
// call per window instead of one per record. The window is the scan's.
constexpr std::size_t kReadAheadBytes = 128 * 1024;

struct MappedPages;
struct MappedPagesDeleter {
  void operator()(MappedPages* mapped) const;
};

struct Scan {
  int descriptor = -1;
  std::string name;
  std::size_t recordSize = 0;
  std::int64_t end = 0;   // the bytes the scan reaches
  std::int64_t next = 0;  // where the next record starts
  std::int64_t windowOffset = 0;
  std::size_t windowLength = 0;
  std::vector<char> window;
  bool isMappingWanted = false;  // mapped at the first read: a scan never read maps nothing
  std::vector<std::size_t> linesAhead;
  std::unique_ptr<MappedPages, MappedPagesDeleter> mapped;  // or none: the window reads
};
// A scan of the file up to `end` bytes, from record `first`; it reads
// nothing yet. Valid while the file stays open.
Scan ScanOf(const RecordFile& file, std::int64_t end, std::int32_t first = 0);
// The same scan reading the whole records below `end` where the file's
// pages are mapped, for a program that streams a large file: no copy, the
// pages mapped a little ahead by a second thread and released again
// behind the scan, so that it holds a few megabytes at most, and the
// bytes at `linesAhead` in each record (what the program reads of it)
// loaded for a group of records at once. Where the file cannot be mapped,
// the window reads.
Scan MappedScanOf(const RecordFile& file, std::int64_t end, std::int32_t first,
                  std::span<const std::size_t> linesAhead);
// Under the shared lock, taken as LockForReading takes it and released
// again: a scan from record 0 to the file's size then (a fragment past the
// last whole record included, so that the scan meets it; on a file opened
// for reading only, short of a torn append that it could not cut off).
Outcome<Scan> MeasureForScan(RecordFile& file);
// The next record where it lies in the window, valid until the next step
// of the scan; nullptr at the end. Bytes past the last whole record are a
// short read.
Outcome<const void*> NextRecord(Scan& scan);

// Record `number` (from 0) where the scan reaches it, read on its own
// without moving the scan: valid until the scan's next step; nullptr past
// its end.
Outcome<const void*> RecordAt(Scan& scan, std::int32_t number);
// The same for only the first `bytes` of the record (all of it at most):
// what a look-up compares, without copying the rest.
Outcome<const void*> RecordStartAt(Scan& scan, std::int32_t number, std::size_t bytes);

// Under LockForAppend: writes the record after the file's last whole
// record, journaled as above, and answers the record's number (from 0).
// Where the journal may not be created (the directory not writable by this
// user, or read-only) the record is written without it, so a kill in the
// middle of that write can leave a fragment.
Outcome<std::int32_t> AppendRecord(RecordFile& file, const Lock& lock, const void* record);

// Records appended behind one journal, kept all together or not at all.
// Not copied: moved, and whoever holds it last takes it back at its end
// unless it was committed.
struct Batch {
  RecordFile* file = nullptr;  // nullptr: no batch open
  std::string journal;
  std::int64_t start = 0;      // the file's size before the batch
  std::int64_t end = 0;        // where the batch's next record goes
  std::int64_t unstarted = 0;  // from here on, no write-back asked for yet
  Batch() = default;
  Batch(Batch&& other) noexcept;
  Batch& operator=(Batch&& other) noexcept;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();
};
// Under LockForAppend (held until the commit or the take-back is over, so
// that nothing else is appended meanwhile and no scan measures the batch's
// bytes): writes the batch journal (the size of the file's whole records),
// on disk with its directory entry before it returns. Where no journal may
// be made the batch is refused.
Outcome<Batch> BeginBatch(RecordFile& file, const Lock& lock);
// Writes `count` whole records after those that the batch has appended so
// far; not synced, but the write-back of every few megabytes is started
// at once, so that the commit's sync waits for little. A failure leaves
// the batch open to be taken back.
Error AppendToBatch(Batch& batch, const void* records, std::size_t count);
// Syncs the data once, then removes the journal and puts its removal on
// disk: the batch is kept. A failure on the way takes the batch back.
Error CommitBatch(Batch& batch);
// Cuts the file back to its size before the batch, syncs it and removes
// the journal; nothing when no batch is open. Where the cut fails, the
// journal stays for the next lock to cut off.
Error TakeBackBatch(Batch& batch);

// What a look at the journals found, writing nothing: the size that the
// next exclusive lock cuts the file back to for a torn append or an
// unfinished batch, or -1 when there is none, which of the two it is and
// the journal that names it; and what lay at journals' names that is not a
// journal a writer of the card file could have made (never read as one).
struct TornAppend {
  std::int64_t cutTo = -1;
  bool isBatch = false;
  std::string journal;
  std::vector<std::string> nonJournals;
};
// Under either lock.
Outcome<TornAppend> FindTornAppend(const RecordFile& file);

// Under LockForAppend: cuts the file back to `size` bytes (never longer)
// and puts the cut on disk; the tool's repair of a damaged tail.
Error TruncateTo(RecordFile& file, std::int64_t size);
// What FindTornAppend found at a journal's name that is not a journal:
// removed, a directory only when empty.
Error RemoveNonJournal(const std::string& name);
// A new file holding `bytes`, on disk with its directory entry before it
// returns; an existing file or a link of that name is never touched, but
// for this user's own file that holds the start of `bytes` (the same save,
// cut short, perhaps with zeros after it), which is completed. Readable
// by no more users than `like` (the file the bytes come from): its
// permission bits at most, and the group's only where its group is like's.
Error SaveNewFile(const std::string& name, std::string_view bytes, const struct stat& like);

// The journal of a record file's appends and batches, and the bytes that
// an append of `record` to a file of `sizeBefore` bytes puts into it, or
// a batch begun at that size. The two forms differ in length (a batch
// journal is shorter than any append journal), so neither is ever read
// as the other; each carries its own checksum.
std::string JournalNameOf(std::string_view name);
std::string JournalBytesOf(std::size_t recordSize, std::int64_t sizeBefore, const void* record);
std::string BatchJournalBytesOf(std::int64_t sizeBefore);

// What the tool asks of a card file it holds for a whole command.
Outcome<struct stat> StatusOf(const RecordFile& file);
// `count` bytes at `offset`; fewer is a short read.
Outcome<std::string> ReadBytes(const RecordFile& file, off_t offset, std::size_t count);

// Every file the programs open goes through OpenFile, so that none ever
// takes descriptor 0, 1 or 2: a program started with a standard stream
// closed would otherwise send that stream's reads or writes to the file.
// Answers the descriptor (3 or above), or -1 with errno set.
int OpenFile(const char* name, int flags, mode_t mode = 0);
// Moves a descriptor below 3 to the lowest free one from 3, close-on-exec;
// answers it, or -1 with errno set and the descriptor closed.
int KeepOffStandardStreams(int descriptor);
// Each of descriptors 0, 1 and 2 that is closed is held by a descriptor
// that can be neither read nor written (O_PATH): a read or a write there
// fails as on a closed descriptor, and no file opened later, by this code
// or by a library's own open, takes that number.
void HoldClosedStandardStreams();
// The directory `name` for reading its entries, opened as OpenFile does;
// nullptr with errno set.
DIR* OpenDirectory(const char* name);

}  // namespace files
