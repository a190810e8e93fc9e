// Files in the working directory: text files written line by line with
// CR LF, and record files of a fixed record size. Every step reports its
// failure through runtime::ReportFailure with the caller's place.
//
// A record file may be shared by several processes at once. Each of them
// reads under a shared lock and appends under an exclusive one (open file
// description locks on the whole file, so two descriptors of one process
// exclude each other too); a waiting process waits silently. An append
// first writes a journal beside the file ("<name>.journal": the size before
// the append, the new record, a checksum) and removes it once the record is
// on disk, so a kill or a power loss at any moment leaves the file as it
// was before the append or with the whole record: whoever locks the file
// next cuts back a torn append that the journal names. A fragment that no
// journal names is left as it is (a scan then meets it as a short read).
//
// A scan:    ReopenRecordFile, MeasureForScan, IsAtEnd/ReadRecord to the
//            measured end. The file only grows, and a cut-back only ever
//            removes bytes past a size measured under the lock, so the
//            scan needs the lock only for the measure: a scan stalled
//            between reads (its process stopped, a slow terminal) keeps no
//            append and no start waiting.
// An append: LockForAppend (the file at record 0, so that the caller can
//            check again what it checked before it had the lock),
//            AppendRecord, Unlock.
// A batch:   LockForAppend, BeginBatch, AppendToBatch as often as needed,
//            CommitBatch (or TakeBackBatch on any other way out), Unlock.
//            Its journal names only the size before it, so a death before
//            the commit has removed that journal takes the whole batch back.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "console/runtime.h"

namespace files {

using runtime::Place;

struct TextFile {
  int descriptor = -1;
  bool isRegular = false;  // a regular file: only whole lines are ever kept
  bool isBeside = false;   // written beside its name, renamed over it at the end
  bool isDropped = false;  // a break came while waiting for a FIFO's reader
  std::string name, besideName;
  std::size_t buffered = 0;
  std::int64_t flushedBytes = 0;  // written to the file so far
  std::int64_t wholeBytes = 0;    // of whole lines, in the file and the buffer
  std::array<char, 8192> buffer{};
};

// Creates the file empty for writing. A regular file (or none yet) is
// written beside its name and put in its place whole by the close, so a
// reader of the name only ever meets one writer's whole report; a device
// or a FIFO is written through (a FIFO with no reader is waited for, and
// a break ends the wait: the file is then dropped, the break taken at the
// next console step). In a sticky directory that others may write, a
// link that neither the user nor the directory's owner made is not
// followed, and another user's file there is neither emptied nor written:
// both fail with EACCES.
void CreateTextFile(TextFile& file, const char* name, Place where = Place::current());
// Writes the line and CR LF.
void WriteTextLine(TextFile& file, std::string_view line, Place where = Place::current());
// A regular file is complete on disk, in its place, once this returns; a
// device or a pipe (/dev/null, a FIFO, a terminal) has taken every byte.
void CloseTextFile(TextFile& file, Place where = Place::current());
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

// Reads go through a fixed window of whole records, so a scan costs one
// system call per window instead of one per record.
constexpr std::size_t kReadAheadBytes = 128 * 1024;

struct RecordFile {
  int descriptor = -1;
  const char* name = nullptr;
  std::size_t recordSize = 0;
  std::int32_t position = 0;       // the record that the next read or write reaches
  bool directoryUnsynced = false;  // created in this run, entry not yet on disk
  std::int64_t tornBytesCut = 0;   // by the last lock: the torn append it cut back
  bool isTornBatch = false;        // what the last lock cut or FindTornAppend found is a batch
  bool isJournalStuck = false;     // the last lock could not let a journal go: no append
  std::string journalName;         // of the last append or batch begun
  std::vector<std::string> oddJournals;  // what FindTornAppend met at journals' names
  std::string tornJournal;               // the journal that names what FindTornAppend found
  std::int64_t batchStart = -1;          // the size before the open batch; -1: none
  std::int64_t batchEnd = 0;             // where the batch's next record goes
  std::int64_t scanLimit = -1;           // bytes that reads reach, by MeasureForScan; -1: all
  std::int64_t windowOffset = 0;         // the file bytes that the window holds
  std::size_t windowLength = 0;
  std::array<char, kReadAheadBytes> window{};
};

// Opens an existing file for reading and writing, at record 0.
void OpenRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                    Place where = Place::current());
// Opens an existing file for scans only, so that one without write access
// can be read; a torn append left in it cannot be cut back then.
void OpenRecordFileForReading(RecordFile& file, const char* name, std::size_t recordSize,
                              Place where = Place::current());
// Creates a new empty file; never touches a file that already exists.
void CreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                      Place where = Place::current());
// Opens the file, or creates it when it cannot be opened. A file that
// appears between the two (another process starting at the same moment) is
// opened as it is, never emptied.
void OpenOrCreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                            Place where = Place::current());
// Closes the file and opens it again by its name, at record 0.
void ReopenRecordFile(RecordFile& file, Place where = Place::current());
void CloseRecordFile(RecordFile& file, Place where = Place::current());

bool IsAtEnd(RecordFile& file, Place where = Place::current());
std::int32_t SizeInRecords(RecordFile& file, Place where = Place::current());
void SeekRecord(RecordFile& file, std::int32_t record, Place where = Place::current());
// Fewer bytes than a whole record is a short read.
void ReadRecord(RecordFile& file, void* record, Place where = Place::current());
// The same read without the copy: the record where it lies in the window,
// valid until the next step on the file; nullptr after a failure.
const void* ReadRecordInPlace(RecordFile& file, Place where = Place::current());
// Writes one whole record in one call and puts it on disk before returning.
// A short write leaves the file as it was before the call. Not journaled:
// appends go through AppendRecord.
void WriteRecord(RecordFile& file, const void* record, Place where = Place::current());

