#include "readercard-tool/failure.h"

#include <unistd.h>

#include <cstring>

#include "base/io.h"
#include "console/command_line.h"
#include "console/runtime.h"

namespace failure {

std::string MessageOf(int code) {
  if (code == kNotRegularFile) return "не обычный файл";
  std::string_view own = io::OwnCauseOf(code);
  return own.empty() ? std::strerror(code) : std::string(own);
}

void Say(std::string_view line) {
  // Paths and input text come through here: no control byte leaves raw.
  std::string text = command_line::Shown(line);
  text += '\n';
  io::WriteAll(STDERR_FILENO, text);  // a failure here has nowhere left to be told
}

}  // namespace failure
