// What the commands share beyond their command lines: one-line error
// reports, the host library, counts and waiting.
#pragma once

#include <cstdint>
#include <string>

#include "arguments/command_line.h"

namespace cli {

// "dualcan CMD: message" on standard error; returns code.
int report(const char* command, const std::string& message, int code);

// Loads the simulated adapter when asked to; call before opening adapters.
bool prepareHostLibrary(const CommonSettings& common, std::string& why);

// Decimal count for -n and similar options.
bool parseCount(const std::string& text, uint64_t& value);

// Milliseconds, fractions allowed, up to an hour ("0.5", "200"), as
// microseconds.
bool parseMilliseconds(const std::string& text, uint64_t& us);

// Sleeps until the monotonic clock reaches deadlineUs or a stop is requested.
void sleepUntil(uint64_t deadlineUs);

// The errno of the first write to standard output that failed, kept for
// the exit (a later flush of a failed stream does not say why); 0 for none.
void noteStandardOutputError(int error);
int standardOutputError();

}  // namespace cli
