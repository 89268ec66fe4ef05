/*
 * Declares the bridge's command-line options and turns the texts given into checked settings.
 * Values are held as text until readBridgeSettings runs, so that range, syntax and duplicate
 * errors get their one-line messages there. Each pair is split, checked on both sides and compared
 * with the pairs accepted before it. The first problem ends the reading, and the settings may then
 * be partly filled.
 */
#include "bridge/bridge_arguments.h"

#include <cctype>

#include "formats/hex.h"

namespace cli {

namespace {
constexpr std::size_t MAX_INTERFACE_NAME = 15;  // the kernel's 16 bytes with the terminator

bool parsePair(const std::string& text, BridgePair& out, std::string& why) {
    // The first equals sign splits the pair: "can0=a=b" gives the channel text "can0" and the
    // interface name "a=b".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        why = "not a pair ADAPTER_IF=SOCKETCAN_IF (can0=vcan0)";
        return false;
    }
    if (!parseInterfaceName(std::string_view(text).substr(0, equals), out.channel, why)) return false;
    out.interface = text.substr(equals + 1);
    return validSocketInterfaceName(out.interface, why);
}
}  // namespace

void addBridgeOptions(CLI::App& command, BridgeGiven& given) {
    addOption(command, "PAIR", given.pairs, "adapter channel and SocketCAN interface: can0=vcan0", "");
    addOption(command, "--queue", given.queue,
                       "frames held for each adapter channel while the bus is busy (default " +
                           std::to_string(DEFAULT_BRIDGE_QUEUE) + ")", "FRAMES");
    addFlag(command, "--reconnect", given.reconnect,
                     "when an adapter or interface goes away, wait for it and resume instead of exiting");
    addCommonOptions(command, given.common);
}

bool readBridgeSettings(const BridgeGiven& given, BridgeSettings& out, std::string& why) {
    if (!readCommonOptions(given.common, out.common, why)) return false;
    out.reconnect = given.reconnect;
    // With no --queue the default already in out stays. Zero is refused, as is anything above
    // 4194304.
    if (!given.queue.empty()) {
        uint64_t n = 0;
        if (!parseDecimal(given.queue, n) || n == 0 || n > MAX_BRIDGE_QUEUE) {
            why = "bad queue size '" + given.queue + "': 1 to " + std::to_string(MAX_BRIDGE_QUEUE) + " frames";
            return false;
        }
        out.queueFrames = static_cast<std::size_t>(n);
    }
    // Settings that are used again must not keep the pairs of an earlier reading.
    out.pairs.clear();
    for (const std::string& text : given.pairs) {
        BridgePair pair;
        if (!parsePair(text, pair, why)) {
            // Puts the user's own text before the reason that parsePair gave, so the message shows
            // which argument is meant.
            why = "bad pair '" + text + "': " + why;
            return false;
        }
        // Neither side may repeat: "can0=vcan0 can0=vcan1" stops with "can0 given twice", and
        // "can0=vcan0 can1=vcan0" with "vcan0 given twice".
        for (const BridgePair& other : out.pairs) {
            if (other.channel == pair.channel) {
                why = interfaceName(pair.channel) + " given twice";
                return false;
            }
            if (other.interface == pair.interface) {
                why = pair.interface + " given twice";
                return false;
            }
        }
        out.pairs.push_back(pair);
    }
    if (out.pairs.empty()) {
        why = "no pair given (can0=vcan0)";
        return false;
    }
    return true;
}

bool validSocketInterfaceName(std::string_view name, std::string& why) {
    if (name.empty() || name.size() > MAX_INTERFACE_NAME) {
        why = "a SocketCAN interface name has 1 to 15 characters";
        return false;
    }
    if (name == "." || name == "..") {
        why = "not an interface name";
        return false;
    }
    for (char c : name) {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // above 0x7F can have.
        if (c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c))) {
            why = "an interface name has no '/', ':' or spaces";
            return false;
        }
    }
    return true;
}

}  // namespace cli
