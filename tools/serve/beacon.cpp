#include "serve/beacon.h"

#include "formats/socketcand_text.h"

namespace cli {

namespace {
constexpr uint64_t BEACON_INTERVAL_US = 2000000;  // the protocol asks for at most three seconds
constexpr uint32_t BROADCAST_IP = 0xFFFFFFFFu;
}  // namespace

Beacon::~Beacon() { net::closeSocket(socket_); }

bool Beacon::open(uint32_t listenIp, uint16_t listenPort, uint16_t beaconPort, const std::vector<std::string>& buses,
                  std::string& why) {
    socket_ = net::openBroadcast(why);
    if (socket_ == net::NO_SOCKET) return false;
    // A server on every address names the one this machine sends from.
    uint32_t ip = listenIp;
    if (ip == 0) ip = net::localAddressTowards(BROADCAST_IP);
    // Bound to the loopback network the broadcast stays on this machine.
    to_ = {(listenIp >> 24) == 127 ? 0x7FFFFFFFu : BROADCAST_IP, beaconPort};
    std::string url = net::formatAddress({ip, listenPort});
    text_ = formatBeacon(net::hostName(), "can://" + url, buses);
    return true;
}

void Beacon::tick(uint64_t nowMonoUs) {
    if (socket_ == net::NO_SOCKET || nowMonoUs < dueUs_) return;
    dueUs_ = nowMonoUs + BEACON_INTERVAL_US;
    net::sendDatagram(socket_, to_, text_);
}

}  // namespace cli
