// Interface names: can0 and can1 are channels 0 and 1 of adapter 0, can2 and
// can3 those of adapter 1, and so on up to adapter 15.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dualcan.h"

namespace cli {

constexpr uint32_t MAX_ADAPTERS = DUALCAN_MAX_DEVICES;
constexpr uint32_t CHANNELS_PER_ADAPTER = DUALCAN_CHANNELS_PER_DEVICE;

struct Channel {
    uint32_t device = 0;
    uint32_t channel = 0;
    bool operator==(const Channel& o) const { return device == o.device && channel == o.channel; }
    bool operator<(const Channel& o) const {
        return device != o.device ? device < o.device : channel < o.channel;
    }
};

bool parseInterfaceName(std::string_view text, Channel& out, std::string& why);

std::string interfaceName(Channel ch);

}  // namespace cli
