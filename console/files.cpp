#include "console/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace files {

namespace {

using runtime::ReportFailure;

// Writes everything, resuming after interruptions; answers the error code.
int WriteFully(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = ::write(descriptor, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return runtime::kShortWrite;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

int FlushTextFile(TextFile& file) {
  int code = WriteFully(file.descriptor, file.buffer.data(), file.buffered);
  file.buffered = 0;
  return code;
}

off_t ByteOffset(const RecordFile& file, std::int32_t record) {
  return static_cast<off_t>(record) * static_cast<off_t>(file.recordSize);
}

bool IsOpen(const RecordFile& file, Place where) {
  if (file.descriptor >= 0) return true;
  ReportFailure(runtime::kNotOpen, where);
  return false;
}

bool FileSize(const RecordFile& file, off_t& size, Place where) {
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) {
    ReportFailure(errno, where);
    return false;
  }
  size = status.st_size;
  return true;
}

void SyncDirectory(Place where) {
  int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || ::fsync(directory) != 0) ReportFailure(errno, where);
  if (directory >= 0) ::close(directory);
}

// Fills the window from `offset` with as many whole records as fit;
// answers 0 or the error code.
int FillWindow(RecordFile& file, off_t offset) {
  std::size_t capacity = file.window.size() / file.recordSize * file.recordSize;
  if (capacity == 0) capacity = file.window.size();
  file.windowOffset = offset;
  file.windowLength = 0;
  while (file.windowLength < capacity) {
    ssize_t count = ::pread(file.descriptor, file.window.data() + file.windowLength,
                            capacity - file.windowLength,
                            offset + static_cast<off_t>(file.windowLength));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) break;
    file.windowLength += static_cast<std::size_t>(count);
  }
  return 0;
}

bool IsInWindow(const RecordFile& file, off_t offset) {
  return offset >= file.windowOffset &&
         offset + static_cast<off_t>(file.recordSize) <=
             file.windowOffset + static_cast<off_t>(file.windowLength);
}

void BindRecordFile(RecordFile& file, int descriptor, const char* name, std::size_t recordSize,
                    Place where) {
  if (descriptor < 0) {
    ReportFailure(errno, where);
    return;
  }
  file.descriptor = descriptor;
  file.name = name;
  file.recordSize = recordSize;
  file.position = 0;
  file.windowLength = 0;
}

}  // namespace

void CreateTextFile(TextFile& file, const char* name, Place where) {
  file.buffered = 0;
  file.descriptor = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.descriptor < 0) ReportFailure(errno, where);
}

void WriteTextLine(TextFile& file, std::string_view line, Place where) {
  if (file.descriptor < 0) return ReportFailure(runtime::kNotOpen, where);
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (file.buffered == file.buffer.size()) {
        if (int code = FlushTextFile(file)) return ReportFailure(code, where);
      }
      std::size_t taken = std::min(bytes.size(), file.buffer.size() - file.buffered);
      std::memcpy(file.buffer.data() + file.buffered, bytes.data(), taken);
      file.buffered += taken;
      bytes.remove_prefix(taken);
    }
  };
  put(line);
  put("\r\n");
}

void CloseTextFile(TextFile& file, Place where) {
  if (file.descriptor < 0) return ReportFailure(runtime::kNotOpen, where);
  int code = FlushTextFile(file);
  if (code == 0 && ::fsync(file.descriptor) != 0) code = errno;
  if (::close(file.descriptor) != 0 && code == 0) code = errno;
  file.descriptor = -1;
  ReportFailure(code, where);
}

void OpenRecordFile(RecordFile& file, const char* name, std::size_t recordSize, Place where) {
  BindRecordFile(file, ::open(name, O_RDWR | O_CLOEXEC), name, recordSize, where);
}

void CreateRecordFile(RecordFile& file, const char* name, std::size_t recordSize, Place where) {
  BindRecordFile(file, ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), name,
                 recordSize, where);
  if (file.descriptor >= 0) file.directoryUnsynced = true;
}

void ReopenRecordFile(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;  // no name to open it by
  CloseRecordFile(file, where);
  if (file.descriptor >= 0) return;  // the close failed with the failure test suspended
  OpenRecordFile(file, file.name, file.recordSize, where);
}

void CloseRecordFile(RecordFile& file, Place where) {
  if (!IsOpen(file, where)) return;
  int code = ::close(file.descriptor) != 0 ? errno : 0;
  file.descriptor = -1;
  file.windowLength = 0;
  ReportFailure(code, where);
}

bool IsAtEnd(RecordFile& file, Place where) {
  off_t size = 0;
  if (!IsOpen(file, where)) return true;
  // A record already read ahead lies before the end: no need to ask.
  if (IsInWindow(file, ByteOffset(file, file.position))) return false;
  if (!FileSize(file, size, where)) return true;
  return ByteOffset(file, file.position) >= size;
}

std::int32_t SizeInRecords(RecordFile& file, Place where) {
  off_t size = 0;
  if (!IsOpen(file, where) || !FileSize(file, size, where)) return 0;
  return static_cast<std::int32_t>(size / static_cast<off_t>(file.recordSize));
}

void SeekRecord(RecordFile& file, std::int32_t record, Place where) {
  if (!IsOpen(file, where)) return;
  if (record < 0) return ReportFailure(EINVAL, where);
  file.position = record;
}

void ReadRecord(RecordFile& file, void* record, Place where) {
  if (!IsOpen(file, where)) return;
  off_t offset = ByteOffset(file, file.position);
  if (!IsInWindow(file, offset)) {
    if (int code = FillWindow(file, offset)) return ReportFailure(code, where);
    if (!IsInWindow(file, offset)) return ReportFailure(runtime::kShortRead, where);
  }
  std::memcpy(record, file.window.data() + (offset - file.windowOffset), file.recordSize);
  ++file.position;
}

void WriteRecord(RecordFile& file, const void* record, Place where) {
  off_t sizeBefore = 0;
  if (!IsOpen(file, where) || !FileSize(file, sizeBefore, where)) return;
  off_t offset = ByteOffset(file, file.position);
  file.windowLength = 0;  // what the window holds may be about to change
  ssize_t written;
  do {
    written = ::pwrite(file.descriptor, record, file.recordSize, offset);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(file.recordSize)) {
    int code = written < 0 ? errno : runtime::kShortWrite;
    // A torn record would break every later scan: take it back. The
    // write's own failure is the one reported.
    int ignored = ::ftruncate(file.descriptor, sizeBefore);
    (void)ignored;
    return ReportFailure(code, where);
  }
  ++file.position;
  if (::fdatasync(file.descriptor) != 0) return ReportFailure(errno, where);
  if (file.directoryUnsynced) {
    file.directoryUnsynced = false;
    SyncDirectory(where);
  }
}

}  // namespace files
