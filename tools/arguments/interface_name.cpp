/*
 * Converts between an interface name and its pair of adapter and channel, numbering the channels
 * of all adapters in one row.
 */
#include "arguments/interface_name.h"

#include "formats/hex.h"

namespace cli {

bool parseInterfaceName(std::string_view text, Channel& out, std::string& why) {
    uint64_t n = 0;
    // At most two digits and no leading zero, so that each channel has one spelling: can7 passes,
    // can07 does not.
    const bool digitsOk = text.size() > 3 && text.size() <= 5 && text.substr(0, 3) == "can" &&
                          parseDecimal(text.substr(3), n) && (text.size() == 4 || text[3] != '0');
    if (!digitsOk) {
        why = "not an interface name (can0, can1, ... can31)";
        return false;
    }
    if (n >= MAX_ADAPTERS * CHANNELS_PER_ADAPTER) {
        why = "interface beyond the last adapter (can31)";
        return false;
    }
    // With two channels per adapter, can5 is adapter 2, channel 1.
    out.device = static_cast<uint32_t>(n / CHANNELS_PER_ADAPTER);
    out.channel = static_cast<uint32_t>(n % CHANNELS_PER_ADAPTER);
    return true;
}

std::string interfaceName(Channel ch) {
    return "can" + std::to_string(ch.device * CHANNELS_PER_ADAPTER + ch.channel);
}

}  // namespace cli
