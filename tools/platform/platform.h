// Everything the tool needs from the operating system, behind one narrow
// interface: platform_posix.cpp implements it for Linux; a Win32 file with the
// same functions is all another system needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// Loads the shared library at path with its symbols visible to libraries
// loaded later, so a later load by soname finds this one. Returns its
// handle, or nullptr with the loader's message in why.
void* loadGlobalLibrary(const std::string& path, std::string& why);

// A function of a library loaded by loadGlobalLibrary; nullptr if it has none.
void* librarySymbol(void* library, const char* name);

// Whether the system's loader finds the library by this name (and loads it).
bool libraryLoadable(const char* name);

// Directory holding the running executable, empty when it cannot be told.
std::string executableDirectory();

bool fileExists(const std::string& path);

enum class Stream { Out, Err };
bool isTerminal(Stream stream);
// The width of the terminal on the stream; 0 when it is none or cannot tell.
std::size_t terminalColumns(Stream stream);
// Standard output passes bytes unchanged (no line-end translation).
void setBinaryOutput();

// Ctrl-C and termination requests only set a flag the command loops poll; a
// closed output pipe becomes a write error instead of ending the process.
void installStopHandler();
bool stopRequested();

// Whether a failed write's errno says the reader of the pipe went away.
bool isClosedPipeError(int error);
// Ends the process as a write to a closed pipe ends a program that does not
// ignore it (SIGPIPE, status 141 in a shell); returns where there is no such
// signal.
void endAsClosedPipe();

// SIGUSR1 asks a running bridge for its statistics (POSIX only): true once
// per request.
void installStatisticsHandler();
bool takeStatisticsRequest();

// Microseconds of a clock that never jumps; of the wall clock since 1970.
uint64_t monotonicUs();
uint64_t wallClockUs();

// Sleeps about us microseconds; returns early when a stop is requested.
void sleepUs(uint64_t us);

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string localDateTime(int64_t seconds);

}  // namespace cli
