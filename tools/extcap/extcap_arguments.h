// The command line Wireshark gives an extcap program: one of the queries
// (--extcap-interfaces, --extcap-dlts, --extcap-config, a capture filter to
// check) or a capture (--capture --fifo PATH), with the interface's options.
// Options come as "--name value" or "--name=value"; unknown ones are kept
// aside, so a newer Wireshark's extra options do no harm.
#pragma once

#include <string>
#include <vector>

namespace cli {
namespace extcap {

enum class Request { None, Version, Interfaces, Dlts, Config, CheckFilter, Capture };

struct Arguments {
    Request request = Request::None;
    std::string interface;      // --extcap-interface
    std::string fifo;           // --fifo
    std::string captureFilter;  // --extcap-capture-filter
    bool filterGiven = false;
    std::string controlIn;   // --extcap-control-in
    std::string controlOut;  // --extcap-control-out
    std::string bitRate;     // --bitrate, a name of the rate table
    std::string timingKey;   // --btr, BTR0 * 256 + BTR1 in hex; wins over --bitrate
    bool listenOnly = false;
    bool errorFrames = false;
    bool simulate = false;  // --simulate: list the simulated adapter's interfaces
    std::vector<std::string> unknown;
};

// False, with why, for an option without its value or no request at all.
bool parseArguments(const std::vector<std::string>& args, Arguments& out, std::string& why);

}  // namespace extcap
}  // namespace cli
