// Command-line options of one subcommand: short options ("-t z", "-tz",
// grouped flags "-Lv"), long options ("--btr 0x1C", "--btr=0x1C"), "--" ends
// the options, and a lone "-" is a positional argument (standard input).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct OptionRule {
    char shortName;        // 0 for a long option only
    const char* longName;  // also the option's key
    bool takesValue;
};

class Options {
public:
    // Parses args; on failure why names the offending option.
    bool parse(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, std::string& why);

    bool has(std::string_view key) const;
    // The last value given for key, or fallback.
    std::string value(std::string_view key, std::string fallback = {}) const;
    const std::vector<std::string>& positionals() const { return positionals_; }

private:
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> positionals_;
};

}  // namespace cli
