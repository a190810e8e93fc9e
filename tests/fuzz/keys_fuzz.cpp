// The key decoder over arbitrary terminal bytes: every answer stays inside
// the bytes it was given, a stream is always consumed, and a key once
// decoded does not depend on the bytes that follow it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "console/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    keys::Decoded decoded = keys::DecodeKey(rest);
    if (decoded.status == keys::Status::kNeedMore) {
      // The pause after a cut sequence settles it: a key or swallowed bytes.
      decoded = keys::SettleIncomplete(rest);
      if (decoded.status == keys::Status::kNeedMore) std::abort();
    }
    if (decoded.length == 0 || decoded.length > rest.size()) std::abort();
    if (decoded.status == keys::Status::kKey) {
      keys::Decoded alone = keys::DecodeKey(rest.first(decoded.length));
      bool same = alone.status == decoded.status && alone.length == decoded.length &&
                  alone.code == decoded.code && alone.extended == decoded.extended;
      // A lone Esc waits for more by itself; the pause makes it the key.
      if (!same && !(decoded.code == keys::kEscape && alone.status == keys::Status::kNeedMore)) {
        std::abort();
      }
    }
    rest = rest.subspan(decoded.length);
  }
  return 0;
}
