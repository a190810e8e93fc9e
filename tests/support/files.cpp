/*
 * Moves whole files to and from strings in binary mode, so line ends and zero bytes survive
 * unchanged; a stream failure becomes an exception naming the path.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "files/files.h"

namespace support {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error still reaches the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string AppendJournalBytes(std::int64_t sizeBefore, std::string_view record) {
  return files::JournalBytesOf(record.size(), sizeBefore, record.data());
}

}  // namespace support
