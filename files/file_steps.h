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

// The error of a failed step on `file`; none for code 0.
Error ErrorOf(int code, const std::string& file);
// kNotOpen for a file that is not open.
Error CheckOpen(const RecordFile& file);
std::string DirectoryOf(const std::string& name);
// The directory part of `name` with its slash, or nothing.
std::string PathPrefixOf(const std::string& name);
bool StatusOfDirectoryOf(const std::string& name, struct stat& directory);
// `name` becomes where the link of that name (its status `link`) leads,
// taken from the link's own directory; answers 0 or the error code.
int FollowLink(std::string& name, const struct stat& link);
// Puts a change of the directory's entries on disk.
int SyncDirectory(const std::string& name);
// One record at `offset` in one call, a short write taken back.
int PutRecord(RecordFile& file, const void* record, off_t offset, off_t sizeBefore,
              bool& isTakenBack);
void SyncNewFileEntry(RecordFile& file);
// Maps a scan that wants it, once; where the file cannot be mapped the
// window reads instead.
void MapWhenWanted(Scan& scan);
// A mapped scan's next record, or nullptr past its whole records.
const void* NextMappedRecord(Scan& scan);

// What one journal left by a process that died during its append or batch
// says, as read under either lock: whether there is one (to be removed),
// whether it is a batch's, whether it is whole, the file's size, and the
// size to cut the file back to, or -1.
struct JournalVerdict {
  bool hasJournal = false;
  bool isBatch = false;
  bool isWhole = false;
  off_t size = 0;
  off_t cutTo = -1;
};
// Under the exclusive lock: cuts off what every journal of the file names.
int CutOffTornAppends(RecordFile& file, Lock& lock);
// Whether a lock that shares the file finds a journal to cut off by or to remove.
bool HasJournalToRemove(const RecordFile& file);
// Writing nothing: what the first journal that names a cut says.
int FindWhatToCutOff(const RecordFile& file, TornAppend& found);

}  // namespace files
