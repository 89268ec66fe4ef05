// One channel of a socketcand server, as dump, send, gen, replay and load
// reach it with --connect: a rawmode connection for the frames, and for
// load a controlmode one asking for the channel's status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/frame.h"
#include "platform/net_socket.h"

namespace cli {

struct RemoteFrame {
    Frame frame;
    uint64_t wallUs = 0;  // the server's time stamp
};

class RemoteChannel {
public:
    RemoteChannel() = default;
    RemoteChannel(const RemoteChannel&) = delete;
    RemoteChannel& operator=(const RemoteChannel&) = delete;
    ~RemoteChannel();

    // Connects, opens the bus by name and switches to rawmode.
    bool open(net::Address server, const std::string& bus, std::string& why);
    bool send(const Frame* frames, uint32_t count);
    // Frames the server sent, at most limit, waiting up to waitMs for the
    // first; false once the connection ended.
    bool receive(std::vector<RemoteFrame>& out, uint32_t limit, int waitMs);
    // "< status STATE RX TX LOAD >" from a server that has it (dualcan serve).
    bool status(std::string& state, uint8_t& rxErrors, uint8_t& txErrors, uint8_t& load);
    // The last status read, without asking again.
    const std::string& lastState() const { return lastState_; }
    uint8_t lastRxErrors() const { return lastRx_; }
    uint8_t lastTxErrors() const { return lastTx_; }

private:
    net::Socket socket_ = net::NO_SOCKET;
    net::Socket control_ = net::NO_SOCKET;
    bool controlTried_ = false;
    net::Address server_;
    std::string bus_;
    std::string pending_;
    std::string controlPending_;
    std::string lastState_;
    uint8_t lastRx_ = 0, lastTx_ = 0;
};

// Reads elements until one arrives or waitMs pass: the next element in element.
bool readElement(net::Socket s, std::string& pending, std::string& element, int waitMs);

}  // namespace cli
