// The scan over arbitrary file bytes: whole records are read, a fragment is
// a short read, and each record goes through the screen block and the
// report line; the line is the first 255 bytes of its pieces, and no byte
// of a record reaches the terminal as a raw control code.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/cp866.h"
#include "console/runtime.h"
#include "files/files.h"
#include "fuzz/fuzz_support.h"
#include "readercard/reader_forms.h"
#include "readercard/reader_record.h"

namespace {

std::string dataPath;

int Initialize() {
  fuzz::StartConsoleOnFiles();
  const char* base = std::getenv("TMPDIR");
  dataPath = std::string(base && *base ? base : "/tmp") + "/fuzz-records-XXXXXX";
  int file = ::mkstemp(dataPath.data());
  if (file < 0) std::abort();
  ::close(file);
  std::atexit([] {
    ::unlink(dataPath.c_str());
    ::unlink(files::JournalNameOf(dataPath).c_str());
  });
  return 0;
}

std::string_view Slot(const runtime::ShortText& text) {
  return {text.bytes.data(), text.length};  // a length past the slot cannot be: 255 fits
}

// The report line's pieces, joined without a limit.
std::string WholeLine(const readers::ReaderRecord& record) {
  std::string line(Slot(record.Name));
  line += cp866::Encode(" Телефон: ");
  line += Slot(record.Phone);
  line += cp866::Encode(" Дата рождения: ");
  line += Slot(record.BirthDate);
  line += cp866::Encode("г. ");
  int count = static_cast<std::int16_t>(record.BookCount[0] | record.BookCount[1] << 8);
  if (count <= 0) return line + std::string(cp866::Encode("Нечего не должен(а). "));
  line += cp866::Encode(" Должен(а) след. книги: ");
  for (int k = 0; k < count && k < readers::kBookSlots; ++k) {
    line += Slot(record.Books[static_cast<std::size_t>(k)]);
    line += "; ";
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int initialized = Initialize();
  (void)initialized;
  // Records from a few bytes: the input is repeated up to a whole record or two.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && size < sizeof(readers::ReaderRecord)) {
    std::size_t target = sizeof(readers::ReaderRecord) * (1 + data[0] % 2) + data[size - 1] % 3;
    while (bytes.size() < target)
      bytes.append(bytes, 0, std::min(bytes.size(), target - bytes.size()));
  }
  {
    int file = ::open(dataPath.c_str(), O_WRONLY | O_TRUNC);
    if (file < 0 ||
        ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    ::close(file);
  }
  fuzz::FeedInput("");
  files::RecordFile file;
  if (files::OpenRecordFile(file, dataPath, sizeof(readers::ReaderRecord))) std::abort();
  files::Outcome<files::Scan> measured = files::MeasureForScan(file);
  if (measured.error) std::abort();
  std::size_t whole = bytes.size() / sizeof(readers::ReaderRecord);
  std::size_t read = 0;
  int code = 0;
  for (;;) {
    files::Outcome<const void*> next = files::NextRecord(measured.value);
    code = next.error.code;
    if (code != 0 || next.value == nullptr) break;
    const auto& record = *static_cast<const readers::ReaderRecord*>(next.value);
    ++read;
    readers::ShowReader(record);
    runtime::ShortText line = readers::ReportLineOf(record);
    if (runtime::TextOf(line) != std::string_view(WholeLine(record)).substr(0, 255)) std::abort();
  }
  files::CloseRecordFile(file);
  bool hasFragment = bytes.size() % sizeof(readers::ReaderRecord) != 0;
  if (read != whole || code != (hasFragment ? runtime::kShortRead : 0)) std::abort();
  if (!fuzz::HasOnlyOwnControls(fuzz::TakeOutput())) std::abort();
  return 0;
}
