/*
 * Moves whole buffers through descriptors despite interruptions and partial transfers, and puts
 * error codes into Russian words. Both writers hand PutAll a lambda around one system call, so the
 * retry rules stand in one place; the reader has a loop of its own. Failures travel as return
 * values, 0 for success, and CauseOf can phrase them.
 */
#include "base/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace io {

namespace {

// The one loop of whole writes: `put` writes what it can of the bytes at
// the offset reached and answers the count, or -1 with errno set.
template <typename Put>
int PutAll(std::string_view bytes, off_t offset, Put put) {
  while (!bytes.empty()) {
    ssize_t written = put(bytes, offset);
    // An interrupted call moved nothing, so the same bytes are tried again at the same offset.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return kShortWrite;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // Advances together with the bytes: after 3 of 10 taken at offset 100, the next call gets 7
    // bytes at 103.
    offset += written;
  }
  return 0;
}

}  // namespace

std::string_view OwnCauseOf(int code) {
  switch (code) {
    case kShortRead:
      return "запись прочитана не целиком";
    case kShortWrite:
      return "запись записана не целиком";
    case kNotOpen:
      return "файл не открыт";
    default:
      return {};
  }
}

std::string CauseOf(int code) {
  // The program's own codes are asked first, so they win over a system code of equal number.
  if (std::string_view own = OwnCauseOf(code); !own.empty()) return std::string(own);
  switch (code) {
    case EACCES:
    case EPERM:
      return "нет доступа";
    case ENOENT:
      return "нет такого файла или каталога";
    case EISDIR:
      return "это каталог";
    case EINVAL:
      return "не обычный файл";
    case ENOSPC:
    case EDQUOT:
      return "нет места на диске";
    case EROFS:
      return "файловая система только для чтения";
    case EFBIG:
      return "файл слишком велик";
    case EIO:
      return "ошибка ввода-вывода";
    case EEXIST:
      return "файл уже есть";
    default:
      return std::strerror(code);
  }
}

int WriteAll(int descriptor, std::string_view bytes) {
  return PutAll(bytes, 0, [descriptor](std::string_view left, off_t) {
    return ::write(descriptor, left.data(), left.size());
  });
}

int WriteAllAt(int descriptor, std::string_view bytes, off_t offset) {
  return PutAll(bytes, offset, [descriptor](std::string_view left, off_t at) {
    return ::pwrite(descriptor, left.data(), left.size(), at);
  });
}

int ReadFully(int descriptor, char* bytes, std::size_t count, off_t offset, std::size_t& taken) {
  taken = 0;
  while (taken < count) {
    ssize_t got =
        ::pread(descriptor, bytes + taken, count - taken, offset + static_cast<off_t>(taken));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // The end of the file still answers 0, so callers must compare `taken` with `count`.
    if (got == 0) break;
    taken += static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace io
