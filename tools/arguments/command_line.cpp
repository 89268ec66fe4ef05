#include "arguments/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "arguments/bitrate.h"

namespace cli {

namespace {
// "dualcan dump" for a command, "dualcan" for the program.
std::string displayName(const CLI::App& app) {
    return app.get_parent() == nullptr ? app.get_name() : "dualcan " + app.get_name();
}

std::string commandList(CLI::App& program) {
    std::string names;
    for (const CLI::App* c : program.get_subcommands([](CLI::App*) { return true; })) {
        names += (names.empty() ? "" : " ") + c->get_name();
    }
    return names;
}

CLI::App* commandNamed(CLI::App& program, const std::string& name) {
    for (CLI::App* c : program.get_subcommands([](CLI::App*) { return true; })) {
        if (c->get_name() == name) return c;
    }
    return nullptr;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The command a mistyped name was meant to be: one or two edits away (two
// for the longer names), or a Linux CAN utility's name for it ("candump").
std::string meantCommand(CLI::App& program, std::string typed) {
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const struct {
        const char* utility;
        const char* command;
    } UTILITIES[] = {{"canplayer", "replay"}, {"canbusload", "load"}};
    for (const auto& u : UTILITIES) {
        if (typed == u.utility && commandNamed(program, u.command) != nullptr) return u.command;
    }
    if (typed.rfind("can", 0) == 0 && commandNamed(program, typed.substr(3)) != nullptr) return typed.substr(3);
    std::string best;
    std::size_t bestDistance = 3;
    for (const CLI::App* c : program.get_subcommands([](CLI::App*) { return true; })) {
        const std::string& name = c->get_name();
        const std::size_t distance = editDistance(typed, name);
        if (distance <= (name.size() >= 6 ? 2u : 1u) && distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

// CLI11's messages in the tool's words where they are common.
std::string describe(const CLI::ParseError& e) {
    std::string what = e.what();
    const std::size_t colon = what.find(": ");
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && colon != std::string::npos) {
        std::string first = what.substr(colon + 2);
        first = first.substr(0, first.find(' '));
        return (first.size() > 1 && first[0] == '-' ? "unknown option '" : "unexpected argument '") + first + "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos &&
        what.find("required") != std::string::npos) {
        return "option '" + what.substr(0, colon) + "' needs a value";
    }
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}
}  // namespace

std::shared_ptr<CLI::App> makeProgram(const char* description, const char* version) {
    auto made = std::make_shared<CLI::App>(description, "dualcan");
    CLI::App& program = *made;
    program.set_version_flag("--version", std::string("dualcan ") + version, "show the version and exit");
    program.set_help_flag("-h,--help", "show this help and exit");
    program.require_subcommand(1);
    program.get_formatter()->column_width(24);
    program.get_formatter()->label("SUBCOMMAND", "COMMAND");
    program.get_formatter()->label("Subcommands", "Commands");
    program.footer("Run 'dualcan COMMAND --help' for the options of each. --simulate (before or after\n"
                   "the command) or DUALCAN_SIMULATE=1 uses the simulated adapter.");
    return made;
}

CLI::App* addCommand(CLI::App& program, const char* name, const char* summary, const char* details) {
    CLI::App* command = program.add_subcommand(name, summary);
    command->group("Commands");
    command->set_help_flag("-h,--help", "show this help and exit");
    command->footer(details);
    return command;
}

void addOption(CLI::App& command, const std::string& name, std::string& value, const std::string& help,
               const char* typeName) {
    command.add_option(name, value, help)->type_name(typeName);
}

void addOption(CLI::App& command, const std::string& name, std::vector<std::string>& values,
               const std::string& help, const char* typeName) {
    command.add_option(name, values, help)->type_name(typeName);
}

void addFlag(CLI::App& command, const std::string& name, bool& value, const std::string& help) {
    command.add_flag(name, value, help);
}

bool wasParsed(const CLI::App& command) { return command.parsed(); }

std::string commandName(const CLI::App& command) { return command.get_name(); }

void addCommonOptions(CLI::App& command, CommonOptions& options, bool withTiming) {
    if (withTiming) {
        command.add_option("-b,--bitrate", options.bitRate,
                           "bit rate: " + bitRateNames() + ", or bit/s (default 500k)")
            ->type_name("RATE");
        command.add_option("--btr", options.timingKey, "raw timing key, timing high byte then low (0x001C)")
            ->type_name("KEY");
    }
    command.add_flag("--simulate", options.simulate, "use the simulated adapter instead of real hardware");
}

bool readCommonOptions(const CommonOptions& given, CommonSettings& out, std::string& why) {
    const char* env = std::getenv("DUALCAN_SIMULATE");
    std::string fromEnv = env != nullptr ? env : "";
    std::transform(fromEnv.begin(), fromEnv.end(), fromEnv.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.simulate = given.simulate || fromEnv == "1" || fromEnv == "true" || fromEnv == "yes" || fromEnv == "on";
    out.timingKey = DEFAULT_TIMING_KEY;
    if (!given.bitRate.empty() && !given.timingKey.empty()) {
        why = "give either --bitrate or --btr, not both";
        return false;
    }
    if (!given.timingKey.empty() && !parseTimingKey(given.timingKey, out.timingKey, why)) {
        why = "bad timing key '" + given.timingKey + "': " + why;
        return false;
    }
    if (!given.bitRate.empty() && !parseBitRate(given.bitRate, out.timingKey, why)) {
        why = "bad bit rate '" + given.bitRate + "': " + why;
        return false;
    }
    return true;
}

int parseArguments(CLI::App& program, const std::vector<std::string>& given, std::string& out, std::string& err) {
    // "dualcan --simulate dump ...": the option goes to the command.
    std::vector<std::string> args = given;
    const auto firstOther = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a != "--simulate"; });
    if (firstOther != args.begin() && firstOther != args.end() && commandNamed(program, *firstOther) != nullptr) {
        std::vector<std::string> moved{*firstOther, "--simulate"};
        moved.insert(moved.end(), firstOther + 1, args.end());
        args = moved;
    } else if (firstOther != args.begin()) {
        args.erase(args.begin(), firstOther);  // --simulate without a command: the usage
    }
    if (args.empty()) {
        err = program.help();
        return EXIT_BAD_INPUT;
    }
    const std::string& first = args.front();
    CLI::App* command = commandNamed(program, first);
    if (command == nullptr && (first.empty() || first[0] != '-')) {
        const std::string meant = meantCommand(program, first);
        err = "dualcan: unknown command '" + first + "'" + (meant.empty() ? "" : "; did you mean '" + meant + "'?") +
              " (commands: " + commandList(program) + ")\n";
        return EXIT_BAD_INPUT;
    }
    if (command == nullptr && first != "-h" && first != "--help" && first != "--version") {
        err = "dualcan: unknown option '" + first + "' (see dualcan --help)\n";
        return EXIT_BAD_INPUT;
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        program.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out = program.help();  // the command's, when one was named
        return EXIT_OK;
    } catch (const CLI::CallForVersion& e) {
        out = std::string(e.what()) + "\n";
        return EXIT_OK;
    } catch (const CLI::ParseError& e) {
        const std::string name = command != nullptr ? displayName(*command) : displayName(program);
        err = name + ": " + describe(e) + " (see " + name + " --help)\n";
        return EXIT_BAD_INPUT;
    }
    return -1;
}

}  // namespace cli
