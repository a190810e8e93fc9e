// What the fuzz targets share: standard descriptors on scratch files, so
// that the console can be fed arbitrary bytes and its output read back,
// and the rule that no raw control byte reaches the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Puts standard input and output on two scratch files under $TMPDIR, removed
// at exit, and starts the console on them.
void StartConsoleOnFiles();
// Makes `bytes` the whole of standard input, read from its start, and
// empties standard output.
void FeedInput(std::string_view bytes);
// Pushes pending output and answers all that the console has written.
std::string TakeOutput();

// True when every byte below 32 (and 127) is CR, LF, BS or the ESC of a
// complete control sequence: what data brought never reaches the terminal raw.
bool HasOnlyOwnControls(std::string_view output);

}  // namespace fuzz
