/*
 * Matches program output by hand, one character or prefix at a time. The report matcher consumes
 * its view from the front, so each check sees only what the earlier ones left, and the first
 * mismatch answers false. The stripper copies everything except whole control sequences.
 */
#include "support/matching.h"

#include <cctype>
#include <string>

namespace support {
namespace {

bool IsUpperHex(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
}

bool IsAll(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Takes `prefix` off the front of `text`, or answers false.
bool Consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string WithoutControlSequences(std::string_view output) {
  std::string plain;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] != '\x1b' || i + 1 >= output.size() || output[i + 1] != '[') {
      plain += output[i];
      continue;
    }
    std::size_t end = i + 2;
    while (end < output.size() &&
           (IsDigit(output[end]) || output[end] == ';' || output[end] == '?'))
      ++end;
    // Without a closing letter only the ESC is copied here, and the scan resumes at the bracket,
    // so the rest comes out as plain text.
    bool isSequence = end < output.size() && std::isalpha(static_cast<unsigned char>(output[end]));
    if (!isSequence) {
      plain += output[i];
      continue;
    }
    // The loop's own step then passes the letter: in ESC [ 3 1 m A, i becomes 4 and the next
    // character read is A at 5.
    i = end;
  }
  return plain;
}

bool IsRuntimeErrorReport(std::string_view text, int code, std::string_view ending) {
  if (!Consume(text, "Runtime error ") || text.size() < 3) return false;
  std::string_view number = text.substr(0, 3);
  if (!IsAll(number, IsDigit)) return false;
  if (code >= 0) {
    std::string wanted = std::to_string(code);
    // Code 5 becomes "005"; a code of four digits gets no zeros and cannot match.
    wanted.insert(0, wanted.size() < 3 ? 3 - wanted.size() : 0, '0');
    if (number != wanted) return false;
  }
  text.remove_prefix(3);
  // Ten characters are "XXXX:YYYY.", so the fixed positions read below exist.
  if (!Consume(text, " at ") || text.size() < 10) return false;
  if (!IsAll(text.substr(0, 4), IsUpperHex) || text[4] != ':' ||
      !IsAll(text.substr(5, 4), IsUpperHex)) {
    return false;
  }
  text.remove_prefix(9);
  return Consume(text, ".") && text == ending;
}

}  // namespace support
