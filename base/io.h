// Whole reads and writes on a descriptor, and the error codes that the
// programs give besides the system's own errno values. Shared by the
// console, the storage and the tool.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace io {

constexpr int kShortRead = 100;   // fewer bytes than a whole record
constexpr int kShortWrite = 101;  // a write that took nothing
constexpr int kNotOpen = 103;     // a step on a file that is not open

// The words for one of the codes above; nothing for any other code.
std::string_view OwnCauseOf(int code);
// What went wrong, in Russian, for a person at a desk: the codes above and
// the system's common ones; any other code in the system's own words.
std::string CauseOf(int code);

// Writes all of `bytes`, resuming after interruptions and partial writes.
// Answers 0, the system's error code, or kShortWrite when nothing is taken.
int WriteAll(int descriptor, std::string_view bytes);
// The same at `offset`, leaving the descriptor's own offset alone.
int WriteAllAt(int descriptor, std::string_view bytes, off_t offset);
// Reads up to `count` bytes at `offset`, resuming after interruptions and
// partial reads; `taken` falls short only at the end of the file. Answers
// 0 or the system's error code.
int ReadFully(int descriptor, char* bytes, std::size_t count, off_t offset, std::size_t& taken);

}  // namespace io
