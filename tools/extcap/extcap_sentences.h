// What the extcap program tells Wireshark, in its sentence grammar
// ("interface {value=...}{display=...}"): its version, one interface per
// channel, the link type, the options of an interface and the toolbar.
//
// Interfaces are named dualcan-can0 .. dualcan-can31 after the tool's
// channel names, and dualcan-sim-can0 .. dualcan-sim-can3 for the simulated
// adapter's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/interface_name.h"

namespace cli {
namespace extcap {

struct InterfaceId {
    Channel channel;
    bool simulated = false;
};

std::string interfaceValue(const InterfaceId& id);
bool parseInterfaceValue(std::string_view text, InterfaceId& out, std::string& why);

// An adapter that answered, as the listing names it.
struct FoundAdapter {
    uint32_t device = 0;
    std::string serial;
    bool simulated = false;
};

std::string versionSentence(const char* version);

// The version sentence, both channels of every adapter found, and the toolbar.
std::string interfaceSentences(const char* version, const std::vector<FoundAdapter>& adapters);

std::string dltSentences();

// Bit rate (the table's rates), custom BTR0/BTR1, listen-only, error frames.
std::string configSentences();

// The toolbar's controls, by number.
enum Control : uint8_t {
    CONTROL_FRAME = 0,   // string: the frame to send, as "dualcan send" takes it
    CONTROL_SEND = 1,    // button
    CONTROL_STATE = 2,   // string set by the capture: bus state and error counters
    CONTROL_LOG = 3,     // logger button
};

}  // namespace extcap
}  // namespace cli
