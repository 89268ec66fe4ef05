// The tool's command line, parsed by CLI11: one subcommand per command, each
// with its options in the Linux CAN utilities' short forms ("-ta", "-n 40",
// grouped flags "-Lv"), a generated --help, and --version. Errors become one
// line naming the command. CLI11 is compiled in command_line.cpp alone (it
// costs seconds in every file that includes it); elsewhere CLI::App is only
// a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_RUN_FAILED = 1;  // an adapter did not answer or refused
constexpr int EXIT_BAD_INPUT = 2;   // nothing was sent
// The reader of standard output went away: the program ends as SIGPIPE ends it.
constexpr int EXIT_READER_GONE = 141;

// -b/--bitrate, --btr and --simulate as given.
struct CommonOptions {
    std::string bitRate;
    std::string timingKey;
    bool simulate = false;
};

struct CommonSettings {
    uint16_t timingKey = 0;
    bool simulate = false;
};

// The program with its help, version and --simulate options; commands are
// added to it.
std::shared_ptr<CLI::App> makeProgram(const char* description, const char* version);

// A command of the program, with the tool's help layout.
CLI::App* addCommand(CLI::App& program, const char* name, const char* summary, const char* details);

// An option with a value (a positional one when name has no dash), a
// repeatable one, and a flag. typeName is what the help shows for the value.
void addOption(CLI::App& command, const std::string& name, std::string& value, const std::string& help,
               const char* typeName = "");
void addOption(CLI::App& command, const std::string& name, std::vector<std::string>& values,
               const std::string& help, const char* typeName = "");
void addFlag(CLI::App& command, const std::string& name, bool& value, const std::string& help);

// Whether the command was the one named on the command line.
bool wasParsed(const CLI::App& command);
std::string commandName(const CLI::App& command);

// Adds --simulate, and -b/--bitrate and --btr unless withTiming is false.
void addCommonOptions(CLI::App& command, CommonOptions& options, bool withTiming = true);

// The timing key (default 500k) and whether to simulate: --simulate after
// or before the command, or DUALCAN_SIMULATE=1 in the environment; false with why.
bool readCommonOptions(const CommonOptions& given, CommonSettings& out, std::string& why);

// Parses args (after the program name). Returns -1 when a command is to
// run; otherwise the exit status, with the help or version text in out or
// the one-line error (and, without a command, the usage) in err.
int parseArguments(CLI::App& program, const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace cli
