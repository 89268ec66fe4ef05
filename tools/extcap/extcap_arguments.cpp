/*
 * Matches each argument against three tables, for options with a value, flags and requests, whose
 * member pointers say which field to fill. The request is settled only after the whole line is
 * read, so the options may come in any order. Everything is gathered in a local copy, and the
 * caller's is left as it was on failure.
 */
#include "extcap/extcap_arguments.h"

#include <cstring>

namespace cli {
namespace extcap {

namespace {
struct ValueOption {
    const char* name;
    std::string Arguments::*field;
};
const ValueOption VALUE_OPTIONS[] = {
    {"--extcap-interface", &Arguments::interface},   {"--fifo", &Arguments::fifo},
    {"--extcap-capture-filter", &Arguments::captureFilter},
    {"--extcap-control-in", &Arguments::controlIn}, {"--extcap-control-out", &Arguments::controlOut},
    {"--bitrate", &Arguments::bitRate},              {"--btr", &Arguments::timingKey},
};

struct FlagOption {
    const char* name;
    bool Arguments::*field;
};
const FlagOption FLAG_OPTIONS[] = {
    {"--listen-only", &Arguments::listenOnly},
    {"--error-frames", &Arguments::errorFrames},
    {"--simulate", &Arguments::simulate},
};

struct RequestOption {
    const char* name;
    Request request;
};
const RequestOption REQUEST_OPTIONS[] = {
    {"--extcap-interfaces", Request::Interfaces},
    {"--extcap-dlts", Request::Dlts},
    {"--extcap-config", Request::Config},
    {"--capture", Request::Capture},
};
}  // namespace

bool parseArguments(const std::vector<std::string>& args, Arguments& out, std::string& why) {
    Arguments a;
    bool version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.find('=');
        // Without '=', equals is npos and the name is the whole argument.
        const std::string name = arg.substr(0, equals);
        // --extcap-version takes its value only after '=' (Wireshark's own version).
        if (name == "--extcap-version") {
            version = true;
            continue;
        }
        bool known = false;
        for (const ValueOption& o : VALUE_OPTIONS) {
            if (name != o.name) continue;
            known = true;
            if (equals != std::string::npos) {
                // Only the first '=' splits: "--fifo=a=b" gives "a=b".
                a.*o.field = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // Steps past the value, so that the outer loop does not read it as an option.
                a.*o.field = args[++i];
            } else {
                why = name + " needs a value";
                return false;
            }
            // Noted apart from the text, because an empty filter is still one to check.
            if (o.field == &Arguments::captureFilter) a.filterGiven = true;
        }
        for (const FlagOption& o : FLAG_OPTIONS) {
            // The whole argument is compared, so a flag written with "=value" lands among the
            // unknown.
            if (arg == o.name) {
                a.*o.field = true;
                known = true;
            }
        }
        // Once --capture is seen it stays; among the other requests the last one wins.
        for (const RequestOption& o : REQUEST_OPTIONS) {
            if (arg == o.name) {
                // --extcap-interfaces is the one query made without an interface.
                if (a.request != Request::Capture) a.request = o.request;
                known = true;
            }
        }
        // A separate value after an unknown option is kept here too, unless it matches a known
        // option itself.
        if (!known) a.unknown.push_back(arg);
    }
    // A filter is a request of its own only when no other was named; with --capture it is just a
    // setting. This comes before the version, which may accompany any request.
    if (a.request == Request::None && a.filterGiven && !a.interface.empty()) a.request = Request::CheckFilter;
    if (a.request == Request::None && version) a.request = Request::Version;
    if (a.request == Request::None) {
        why = "no request: give --extcap-interfaces, or --extcap-interface NAME with --extcap-dlts, "
              "--extcap-config or --capture --fifo PATH";
        return false;
    }
    if (a.request != Request::Interfaces && a.request != Request::Version && a.interface.empty()) {
        why = "--extcap-interface NAME is missing";
        return false;
    }
    if (a.request == Request::Capture && a.fifo.empty()) {
        why = "--capture needs --fifo PATH";
        return false;
    }
    out = std::move(a);
    return true;
}

}  // namespace extcap
}  // namespace cli
