// The tool's one client of libdualcan: opens adapters, starts channels and
// moves frames. Every VCI_ call of the tool is in adapter.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments/interface_name.h"
#include "formats/frame.h"

namespace cli {

struct ReceivedFrame {
    Channel channel;
    uint32_t stamp = 0;  // low 32 bits of the adapter's microsecond clock
    Frame frame;
};

struct BoardSummary {
    uint16_t hardwareVersion = 0;
    uint16_t firmwareVersion = 0;
    uint16_t driverVersion = 0;
    uint16_t interfaceVersion = 0;
    uint32_t channelCount = 0;
    std::string serial;
    std::string type;
};

// A channel's error information as VCI_ReadErrInfo gives it: the error bits
// and the adapter's four detail bytes.
struct ChannelErrors {
    uint32_t code = 0;
    uint8_t detail[4] = {};
};

// Adapters opened by this process; the destructor closes them all.
class Adapters {
public:
    Adapters() = default;
    Adapters(const Adapters&) = delete;
    Adapters& operator=(const Adapters&) = delete;
    ~Adapters();

    // Opens the adapter unless this object already did; why is one line.
    bool open(uint32_t device, std::string& why);
    // Opens the channel's adapter, configures the channel to receive every
    // frame at the given timing key, and starts it; listening only, it
    // neither acknowledges frames nor sends.
    bool start(Channel ch, uint16_t timingKey, std::string& why, bool listenOnly = false);
    void closeAll();

    bool transmit(Channel ch, const Frame* frames, uint32_t count);
    // Appends at most limit frames waiting on ch to out, without waiting.
    uint32_t receive(Channel ch, std::vector<ReceivedFrame>& out, uint32_t limit);
    // The same, waiting up to waitMs for the first frame (not once one came,
    // nor once the adapter's link is down).
    uint32_t receiveWaiting(Channel ch, std::vector<ReceivedFrame>& out, uint32_t limit, uint32_t waitMs);
    // Discards the frames waiting on both channels of the device.
    void discardWaiting(uint32_t device);

    // Status word (load * 256 + flags); false when the adapter reports none.
    bool status(Channel ch, uint16_t& word);
    ChannelErrors errors(Channel ch);
    BoardSummary board(uint32_t device);

private:
    std::vector<uint32_t> opened_;
};

}  // namespace cli
