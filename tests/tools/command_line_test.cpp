// The command line as CLI11 parses it with the tool's settings: the short
// forms can-utils users type, the one-line errors, help and version.
#include <gtest/gtest.h>

#include "arguments/command_line.h"

using namespace cli;

namespace {
// A program with one command shaped like dump and gen.
struct Given {
    // Both stay plain text, so an empty string means the option was not given; the rows below rely
    // on that.
    std::string stamps, count;
    bool log = false, verbose = false;
    std::vector<std::string> interfaces;
    // Filled through addCommonOptions instead of by a separate addOption call here.
    CommonOptions common;
};

struct Parsed {
    // -1 means parsing succeeded and the command should now run. Any other value is the exit
    // status: EXIT_OK after help or version, EXIT_BAD_INPUT after a mistake.
    int status;
    std::string out, err;
    Given given;
};

// Builds a fresh program for each call, so no value from one row can leak into the next. The
// options are bound to the fields of g, which parseArguments fills; a command line without an
// option leaves its field at the default.
Parsed run(const std::vector<std::string>& args) {
    const auto made = makeProgram("test program", "9.8.7");
    // Only a reference: made owns the program and has to stay in scope until parsing is over.
    CLI::App& program = *made;
    Given g;
    CLI::App* dump = addCommand(program, "dump", "print frames", "Filters: ID:MASK");
    // A name without a dash makes this a positional argument, and the vector lets it repeat. An
    // argument with a comma, such as can0,123:7FF, stays one element.
    addOption(*dump, "INTERFACE", g.interfaces, "channels", "");
    addOption(*dump, "-t", g.stamps, "time stamps", "MODE");
    addFlag(*dump, "-L", g.log, "log format");
    addFlag(*dump, "-v", g.verbose, "verbose");
    addOption(*dump, "-n", g.count, "count", "COUNT");
    addCommonOptions(*dump, g.common);
    Parsed r;
    r.status = parseArguments(program, args, r.out, r.err);
    // Copied only after parsing, because the options write into g and not into r.
    r.given = g;
    return r;
}
}  // namespace

TEST(CommandLine, TakesTheShortFormsOfTheCanUtilities) {
    // Short flags can be bundled, and an option that takes a value swallows the rest of its
    // bundle: -Lvta sets log and verbose, then gives -t the value a. A lone dash is an ordinary
    // argument, and after -- even -t is an interface.
    const struct {
        std::vector<std::string> args;
        const char* stamps;
        const char* count;
        bool log, verbose, simulate;
        std::vector<std::string> interfaces;
    } cases[] = {
        {{"dump", "-ta", "can0"}, "a", "", false, false, false, {"can0"}},
        {{"dump", "-t", "z"}, "z", "", false, false, false, {}},
        {{"dump", "-Lvta", "can1"}, "a", "", true, true, false, {"can1"}},
        {{"dump", "-n", "40", "-L"}, "", "40", true, false, false, {}},
        {{"dump", "-n40"}, "", "40", false, false, false, {}},
        {{"dump", "can0,123:7FF", "-v", "can1", "--simulate"}, "", "", false, true, true, {"can0,123:7FF", "can1"}},
        {{"dump", "-"}, "", "", false, false, false, {"-"}},
        {{"dump", "--", "-t"}, "", "", false, false, false, {"-t"}},
        // --simulate before the command is the command's.
        {{"--simulate", "dump", "-ta", "can1"}, "a", "", false, false, true, {"can1"}},
        {{"--simulate", "dump", "--simulate"}, "", "", false, false, true, {}},
    };
    for (const auto& c : cases) {
        const Parsed r = run(c.args);
        // A row that fails to parse has no values worth comparing, so the test stops here. Rows
        // need at least two arguments, since args[1] labels the messages.
        ASSERT_EQ(r.status, -1) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.given.stamps, c.stamps) << c.args[1];
        EXPECT_EQ(r.given.count, c.count) << c.args[1];
        EXPECT_EQ(r.given.log, c.log) << c.args[1];
        EXPECT_EQ(r.given.verbose, c.verbose) << c.args[1];
        EXPECT_EQ(r.given.common.simulate, c.simulate) << c.args[1];
        EXPECT_EQ(r.given.interfaces, c.interfaces) << c.args[1];
        EXPECT_TRUE(r.err.empty() && r.out.empty());
    }
}

