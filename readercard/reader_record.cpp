// The reader record, the data file that holds the readers, and the steps
// on any file of reader records.
#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "console/cp866.h"
#include "readercard/checks.h"
#include "readercard/readers.h"

namespace readers {

namespace {

constexpr const char* kDataFileName = "DataCard.dat";

files::RecordFile DataFile;
bool DataFileUnavailable = false;

constexpr auto kNoAccess = cp866::Encode("Нет доступа к файлу базы данных.");
constexpr auto kLockWait =
    cp866::Encode("Картотеку занимает другое рабочее место или импорт; ждём. Ctrl-C - выход.");

// A desk kept waiting by another's lock says so, and a Ctrl-C ends it.
bool ShowLockWait(files::LockWait stage) {
  switch (stage) {
    case files::LockWait::kBegun:
      console::BeginOutsideWait(kLockWait);
      break;
    case files::LockWait::kGoingOn:
      console::AttendOutsideWait();
      break;
    case files::LockWait::kEnded:
      console::EndOutsideWait();
      break;
  }
  return false;  // a break ends the program from the console itself
}

// The first open takes its error code itself.
int TakeCodeOf(void (*step)(files::RecordFile&, const char*, std::size_t, runtime::Place)) {
  step(DataFile, kDataFileName, sizeof(ReaderRecord), runtime::Place::current());
  return runtime::TakeErrorCode();
}

}  // namespace

std::int16_t BookCountOf(const ReaderRecord& record) {
  return static_cast<std::int16_t>(record.BookCount[0] | record.BookCount[1] << 8);
}

void SetBookCount(ReaderRecord& record, std::int16_t count) {
  auto bits = static_cast<std::uint16_t>(count);
  record.BookCount[0] = static_cast<std::uint8_t>(bits & 0xFF);
  record.BookCount[1] = static_cast<std::uint8_t>(bits >> 8);
}

int BooksHeld(const ReaderRecord& record) {
  return std::clamp<int>(BookCountOf(record), 0, kBookSlots);
}

std::string_view BookOf(const ReaderRecord& record, int k) {
  return runtime::TextOf(record.Books[static_cast<std::size_t>(k - 1)]);
}

std::string_view NameOf(const ReaderRecord& record) { return runtime::TextOf(record.Name); }
std::string_view PhoneOf(const ReaderRecord& record) { return runtime::TextOf(record.Phone); }
std::string_view BirthDateOf(const ReaderRecord& record) {
  return runtime::TextOf(record.BirthDate);
}

void TellNoAccess() { console::WriteLine(kNoAccess); }

void OpenDataFile() {
  DataFileUnavailable = false;
  files::SetLockWaitHook(ShowLockWait);
  runtime::SuspendFailureTest();
  bool isOpen = TakeCodeOf(files::OpenOrCreateRecordFile) == 0;
  if (!isOpen) {
    DataFileUnavailable = true;
    TellNoAccess();
    runtime::ShortText ignored;
    console::ReadLine(ignored);
    runtime::TakeErrorCode();  // a failed message or read does not stop the start
  }
  runtime::ResumeFailureTest();
  // An append torn by a kill in an earlier run is cut back before anything else.
  if (isOpen) files::RepairRecordFile(DataFile);
}

void CloseDataFile() {
  if (DataFileUnavailable) {
    TellNoAccess();
    return;
  }
  files::CloseRecordFile(DataFile);
}

bool IsDataFileUnavailable() { return DataFileUnavailable; }

void ReopenDataFile(runtime::Place where) {
  if (!files::IsRecordFileOpen(DataFile)) {
    // Never opened: the file is opened by its name like any reopening would.
    return files::OpenRecordFile(DataFile, kDataFileName, sizeof(ReaderRecord), where);
  }
  files::ReopenRecordFile(DataFile, where);
}

void MeasureDataFile(runtime::Place where) { files::MeasureForScan(DataFile, where); }

bool IsDataFileAtEnd(runtime::Place where) { return files::IsAtEnd(DataFile, where); }

void ReadNextReader(ReaderRecord& record, runtime::Place where) {
  files::ReadRecord(DataFile, &record, where);
}

const ReaderRecord* ReadNextReaderInPlace(runtime::Place where) {
  return static_cast<const ReaderRecord*>(files::ReadRecordInPlace(DataFile, where));
}

bool IsNewInDataFile(const ReaderRecord& candidate, runtime::Place where) {
  return IsNewReaderIn(DataFile, candidate, where);
}

bool AppendNewToDataFile(const ReaderRecord& record, runtime::Place where) {
  return AppendNewReader(DataFile, record, where);
}

void PositionAfterLastReader(runtime::Place where) {
  files::SeekRecord(DataFile, files::SizeInRecords(DataFile, where), where);
}

bool IsSameReader(const ReaderRecord& a, const ReaderRecord& b) {
  return runtime::AreTextsEqual(runtime::TextOf(a.Name), runtime::TextOf(b.Name)) &&
         runtime::AreTextsEqual(runtime::TextOf(a.Phone), runtime::TextOf(b.Phone)) &&
         runtime::AreTextsEqual(runtime::TextOf(a.BirthDate), runtime::TextOf(b.BirthDate));
}

namespace {

// From the current position to the end, also after a stored reader was
// found equal: a damaged tail stops the program whatever came before it.
bool IsNewFromHereOn(files::RecordFile& file, const ReaderRecord& candidate, runtime::Place where) {
  bool isNewReader = true;
  ReaderRecord stored;
  while (!files::IsAtEnd(file, where)) {
    files::ReadRecord(file, &stored, where);
    if (IsSameReader(stored, candidate)) isNewReader = false;
  }
  return isNewReader;
}

}  // namespace

bool IsNewReaderIn(files::RecordFile& file, const ReaderRecord& candidate, runtime::Place where) {
  files::ReopenRecordFile(file, where);
  files::MeasureForScan(file, where);
  return IsNewFromHereOn(file, candidate, where);
}

bool AppendNewReader(files::RecordFile& file, const ReaderRecord& record, runtime::Place where) {
  files::LockForAppend(file, where);
  bool isNewReader = IsNewFromHereOn(file, record, where);
  if (isNewReader) files::AppendRecord(file, &record, where);
  files::Unlock(file, where);
  return isNewReader;
}

}  // namespace readers
