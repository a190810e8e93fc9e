// The steps that the record file, its journal, its locks and the text
// files share; for files/files.cpp, journal.cpp, locks.cpp and
// text_files.cpp alone: everything else uses files/files.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace files {

using runtime::ReportFailure;

// Reports kNotOpen for a file that is not open.
bool IsOpen(const RecordFile& file, Place where);
bool FileSize(const RecordFile& file, off_t& size, Place where);
std::string DirectoryOf(const char* name);
// The directory part of `name` with its slash, or nothing.
std::string PathPrefixOf(const char* name);
bool StatusOfDirectoryOf(const char* name, struct stat& directory);
// Puts a change of the directory's entries on disk.
int SyncDirectory(const char* name);
// One record at `offset` in one call, a short write taken back.
int PutRecord(RecordFile& file, const void* record, off_t offset, off_t sizeBefore,
              bool& isTakenBack);
void SyncNewFileEntry(RecordFile& file);

// A journal left by a process that died during its append or batch, as
// found under either lock: whether there is one (to be removed), whether
// it is a batch's, the file's size, and the size to cut the file back to,
// or -1.
struct TornAppend {
  bool hasJournal = false;
  bool isBatch = false;
  bool isWhole = false;
  off_t size = 0;
  off_t cutTo = -1;
};
// Under the exclusive lock: cuts back what every journal of the file names.
int CutBackTornAppend(RecordFile& file);
bool HasJournalToLetGo(const RecordFile& file);
int FindCutBack(RecordFile& file, TornAppend& found, std::vector<std::string>* odd);

}  // namespace files