TEST(CommandLine, ErrorsAreOneLineNamingTheCommand) {
    // In a bundle only the bad letter is named: -Lq reports -q. A suggestion needs a near match:
    // dum lacks one letter of dump and gets one, du lacks two and does not.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"dump", "-q"}, "dualcan dump: unknown option '-q' (see dualcan dump --help)\n"},
        {{"dump", "-Lq"}, "dualcan dump: unknown option '-q' (see dualcan dump --help)\n"},
        {{"dump", "--quiet"}, "dualcan dump: unknown option '--quiet' (see dualcan dump --help)\n"},
        {{"dump", "-n"}, "dualcan dump: option '-n' needs a value (see dualcan dump --help)\n"},
        {{"frobnicate"}, "dualcan: unknown command 'frobnicate' (commands: dump)\n"},
        // A slip of the fingers, or a Linux CAN utility's name, gets the command meant.
        {{"dmup", "can0"}, "dualcan: unknown command 'dmup'; did you mean 'dump'? (commands: dump)\n"},
        {{"dum"}, "dualcan: unknown command 'dum'; did you mean 'dump'? (commands: dump)\n"},
        {{"Dumps"}, "dualcan: unknown command 'Dumps'; did you mean 'dump'? (commands: dump)\n"},
        {{"candump"}, "dualcan: unknown command 'candump'; did you mean 'dump'? (commands: dump)\n"},
        {{"du"}, "dualcan: unknown command 'du' (commands: dump)\n"},
        {{"--frob"}, "dualcan: unknown option '--frob' (see dualcan --help)\n"},
    };
    for (const auto& c : cases) {
        const Parsed r = run(c.args);
        // Labelled with args[0], as some rows have a single argument and args[1] would be out of
        // range.
        EXPECT_EQ(r.status, EXIT_BAD_INPUT) << c.args[0];
        // The whole text is compared, final newline included, so an extra usage line would fail.
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    Parsed r = run({"dump", "--help"});
    EXPECT_EQ(r.status, EXIT_OK);
    EXPECT_NE(r.out.find("Usage: dualcan dump [OPTIONS] [INTERFACE...]"), std::string::npos) << r.out;
    // Each fragment is searched for on its own, which leaves column widths and order free to
    // change. The last one is the text run passes to addCommand as its fourth argument.
    for (const char* text : {"-t MODE", "-n COUNT", "-b,--bitrate RATE", "--simulate", "Filters: ID:MASK"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing in\n" << r.out;
    }
    r = run({"--help"});
    EXPECT_EQ(r.status, EXIT_OK);
    EXPECT_NE(r.out.find("dump"), std::string::npos);
    r = run({"--version"});
    EXPECT_EQ(r.status, EXIT_OK);
    // The number is the one run hands to makeProgram, so this shows that it is passed through.
    EXPECT_EQ(r.out, "dualcan 9.8.7\n");
    // No command at all counts as a mistake, so the usage goes to the error text, unlike the help
    // that was asked for.
    r = run({});
    EXPECT_EQ(r.status, EXIT_BAD_INPUT);
    EXPECT_NE(r.err.find("Usage: dualcan"), std::string::npos) << "usage without a command";
}

TEST(CommandLine, BitRateOrTimingKey) {
    // With neither option given the key falls back to 0x001C. A bit rate is translated, 250k to
    // 0x011C, while a timing key is taken as it stands. Giving both is refused, even though 0x0014
    // is accepted alone.
    const struct {
        const char* bitRate;
        const char* key;
        bool ok;
        uint16_t timingKey;
        const char* why;
    } cases[] = {
        {"", "", true, 0x001C, ""},
        {"250k", "", true, 0x011C, ""},
        {"", "0x0014", true, 0x0014, ""},
        {"333k", "", false, 0, "bad bit rate '333k'"},
        {"", "0xZZ", false, 0, "bad timing key '0xZZ'"},
        {"1M", "0x0014", false, 0, "either --bitrate or --btr"},
    };
    for (const auto& c : cases) {
        CommonOptions given;
        given.bitRate = c.bitRate;
        given.timingKey = c.key;
        CommonSettings settings;
        std::string why;
        EXPECT_EQ(readCommonOptions(given, settings, why), c.ok) << c.bitRate << c.key;
        // The key is compared only on success and the reason only on failure, so the unused column
        // of a row is a filler. gtest's macros are written so that the else still belongs to this
        // if.
        if (c.ok) EXPECT_EQ(settings.timingKey, c.timingKey) << c.bitRate << c.key;
        else EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}
