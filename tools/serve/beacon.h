// The protocol's discovery beacon: a UDP broadcast, every two seconds, of
// the host's name, the server's URL and the buses it serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net_socket.h"

namespace cli {

class Beacon {
public:
    ~Beacon();
    bool open(uint32_t listenIp, uint16_t listenPort, uint16_t beaconPort, const std::vector<std::string>& buses,
              std::string& why);
    // Sends when due; cheap otherwise.
    void tick(uint64_t nowMonoUs);

private:
    net::Socket socket_ = net::NO_SOCKET;
    net::Address to_;
    std::string text_;
    uint64_t dueUs_ = 0;
};

}  // namespace cli
