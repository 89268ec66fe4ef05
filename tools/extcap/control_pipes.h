// The toolbar's two pipes during a capture: packets from Wireshark are read
// by a thread of their own and queued, so the capture never waits on them;
// packets to Wireshark are written at once. Either pipe may be absent (tshark
// gives none).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "extcap/control_packet.h"

namespace cli {
namespace extcap {

class ControlPipes {
public:
    ControlPipes();
    ControlPipes(const ControlPipes&) = delete;
    ControlPipes& operator=(const ControlPipes&) = delete;
    ~ControlPipes();

    // Opens the pipe to Wireshark (waiting until it reads), then starts the
    // reader of the pipe from it; an empty path leaves that side out.
    bool open(const std::string& fromWireshark, const std::string& toWireshark, std::string& why);

    // The next packet from Wireshark, if one came.
    bool take(ControlPacket& out);

    // Sends a packet; a pipe that failed once stays quiet.
    void send(uint8_t control, uint8_t command, std::string_view payload = {});

private:
    struct Inbox;
    std::shared_ptr<Inbox> inbox_;
    std::FILE* out_ = nullptr;
};

}  // namespace extcap
}  // namespace cli
