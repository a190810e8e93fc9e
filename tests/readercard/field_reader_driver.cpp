// Runs the field readers named on its command line one after the other, so
// that they can be driven in a terminal before any dialogue calls them.
// Each is preceded by a caller's prompt "> "; what it returned is then shown
// in brackets on a line of its own ("count=N" for the book count).
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/runtime.h"
#include "readercard/field_readers.h"

namespace {

constexpr int kUnknownReader = 2;

using TextReader = void (*)(runtime::ShortText&);

TextReader TextReaderNamed(std::string_view name) {
  if (name == "name") return checks::ReadName;
  if (name == "phone") return checks::ReadPhone;
  if (name == "date") return checks::ReadDate;
  if (name == "book") return checks::ReadBookEntry;
  return nullptr;
}

void RunReader(std::string_view name) {
  console::WriteText("> ");
  if (name == "count") {
    std::int16_t count = -99;
    checks::ReadBookCount(count);
    console::WriteText("count=");
    console::WriteNumber(count);
  } else {
    TextReader reader = TextReaderNamed(name);
    if (reader == nullptr) runtime::EndProgram(kUnknownReader);
    runtime::ShortText text = runtime::MakeShortText("untouched");
    reader(text);
    console::WriteText("[");
    console::WriteText(runtime::TextOf(text));
    console::WriteText("]");
  }
  console::EndLine();
}

}  // namespace

int main(int argc, char** argv) {
  console::StartConsole();
  for (int i = 1; i < argc; ++i) RunReader(argv[i]);
  runtime::EndProgram(0);
}
