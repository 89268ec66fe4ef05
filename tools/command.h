// What every subcommand shares: the options common to all, one-line error
// reports and exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_RUN_FAILED = 1;  // an adapter did not answer or refused
constexpr int EXIT_BAD_INPUT = 2;   // nothing was sent

struct CommonSettings {
    uint16_t timingKey = 0;
    bool simulate = false;
};

// -b/--bitrate, --btr, --simulate, -h/--help appended to a command's own.
std::vector<OptionRule> withCommonOptions(std::vector<OptionRule> own);

// The text shown under every command's --help for the common options.
extern const char COMMON_HELP[];

// Parses args; prints the error or the help (then returns false with
// exitCode set).
bool parseCommandLine(const char* command, const std::string& help, const std::vector<std::string>& args,
                      const std::vector<OptionRule>& rules, Options& options, CommonSettings& common,
                      int& exitCode);

// "dualcan CMD: message" on standard error; returns code.
int report(const char* command, const std::string& message, int code);

// Loads the simulated adapter when asked to; call before opening adapters.
bool prepareHostLibrary(const CommonSettings& common, std::string& why);

// Decimal count for -n and similar options.
bool parseCount(const std::string& text, uint64_t& value);

// Sleeps until the monotonic clock reaches deadlineUs or a stop is requested.
void sleepUntil(uint64_t deadlineUs);

}  // namespace cli
