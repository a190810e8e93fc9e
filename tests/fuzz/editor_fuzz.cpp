// The line editor over arbitrary typed bytes: every line read holds at most
// 126 characters and no control code, and nothing typed reaches the
// terminal as a raw control code.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/runtime.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool started = (fuzz::StartConsoleOnFiles(), true);
  (void)started;
  // Ctrl-C ends the program, as it should; every other byte stays.
  std::string typed(reinterpret_cast<const char*>(data), size);
  std::replace(typed.begin(), typed.end(), '\x03', 'c');
  fuzz::FeedInput(typed);
  // Lines until the input runs out, which ends the last one.
  for (int lines = 0; lines <= static_cast<int>(size); ++lines) {
    runtime::ShortText line;
    console::ReadLine(line);
    std::string_view text = runtime::TextOf(line);
    if (text.size() > 126) std::abort();
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    if (runtime::TakeErrorCode() != 0) break;
  }
  if (!fuzz::HasOnlyOwnControls(fuzz::TakeOutput())) std::abort();
  return 0;
}
