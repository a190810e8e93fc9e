// The card file named on the command line, reached through the same record
// file steps as readercard's data file. A failed step throws
// failure::FileFailure naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "readercard/readers.h"

namespace cardfile {

using readers::ReaderRecord;

// The lock held from the opening to the close, as readercard takes it:
// shared to read, exclusive to append or cut.
enum class Lock { kShared, kExclusive };

// Opens an existing card file at its first record, under the lock; to
// share it, the file need only be readable.
void OpenCard(const std::string& path, Lock lock);
// Opens the card file, or creates it empty when there is none; exclusive.
void OpenOrCreateCard(const std::string& path);
// Closing lets the lock go.
void CloseCard();
const std::string& CardPath();

// Whole records, and the bytes past the last of them (a damaged tail).
std::int32_t WholeRecords();
std::int64_t TailBytes();
// "повреждённый хвост: N байт после последней целой записи (W)"
std::string TailText();

// The next whole record where it lies in the read window, valid until the
// next step on the file; nullptr after the last one, the tail never read.
const ReaderRecord* NextReader();
void ReadReaderAt(std::int32_t number, ReaderRecord& record);  // from 0

std::string ReadTail();
// Cuts the file back to its whole records and puts the cut on disk.
void CutTail();

// Appends the record after the last one with readercard's crash-safe
// append, on disk before it returns.
void AppendReader(const ReaderRecord& record);
// Takes back every record appended since the file was opened.
void TakeBackAppended();

}  // namespace cardfile
