// The option parser shared by all subcommands.
#include <gtest/gtest.h>

#include "options.h"

using namespace cli;

namespace {
// The rule table and argument lists go through one parser, and the tests read back values, flags
// and positionals or compare the error text. A letter of 0 means that the option has a long form
// alone, and the last field says whether it takes a value.
const std::vector<OptionRule> RULES = {
    {'t', "timestamp", true}, {'L', "log", false}, {'v', "verbose", false}, {0, "btr", true}, {'h', "help", false},
};

Options parsed(std::vector<std::string> args) {
    Options o;
    std::string why;
    EXPECT_TRUE(o.parse(args, RULES, why)) << why;
    return o;
}
}  // namespace

// In a group, the first option that takes a value claims the rest: -Lvta sets L and v, then gives
// t the value a. When an option is repeated the last value wins, so btr ends as 14. A lone - is a
// positional, and -- is dropped and turns all that follows into positionals.
TEST(Options, ShortLongGroupedAndAttachedForms) {
    const struct {
        std::vector<std::string> args;
        const char* timestamp;
        bool log;
        bool verbose;
        const char* btr;
        std::vector<std::string> positionals;
    } cases[] = {
        {{"-t", "z", "can0"}, "z", false, false, "", {"can0"}},
        {{"-tz"}, "z", false, false, "", {}},
        {{"-Lvta", "can1"}, "a", true, true, "", {"can1"}},
        {{"--timestamp=d", "--log"}, "d", true, false, "", {}},
        {{"--btr", "0x1C", "x", "--btr=14"}, "", false, false, "14", {"x"}},
        {{"-", "--", "-t", "--log"}, "", false, false, "", {"-", "-t", "--log"}},
        {{"can0", "-v", "123#00"}, "", false, true, "", {"can0", "123#00"}},
    };
    for (const auto& c : cases) {
        const Options o = parsed(c.args);
        // An option that was not given reads as an empty string.
        EXPECT_EQ(o.value("timestamp"), c.timestamp);
        EXPECT_EQ(o.has("log"), c.log);
        EXPECT_EQ(o.has("verbose"), c.verbose);
        EXPECT_EQ(o.value("btr"), c.btr);
        EXPECT_EQ(o.positionals(), c.positionals);
    }
}

// The message repeats the spelling used, and for a group such as -Lq it names just the letter at
// fault.
TEST(Options, ErrorsNameTheOption) {
    const struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"-q"}, "unknown option '-q'"},
        {{"-Lq"}, "unknown option '-q'"},
        {{"--quiet"}, "unknown option '--quiet'"},
        {{"-t"}, "option '-t' needs a value"},
        {{"--btr"}, "option '--btr' needs a value"},
        {{"--log=1"}, "option '--log' takes no value"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string why;
        EXPECT_FALSE(o.parse(c.args, RULES, why));
        EXPECT_EQ(why, c.why);
    }
}
