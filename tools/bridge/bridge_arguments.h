// The bridge's command line: pairs ADAPTER_IF=SOCKETCAN_IF, the queue size
// and --reconnect, beside the common -b/--btr/--simulate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/command_line.h"
#include "arguments/interface_name.h"

namespace cli {

constexpr std::size_t DEFAULT_BRIDGE_QUEUE = 16384;  // 1.8 s of frames at 1 Mbit/s
constexpr std::size_t MAX_BRIDGE_QUEUE = 1u << 22;

struct BridgePair {
    Channel channel;
    std::string interface;  // a SocketCAN interface name: vcan0
};

struct BridgeGiven {
    CommonOptions common;
    std::vector<std::string> pairs;
    std::string queue;
    bool reconnect = false;
};

struct BridgeSettings {
    CommonSettings common;
    std::vector<BridgePair> pairs;
    std::size_t queueFrames = DEFAULT_BRIDGE_QUEUE;
    bool reconnect = false;
};

// The bridge's options and arguments on its command.
void addBridgeOptions(CLI::App& command, BridgeGiven& given);

// Checks what was given; false with why in one line.
bool readBridgeSettings(const BridgeGiven& given, BridgeSettings& out, std::string& why);

// A name the kernel takes for a network interface: 1 to 15 bytes, no '/',
// ':' or white space, not "." or "..".
bool validSocketInterfaceName(std::string_view name, std::string& why);

}  // namespace cli
