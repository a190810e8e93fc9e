#include "readercard-tool/failure.h"

#include <cstring>

#include "base/io.h"
#include "console/command_line.h"
#include "console/runtime.h"
#include "readercard-tool/progress.h"

namespace failure {

namespace {

constexpr std::string_view kToolName = "readercard-tool";

}  // namespace

std::string MessageOf(int code) {
  switch (code) {
    case kNotRegularFile:
      return "не обычный файл";
    case kNotTheFileItself:
      return "ссылка или второе имя файла; repair режет только сам файл картотеки";
    default: {
      std::string_view own = io::OwnCauseOf(code);
      return own.empty() ? std::strerror(code) : std::string(own);
    }
  }
}

// A progress line on the terminal is taken down first; the next step of
// the work draws it again.
void Say(std::string_view line) {
  progress::MakeRoom();
  command_line::SayError(kToolName, line);
}

void SayFailure(const FileFailure& failed) {
  Say(failed.path + ": " + MessageOf(failed.code));
  if (!failed.afterword.empty()) Say(failed.afterword);
}

void SayAt(std::string_view file, long line, long column, std::string_view message) {
  progress::MakeRoom();
  command_line::SayError(kToolName, {file, line, column}, message);
}

}  // namespace failure
