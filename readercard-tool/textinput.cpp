#include "readercard-tool/textinput.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "console/cp866.h"

namespace textinput {

namespace {

struct Encoding {
  std::string_view name;
  const char* iconvName;
};
constexpr Encoding kKnown[] = {{"cp1251", "CP1251"}, {"cp866", "CP866"}, {"koi8-r", "KOI8-R"}};

const char* IconvNameOf(std::string_view name) {
  for (const Encoding& encoding : kKnown) {
    if (encoding.name == name) return encoding.iconvName;
  }
  return nullptr;
}

struct Converter {
  iconv_t descriptor = reinterpret_cast<iconv_t>(-1);
  csv::ReadBytes read;
  std::vector<char> raw = std::vector<char>(16 * 1024);
  std::size_t pendingStart = 0, pendingLength = 0;  // read, not yet converted
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (descriptor != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor);
  }
};

// Every byte of an 8-bit code page is one character of at most three
// bytes of UTF-8; what does not fit in the buffer waits for the next call.
std::size_t Convert(Converter& converter, char* buffer, std::size_t capacity) {
  if (converter.pendingLength == 0) {
    std::size_t wanted = std::max<std::size_t>(1, std::min(converter.raw.size(), capacity / 3));
    converter.pendingLength = converter.read(converter.raw.data(), wanted);
    converter.pendingStart = 0;
    if (converter.pendingLength == 0) return 0;
  }
  char* in = converter.raw.data() + converter.pendingStart;
  std::size_t inLeft = converter.pendingLength;
  char* out = buffer;
  std::size_t outLeft = capacity;
  while (inLeft > 0 && outLeft > 0) {
    if (iconv(converter.descriptor, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno != EILSEQ) break;  // E2BIG: the rest waits
    // A byte the code page leaves undefined: passed on as it is, for the
    // UTF-8 check to name its place.
    *out++ = *in++;
    --inLeft;
    --outLeft;
  }
  converter.pendingStart = static_cast<std::size_t>(in - converter.raw.data());
  converter.pendingLength = inLeft;
  return static_cast<std::size_t>(out - buffer);
}

struct Checker {
  csv::ReadBytes read;
  std::string pending;  // the start of a character cut by the chunk's end
  int line = 1;
  int column = 0;
};

[[noreturn]] void ThrowNotUtf8(const Checker& checker, std::uint8_t byte) {
  throw NotUtf8{checker.line, checker.column + 1, byte};
}

// The length of the character at `at`, or 0 when its end is still to be
// read; a byte that is not UTF-8 is thrown. ASCII and two-byte characters
// (Cyrillic among them), most of any text, need no decoding.
std::size_t WholeLengthAt(const Checker& checker, std::span<const std::uint8_t> bytes,
                          std::size_t at, bool isAtEnd) {
  std::uint8_t lead = bytes[at];
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF && at + 1 < bytes.size() && (bytes[at + 1] & 0xC0) == 0x80) {
    return 2;
  }
  cp866::Utf8Decoded decoded = cp866::DecodeUtf8(bytes.subspan(at));
  if (decoded.status == cp866::Utf8Status::kInvalid) ThrowNotUtf8(checker, lead);
  if (decoded.status == cp866::Utf8Status::kNeedMore) {
    if (isAtEnd) ThrowNotUtf8(checker, lead);  // cut off by the end
    return 0;
  }
  return decoded.length;
}

std::size_t ReadChecked(Checker& checker, char* buffer, std::size_t capacity) {
  std::size_t kept = checker.pending.size();
  checker.pending.copy(buffer, kept);
  checker.pending.clear();
  std::size_t got = kept;
  // Read until something whole can be handed on, or the text ends.
  for (;;) {
    std::size_t more = checker.read(buffer + got, capacity - got);
    got += more;
    auto bytes = cp866::AsBytes(std::string_view(buffer, got));
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t length = WholeLengthAt(checker, bytes, at, more == 0);
      if (length == 0) break;
      if (bytes[at] == '\n') {
        ++checker.line;
        checker.column = 0;
      } else {
        ++checker.column;
      }
      at += length;
    }
    if (at > 0 || more == 0) {
      checker.pending.assign(buffer + at, got - at);
      return at;
    }
  }
}

}  // namespace

bool IsKnownEncoding(std::string_view name) { return IconvNameOf(name) != nullptr; }

csv::ReadBytes FromEncoding(const std::string& name, csv::ReadBytes read) {
  iconv_t descriptor = iconv_open("UTF-8", IconvNameOf(name));
  if (descriptor == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("iconv: " + name + ": " + std::strerror(errno));
  }
  auto converter = std::make_shared<Converter>();
  converter->descriptor = descriptor;
  converter->read = std::move(read);
  return [converter](char* buffer, std::size_t capacity) {
    return Convert(*converter, buffer, capacity);
  };
}

csv::ReadBytes CheckedUtf8(csv::ReadBytes read) {
  auto checker = std::make_shared<Checker>();
  checker->read = std::move(read);
  return [checker](char* buffer, std::size_t capacity) {
    return ReadChecked(*checker, buffer, capacity);
  };
}

std::string NotUtf8Text(const NotUtf8& fault) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(fault.byte));
  return std::string("байт ") + byte +
         " - не UTF-8; текст в другой кодировке читается с --encoding " + kEncodings;
}

}  // namespace textinput
