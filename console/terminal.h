// The process's terminal: raw mode entered once and undone on every way
// out (normal end, fatal stop, signals), plain reads and writes on the
// console's descriptors, and the flags that signal handlers leave behind.
//
// Handlers only record what happened, with two exceptions that cannot wait:
// a crash or an ending signal (SIGTERM, SIGHUP, SIGQUIT) undoes the
// terminal's modes from the handler and ends the process by the same
// signal. Ctrl-Break from outside, a stop, a continue and a window resize
// are let in only while the console waits (for a key, or the short look at
// typed-ahead keys while it writes), so none slips in between a check of
// the flags and the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace terminal {

// Bracketed paste, turned on while the programs run and off by the
// restoring, so pasted text is told from typing.
constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";

// Takes over the descriptors. Raw mode only when both are terminals;
// otherwise input is read as it comes.
void StartTerminal(int input, int output);
bool IsInteractive();
// Not a background job: the process group owns the terminal, or the
// terminal is not the process's controlling one (there is no job control
// on it then).
bool IsForeground();

// The window's size, 80 by 25 when it cannot be read.
void ReadWindowSize(int& columns, int& rows);

// While raw mode is on, output does not block: a write takes what the
// terminal has room for.
enum class WriteStatus { kWritten, kFull, kError };
// Writes what the terminal takes now: all of `bytes` (kWritten), or the
// first `written` of them until it is full (kFull).
WriteStatus WriteSome(std::string_view bytes, std::size_t& written, int& errorCode);
enum class Ready { kRoom, kInput, kSignal, kError };
// Waits until the terminal takes output again, keys come (with
// `withInput`), or a signal is let in.
Ready WaitForRoom(bool withInput, int& errorCode);
// Writes all bytes, waiting for room as long as it takes; answers 0 or the
// error code.
int WriteAll(std::string_view bytes);

enum class ReadStatus { kData, kTimeout, kEnd, kInterrupted, kError };
// Waits up to timeoutMs (0: only looks; negative: without limit) and reads
// what is there.
ReadStatus ReadSome(std::uint8_t* buffer, std::size_t capacity, int timeoutMs, std::size_t& count,
                    int& errorCode);
// Lets pending signals in without reading anything.
void AdmitSignals();

// Cooked mode, paste off, attributes reset, cursor shown; with `endLine` a line end after that, so
// what comes next starts in column 1. Safe to call more than once.
void RestoreTerminal(bool endLine = false);

// Ctrl-Break from outside (SIGINT), taken once.
bool TakeBreakRequest();
// A stop asked from outside (SIGTSTP), taken once.
bool TakeStopRequest();
// The program was continued after a stop: what the terminal shows may have changed.
bool TakeResumed();
// The window changed its size.
bool TakeResized();

// Restores the terminal and stops the process as SIGTSTP would. When it
// runs again (or the stop was discarded) raw mode is back if it is the
// foreground job, and TakeResumed answers true.
void StopProcess();
// Raw mode again after a continue, when the process is in the foreground.
void ResumeRawMode();

}  // namespace terminal
