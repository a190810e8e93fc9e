// readercard's data file, "DataCard.dat", open for the whole run, and the
// access steps of the operations on it.
#pragma once

#include "console/runtime.h"
#include "files/files.h"
#include "readercard/reader_record.h"

namespace readers {

// Start-up: opens "DataCard.dat", or creates it; when neither works, says
// so and waits for Enter, and the data file counts as unavailable.
void OpenDataFile();
// The exit item: closes the file, or repeats the unavailable message.
void CloseDataFile();
bool IsDataFileUnavailable();
// The message of a data file that could not be opened, on its own line.
void TellNoAccess();

// The failure test of every access step on the data file and the report:
// a failed step is the fatal stop, at the place of the operation's step.
void StopOnFailure(const files::Error& error, runtime::Place where);

// The access steps of the operations; any failure is the fatal stop. A
// scan is ReopenDataFile, MeasureDataFile, then NextReader until it
// answers nullptr: the scan of files/files.h.
void ReopenDataFile(runtime::Place where = runtime::Place::current());
void MeasureDataFile(runtime::Place where = runtime::Place::current());
// The next reader where it lies in the read window, valid until the next
// step of the scan; nullptr after the last one.
const ReaderRecord* NextReader(runtime::Place where = runtime::Place::current());
// IsNewReaderIn and AppendNewReader below, on the data file.
bool IsNewInDataFile(const ReaderRecord& candidate,
                     runtime::Place where = runtime::Place::current());
bool AppendNewToDataFile(const ReaderRecord& record,
                         runtime::Place where = runtime::Place::current());

// Steps on any file of reader records (readercard passes its DataFile).
// Locks and the crash-safe append are those of files/files.h.
// Scans the whole file as measured under the shared lock, from record 0;
// true when no stored reader is the same as the candidate.
files::Outcome<bool> IsNewReaderIn(files::RecordFile& file, const ReaderRecord& candidate);
// Under the exclusive lock: scans the file again, since another process
// may have stored the same reader meanwhile, and appends the record only
// if it is still new. Answers whether the record was written.
files::Outcome<bool> AppendNewReader(files::RecordFile& file, const ReaderRecord& record);

}  // namespace readers
