#include "readercard-tool/failure.h"

#include <unistd.h>

#include <cstring>

#include "console/command_line.h"
#include "console/runtime.h"

namespace failure {

std::string MessageOf(int code) {
  switch (code) {
    case runtime::kShortRead:
      return "запись прочитана не целиком";
    case runtime::kShortWrite:
      return "запись записана не целиком";
    case runtime::kNotOpen:
      return "файл не открыт";
    case kNotRegularFile:
      return "не обычный файл";
    case kNotTheFileItself:
      return "ссылка или второе имя файла; repair режет только сам файл картотеки";
    default:
      return std::strerror(code);
  }
}

void Say(std::string_view line) {
  // Paths and input text come through here: no control byte leaves raw.
  std::string text = command_line::Shown(line);
  text += '\n';
  runtime::WriteAll(STDERR_FILENO, text);  // a failure here has nowhere left to be told
}

}  // namespace failure