// Takes the shared lock for a scan, after cutting back a torn append (not
// on a file opened for reading only: its scan meets the torn tail).
void LockForReading(RecordFile& file, Place where = Place::current());
// Under the shared lock, taken as LockForReading does and released again:
// the file's size in bytes (a fragment past the last whole record
// included, so that the scan meets it), below which IsAtEnd and ReadRecord
// keep until the next lock.
void MeasureForScan(RecordFile& file, Place where = Place::current());
// Takes the exclusive lock, cuts back a torn append, and puts the file at
// record 0.
void LockForAppend(RecordFile& file, Place where = Place::current());
// Releases either lock. Closing the file releases it too.
void Unlock(RecordFile& file, Place where = Place::current());
// Under LockForAppend: measures the file, writes the record after its last
// whole record, journaled as above, and leaves the position after it. Where
// the journal may not be created (the directory not writable by this user,
// or read-only) the record is written without it, so a kill in the middle
// of that write can leave a fragment.
void AppendRecord(RecordFile& file, const void* record, Place where = Place::current());
// A batch: records appended behind one journal, kept all together or not
// at all. Under LockForAppend (held until the commit or the take-back is
// over, so that nothing else is appended meanwhile and no scan measures
// the batch's bytes): measures the file and writes the batch journal (the
// size of its whole records), on disk with its directory entry before it
// returns. Where no journal may be made the batch is refused.
void BeginBatch(RecordFile& file, Place where = Place::current());
// Writes `count` whole records after those that the batch has appended so
// far; not synced. A failure leaves the batch open for TakeBackBatch.
void AppendToBatch(RecordFile& file, const void* records, std::size_t count,
                   Place where = Place::current());
// Syncs the data once, then removes the journal and puts its removal on
// disk: the batch is kept. A failure on the way takes the batch back.
void CommitBatch(RecordFile& file, Place where = Place::current());
// Cuts the file back to its size before the batch, syncs it and removes
// the journal; nothing when no batch is open. Answers 0 or the error code
// instead of stopping, so that it may be used on any way out. Where the
// cut fails, the journal stays for the next lock to cut back.
int TakeBackBatch(RecordFile& file);

// Start-up: takes the exclusive lock just long enough to cut back a torn
// append left by a process that was killed.
void RepairRecordFile(RecordFile& file, Place where = Place::current());
// Under either lock, writing nothing: the size that the next exclusive
// lock cuts the file back to for a torn append or an unfinished batch
// (isTornBatch tells which), or -1 when there is none.
std::int64_t FindTornAppend(RecordFile& file, Place where = Place::current());

// Under LockForAppend: cuts the file back to `size` bytes (never longer)
// and puts the cut on disk; the tool's repair of a damaged tail.
void CutBackTo(RecordFile& file, std::int64_t size, Place where = Place::current());
// What FindTornAppend met at a journal's name that is not a journal (in
// oddJournals): removed, a directory only when empty. Answers 0 or the
// error code.
int RemoveOddJournal(const std::string& name);
// A new file holding `bytes`, on disk with its directory entry before it
// returns; an existing file or a link of that name is never touched, but
// for this user's own file that holds the start of `bytes` (the same save,
// cut short, perhaps with zeros after it), which is completed.
void SaveNewFile(const char* name, std::string_view bytes, Place where = Place::current());

// The journal of a record file's appends and batches, and the bytes that
// an append of `record` to a file of `sizeBefore` bytes puts into it, or
// a batch begun at that size. The two forms differ in length (a batch
// journal is shorter than any append journal), so neither is ever read
// as the other; each carries its own checksum.
std::string JournalNameOf(const char* name);
std::string JournalBytesOf(const RecordFile& file, std::int64_t sizeBefore, const void* record);
std::string BatchJournalBytesOf(std::int64_t sizeBefore);

// What a program that holds a record file for a whole command asks of it
// (readercard-tool), so that it needs none of the fields above.
bool IsRecordFileOpen(const RecordFile& file);
// The record that the next read reaches.
std::int32_t PositionOf(const RecordFile& file);
// Answers 0 or the error code.
int StatusOfRecordFile(const RecordFile& file, struct stat& status);
// The file's first `bytes` mapped for reading, or nullptr; let go with munmap.
const char* MapRecordFile(const RecordFile& file, std::size_t bytes);
// io::ReadFully, on the record file.
int ReadRecordFileBytes(const RecordFile& file, char* bytes, std::size_t count, off_t offset,
                        std::size_t& taken);
// What the last lock and the last FindTornAppend found.
std::int64_t TornBytesCutOf(const RecordFile& file);
bool IsTornBatchOf(const RecordFile& file);
const std::vector<std::string>& OddJournalsOf(const RecordFile& file);
const std::string& TornJournalOf(const RecordFile& file);

// Every file the programs open goes through OpenFile, so that none ever
// takes descriptor 0, 1 or 2: a program started with a standard stream
// closed would otherwise send that stream's reads or writes to the file.
// Answers the descriptor (3 or above), or -1 with errno set.
int OpenFile(const char* name, int flags, mode_t mode = 0);
// Moves a descriptor below 3 to the lowest free one from 3, close-on-exec;
// answers it, or -1 with errno set and the descriptor closed.
int KeepOffStandardStreams(int descriptor);
// The directory `name` for reading its entries, opened as OpenFile does;
// nullptr with errno set.
DIR* OpenDirectory(const char* name);

}  // namespace files
