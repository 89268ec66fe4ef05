/*
 * Sorts a subcommand's arguments into options and positionals by a table of rules. parse stores
 * each option under its rule's longName, whichever form was typed, so has and value must be asked
 * by long name. Every parse starts from empty lists; after a failure they hold what was read
 * before the offending argument.
 */
#include "options.h"

namespace cli {

namespace {
const OptionRule* findShort(const std::vector<OptionRule>& rules, char c) {
    for (const OptionRule& s : rules) {
        if (s.shortName != 0 && s.shortName == c) return &s;
    }
    return nullptr;
}

const OptionRule* findLong(const std::vector<OptionRule>& rules, std::string_view name) {
    for (const OptionRule& s : rules) {
        if (name == s.longName) return &s;
    }
    return nullptr;
}
}  // namespace

bool Options::parse(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                    std::string& why) {
    given_.clear();
    positionals_.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            positionals_.insert(positionals_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            return true;
        }
        // A lone "-" and an empty argument are positionals. Anything longer that starts with "-"
        // is read as options, so a negative number has to follow "--" or be an option's value.
        if (arg.size() < 2 || arg[0] != '-') {
            positionals_.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            const std::size_t eq = arg.find('=');
            // For "--btr=0x1C" eq is 5, so the name is the 3 characters from index 2, "btr", and
            // the value starts at index 6.
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionRule* rule = findLong(rules, name);
            if (rule == nullptr) {
                why = "unknown option '--" + name + "'";
                return false;
            }
            std::string value;
            if (eq != std::string::npos) {
                if (!rule->takesValue) {
                    why = "option '--" + name + "' takes no value";
                    return false;
                }
                value = arg.substr(eq + 1);
            } else if (rule->takesValue) {
                if (i + 1 >= args.size()) {
                    why = "option '--" + name + "' needs a value";
                    return false;
                }
                // The next argument is taken as it is, even if it starts with "-"; the increment
                // keeps the loop from reading it again.
                value = args[++i];
            }
            given_.emplace_back(rule->longName, value);
            continue;
        }
        // Walks the letters of a group: with L a flag and t taking a value, "-Ltz" records L, then
        // t with the value "z".
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionRule* rule = findShort(rules, arg[k]);
            if (rule == nullptr) {
                why = std::string("unknown option '-") + arg[k] + "'";
                return false;
            }
            if (!rule->takesValue) {
                given_.emplace_back(rule->longName, std::string());
                continue;
            }
            std::string value = arg.substr(k + 1);
            if (value.empty()) {
                if (i + 1 >= args.size()) {
                    why = std::string("option '-") + arg[k] + "' needs a value";
                    return false;
                }
                value = args[++i];
            }
            given_.emplace_back(rule->longName, value);
            // The rest of this argument was the value, so its letters must not be looked up as
            // options.
            break;
        }
    }
    return true;
}

bool Options::has(std::string_view key) const {
    for (const auto& g : given_) {
        if (g.first == key) return true;
    }
    return false;
}

std::string Options::value(std::string_view key, std::string fallback) const {
    // Searches from the back so that a repeated option's last value wins.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
        if (it->first == key) return it->second;
    }
    return fallback;
}

}  // namespace cli
