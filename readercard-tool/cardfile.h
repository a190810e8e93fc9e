// The card file named on the command line, reached through the same record
// file steps as readercard's data file. A failed step throws
// failure::FileFailure naming the file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "readercard/reader_record.h"

namespace cardfile {

using readers::ReaderRecord;

// How the card file is held, with readercard's locks. To read, it is
// measured and scanned as files/files.h tells. kLookOnly writes nothing:
// a torn append left by a killed desk is measured and told, not cut off;
// kRead cuts it back as a desk's scan would, where the file may be
// written. kChange holds the exclusive lock until the close.
enum class Access { kLookOnly, kRead, kChange };

// A wait for another process's lock on the card file that lasts is told
// on standard error; `isGivenUp`, when set, is asked all along whether to
// give the wait up (a signal to stop has come): the step that waits then
// fails with EINTR.
void AskWhileWaiting(bool (*isGivenUp)());

// Opens an existing card file at its first record; to read it, the file
// need only be readable. Anything but a regular file is refused.
void OpenCard(const std::string& path, Access access);
// As OpenCard with kChange, for repair, which may cut the file: only the
// file at the path itself, never where a link there leads, nor (in a
// directory that others may write) a file that has another name too.
void OpenCardToCut(const std::string& path);
// Opens the card file, or creates it empty when there is none; exclusive.
void OpenOrCreateCard(const std::string& path);
// Closing lets the lock go.
void CloseCard();
const std::string& CardPath();
// The open card file's status.
struct stat CardStatus();

// Whole records, and the bytes past the last of them (a damaged tail).
std::int32_t WholeRecords();
std::int64_t TailBytes();
// "повреждённый хвост: N байт после целых записей (их W)"
std::string TailText();
// A torn append past the whole records: the bytes still there (never cut
// when looking only), or those that the lock cut off.
std::int64_t TornBytes();
std::int64_t TornBytesCut();
// "незаконченное добавление: N байт после целых записей (их W)"
std::string TornText(std::int64_t bytes);
std::string JournalPath();

// The next whole record where it lies in the read window, valid until the
// next step on the file; nullptr after the last one, the tail never read.
const ReaderRecord* NextReader();
void ReadReaderAt(std::int32_t number, ReaderRecord& record);  // from 0
// Only the start of the record: its three texts, its book count and its
// first book; the rest of `record` is left as it was.
void ReadReaderStartAt(std::int32_t number, ReaderRecord& record);

std::string ReadTail();
// Cuts the file back to its whole records and puts the cut on disk.
void CutTail();

// The next NextReader gives record `number` (from 0).
void ScanFrom(std::int32_t number);

// Under kChange: records appended behind one journal, all kept or none.
// Begin puts the journal on disk; the records go after the whole ones in
// the order given, unsynced; Commit syncs them once and lets the journal
// go. Any other way out takes the batch back, and so does the next lock
// of a process killed before the commit.
void BeginBatch();
void AppendToBatch(const ReaderRecord* records, std::size_t count);
void CommitBatch();
// Cuts the file back to its size before the batch, when one is open;
// answers 0 or the error code, so that it may run on any way out.
int TakeBackBatch();

// Whether the torn bytes told or cut off were an unfinished batch (an
// import that died) rather than one torn append; its words for them:
// "незаконченный импорт: N байт после целых записей (их W)"
bool IsTornBatch();
std::string TornBatchText(std::int64_t bytes);
// The torn bytes in the words of what left them: TornBatchText or TornText.
std::string UnfinishedText(std::int64_t bytes);
// What stands at the journal's name (or a desk's own journal name) and is
// not a journal that a desk of the card file could have written: never
// read as one, never cutting anything.
const std::vector<std::string>& NonJournals();
// Empty when this user may remove the object at `name` (one of
// NonJournals), as repair does; otherwise who may: "его владелец U;
// убрать его может только владелец или владелец каталога (D)".
std::string WhoMustRemove(const std::string& name);
// The journal that names the torn bytes told: JournalPath(), or a desk's
// own journal next to it; and the one that named the bytes the lock cut.
std::string TornJournalPath();
std::string CutJournalPath();

}  // namespace cardfile
