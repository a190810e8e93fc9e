// The readers of the card file: the record of "DataCard.dat", the data
// file that stays open for the whole run, and the operations of the menu.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/runtime.h"
#include "files/files.h"

namespace readers {

constexpr int kBookSlots = 20;

// One reader as stored: 6402 bytes, every field at a fixed offset, no gaps.
struct ReaderRecord {
  runtime::ShortText Name;
  runtime::ShortText BirthDate;
  runtime::ShortText Phone;
  std::array<std::uint8_t, 512> Reserved;
  std::array<std::uint8_t, 2> BookCount;  // 16-bit signed, little-endian
  std::array<runtime::ShortText, kBookSlots> Books;
};
static_assert(sizeof(ReaderRecord) == 6402 && alignof(ReaderRecord) == 1);
static_assert(offsetof(ReaderRecord, Name) == 0);
static_assert(offsetof(ReaderRecord, BirthDate) == 256);
static_assert(offsetof(ReaderRecord, Phone) == 512);
static_assert(offsetof(ReaderRecord, Reserved) == 768);
static_assert(offsetof(ReaderRecord, BookCount) == 1280);
static_assert(offsetof(ReaderRecord, Books) == 1282);

std::int16_t BookCountOf(const ReaderRecord& record);
void SetBookCount(ReaderRecord& record, std::int16_t count);
// The slots a listing may look at: BookCount within 0 to 20, whatever
// another writer left in the field.
int BooksHeld(const ReaderRecord& record);
// The k-th book entry (from 1) as stored.
std::string_view BookOf(const ReaderRecord& record, int k);
std::string_view NameOf(const ReaderRecord& record);
std::string_view PhoneOf(const ReaderRecord& record);
std::string_view BirthDateOf(const ReaderRecord& record);
// What joins a reader's book entries wherever they are listed on one line;
// plain ASCII, so the same bytes in code page 866 and in UTF-8.
constexpr std::string_view kBookSeparator = "; ";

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
//
// The same reader: Name, Phone and BirthDate each equal, byte for byte.
bool IsSameReader(const ReaderRecord& a, const ReaderRecord& b);
// Scans the whole file as measured under the shared lock, from record 0;
// true when no stored reader is the same as the candidate.
files::Outcome<bool> IsNewReaderIn(files::RecordFile& file, const ReaderRecord& candidate);
// Under the exclusive lock: scans the file again, since another process
// may have stored the same reader meanwhile, and appends the record only
// if it is still new. Answers whether the record was written.
files::Outcome<bool> AppendNewReader(files::RecordFile& file, const ReaderRecord& record);

// The menu's operations.
void RegisterReader();
void SearchReaders();
void ReportPensioners();
void ReportDebtors();

// Showing a listed reader: the block on the screen and the report line.
void ShowReader(const ReaderRecord& record);
runtime::ShortText ReportLineOf(const ReaderRecord& record);
files::Error WriteReaderLine(files::TextFile& report, const ReaderRecord& record);

// The listing rules, on today's date as given.
bool IsPensionAge(std::int16_t day, std::int16_t month, std::int16_t year,
                  const runtime::CalendarDate& today);
bool IsBookOverdue(std::int16_t day, std::int16_t month, std::int16_t year,
                   const runtime::CalendarDate& today);

}  // namespace readers
