// The process's terminal: raw mode entered once and undone on every way
// out (normal end, fatal stop, signals), plain reads and writes on the
// standard descriptors, and the flags that signal handlers leave behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace terminal {

// Takes over the descriptors. Raw mode only when both are terminals;
// otherwise input is read as it comes.
void StartTerminal(int input, int output);
bool IsInteractive();

// The window's size, 80 by 25 when it cannot be read.
void ReadWindowSize(int& columns, int& rows);

// Writes all bytes; answers 0 or the error code.
int WriteAll(std::string_view bytes);

enum class ReadStatus { kData, kTimeout, kEnd, kInterrupted, kError };
// Waits up to timeoutMs (negative: without limit) and reads what is there.
ReadStatus ReadSome(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                    std::size_t& count, int& errorCode);

// Cooked mode, attributes reset, cursor shown. Safe to call more than once.
void RestoreTerminal();

// Ctrl-Break from outside (SIGINT), taken once.
bool TakeBreakRequest();
// The program was stopped and continued: what the terminal shows may have changed.
bool TakeResumed();

}  // namespace terminal
