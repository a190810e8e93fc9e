// Files in the working directory: text files written line by line with
// CR LF, and record files of a fixed record size. Every step reports its
// failure through runtime::ReportFailure with the caller's place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/runtime.h"

namespace files {

using runtime::Place;

struct TextFile {
  int descriptor = -1;
  std::size_t buffered = 0;
  std::array<char, 8192> buffer{};
};

// Creates the file empty (an existing one is emptied) for writing.
void CreateTextFile(TextFile& file, const char* name, Place where = Place::current());
// Writes the line and CR LF.
void WriteTextLine(TextFile& file, std::string_view line, Place where = Place::current());
// The file is complete on disk once this returns.
void CloseTextFile(TextFile& file, Place where = Place::current());

// Reads go through a fixed window of whole records, so a scan costs one
// system call per window instead of one per record.
constexpr std::size_t kReadAheadBytes = 128 * 1024;

struct RecordFile {
  int descriptor = -1;
  const char* name = nullptr;
  std::size_t recordSize = 0;
  std::int32_t position = 0;   // the record that the next read or write reaches
  bool directoryUnsynced = false;  // created in this run, entry not yet on disk
  std::int64_t windowOffset = 0;   // the file bytes that the window holds
  std::size_t windowLength = 0;
  std::array<char, kReadAheadBytes> window{};
};

// Opens an existing file for reading and writing, at record 0.
void OpenRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                    Place where = Place::current());
// Creates a new empty file; never touches a file that already exists.
void CreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize,
                      Place where = Place::current());
// Closes the file and opens it again by its name, at record 0.
void ReopenRecordFile(RecordFile& file, Place where = Place::current());
void CloseRecordFile(RecordFile& file, Place where = Place::current());

bool IsAtEnd(RecordFile& file, Place where = Place::current());
std::int32_t SizeInRecords(RecordFile& file, Place where = Place::current());
void SeekRecord(RecordFile& file, std::int32_t record, Place where = Place::current());
// Fewer bytes than a whole record is a short read.
void ReadRecord(RecordFile& file, void* record, Place where = Place::current());
// Writes one whole record in one call and puts it on disk before returning.
// A short write leaves the file as it was before the call.
void WriteRecord(RecordFile& file, const void* record, Place where = Place::current());

}  // namespace files
