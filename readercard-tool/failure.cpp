#include "readercard-tool/failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/runtime.h"

namespace failure {

std::string MessageOf(int code) {
  switch (code) {
    case runtime::kShortRead: return "запись прочитана не целиком";
    case runtime::kShortWrite: return "запись записана не целиком";
    case runtime::kNotOpen: return "файл не открыт";
    default: return std::strerror(code);
  }
}

void Say(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to tell it
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace failure
