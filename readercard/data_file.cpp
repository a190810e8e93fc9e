// The data file that holds the readers, and the steps on any file of
// reader records.
#include "readercard/data_file.h"

#include <string_view>

#include "console/console.h"
#include "console/cp866.h"

namespace readers {

namespace {

files::RecordFile DataFile;
files::Scan DataScan;  // the scan in progress, from MeasureDataFile on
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

}  // namespace

void TellNoAccess() { console::WriteLine(kNoAccess); }

void StopOnFailure(const files::Error& error, runtime::Place where) {
  if (error) runtime::ReportFailure(error.code, where, error.file);
}

void OpenDataFile() {
  DataFileUnavailable = false;
  files::SetLockWaitHook(ShowLockWait);
  if (files::OpenOrCreateRecordFile(DataFile, kDataFileName, sizeof(ReaderRecord))) {
    DataFileUnavailable = true;
    TellNoAccess();
    runtime::ShortText ignored;
    console::ReadLine(ignored);
    return;
  }
  // An append torn by a kill in an earlier run is cut off before anything else.
  StopOnFailure(files::RepairRecordFile(DataFile).error, runtime::Place::current());
}

void CloseDataFile() {
  if (DataFileUnavailable) {
    TellNoAccess();
    return;
  }
  StopOnFailure(files::CloseRecordFile(DataFile), runtime::Place::current());
}

bool IsDataFileUnavailable() { return DataFileUnavailable; }

void ReopenDataFile(runtime::Place where) {
  if (DataFile.descriptor < 0) {
    // Never opened: the file is opened by its name like any reopening would.
    StopOnFailure(files::OpenRecordFile(DataFile, kDataFileName, sizeof(ReaderRecord)), where);
    return;
  }
  StopOnFailure(files::ReopenRecordFile(DataFile), where);
}

void MeasureDataFile(runtime::Place where) {
  files::Outcome<files::Scan> measured = files::MeasureForScan(DataFile);
  StopOnFailure(measured.error, where);
  DataScan = std::move(measured.value);
}

const ReaderRecord* NextReader(runtime::Place where) {
  files::Outcome<const void*> next = files::NextRecord(DataScan);
  StopOnFailure(next.error, where);
  return static_cast<const ReaderRecord*>(next.value);
}

bool IsNewInDataFile(const ReaderRecord& candidate, runtime::Place where) {
  files::Outcome<bool> isNew = IsNewReaderIn(DataFile, candidate);
  StopOnFailure(isNew.error, where);
  return isNew.value;
}

bool AppendNewToDataFile(const ReaderRecord& record, runtime::Place where) {
  files::Outcome<bool> isAppended = AppendNewReader(DataFile, record);
  StopOnFailure(isAppended.error, where);
  return isAppended.value;
}

namespace {

// Every record of the scan, also after a stored reader was found equal: a
// damaged tail stops the program whatever came before it.
files::Outcome<bool> IsNewInScan(files::Scan& scan, const ReaderRecord& candidate) {
  files::Outcome<bool> isNew{true, {}};
  for (;;) {
    files::Outcome<const void*> next = files::NextRecord(scan);
    if (next.error) return {false, next.error};
    if (next.value == nullptr) return isNew;
    if (IsSameReader(*static_cast<const ReaderRecord*>(next.value), candidate)) {
      isNew.value = false;
    }
  }
}

}  // namespace

files::Outcome<bool> IsNewReaderIn(files::RecordFile& file, const ReaderRecord& candidate) {
  if (files::Error error = files::ReopenRecordFile(file)) return {false, error};
  files::Outcome<files::Scan> measured = files::MeasureForScan(file);
  if (measured.error) return {false, measured.error};
  return IsNewInScan(measured.value, candidate);
}

files::Outcome<bool> AppendNewReader(files::RecordFile& file, const ReaderRecord& record) {
  files::Outcome<files::Lock> locked = files::LockForAppend(file);
  if (locked.error) return {false, locked.error};
  files::Outcome<std::int64_t> size = files::SizeOf(file);
  files::Outcome<bool> isNew{false, size.error};
  if (!size.error) {
    files::Scan scan = files::ScanOf(file, size.value);
    isNew = IsNewInScan(scan, record);
  }
  if (!isNew.error && isNew.value) {
    isNew.error = files::AppendRecord(file, locked.value, &record).error;
  }
  files::Error unlocked = files::Unlock(file);
  if (!isNew.error) isNew.error = unlocked;
  return isNew;
}

}  // namespace readers
