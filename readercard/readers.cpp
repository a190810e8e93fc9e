#include "readers.h"

#include <algorithm>

#include "console.h"
#include "cp866.h"

namespace readers {

namespace {

constexpr const char* kDataFileName = "DataCard.dat";

files::RecordFile DataFile;
bool DataFileUnavailable = false;

constexpr auto kNoAccess = cp866::Encode("Нет доступа к файлу базы данных.");

// The first open and the creation take their error code themselves.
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

void OpenDataFile() {
  DataFileUnavailable = false;
  runtime::SuspendFailureTest();
  // Creation answers only a failed open, and never replaces a file that exists.
  bool isOpen = TakeCodeOf(files::OpenRecordFile) == 0 || TakeCodeOf(files::CreateRecordFile) == 0;
  if (!isOpen) {
    DataFileUnavailable = true;
    console::WriteText(kNoAccess);
    console::EndLine();
    runtime::ShortText ignored;
    console::ReadLine(ignored);
    runtime::TakeErrorCode();  // a failed message or read does not stop the start
  }
  runtime::ResumeFailureTest();
}

void CloseDataFile() {
  if (DataFileUnavailable) {
    console::WriteText(kNoAccess);
    console::EndLine();
    return;
  }
  files::CloseRecordFile(DataFile);
}

bool IsDataFileUnavailable() { return DataFileUnavailable; }

void ReopenDataFile(runtime::Place where) {
  if (DataFile.descriptor < 0) {
    // Never opened: the file is opened by its name like any reopening would.
    return files::OpenRecordFile(DataFile, kDataFileName, sizeof(ReaderRecord), where);
  }
  files::ReopenRecordFile(DataFile, where);
}

bool IsDataFileAtEnd(runtime::Place where) { return files::IsAtEnd(DataFile, where); }

void ReadNextReader(ReaderRecord& record, runtime::Place where) {
  files::ReadRecord(DataFile, &record, where);
}

void PositionAfterLastReader(runtime::Place where) {
  files::SeekRecord(DataFile, files::SizeInRecords(DataFile, where), where);
}

void WriteReader(const ReaderRecord& record, runtime::Place where) {
  files::WriteRecord(DataFile, &record, where);
}

}  // namespace readers
