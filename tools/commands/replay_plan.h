// What replay sends: the records of a log, each mapped to one of our
// interfaces, with its time offset from the first record.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "arguments/interface_name.h"
#include "formats/capture_reader.h"
#include "formats/frame.h"

namespace cli {

// "can0=vcan1": frames logged on vcan1 go out on can0.
struct InterfaceMapping {
    Channel target;
    std::string logName;
};

bool parseMapping(const std::string& text, InterfaceMapping& out, std::string& why);

struct PlannedFrame {
    uint64_t offsetUs = 0;  // since the first record of the log
    Channel channel;
    Frame frame;
};

// A log read for replay: the frames to send, and what was passed over.
struct ReplayLog {
    std::vector<PlannedFrame> frames;
    uint64_t otherLines = 0;   // lines that do not start with '('
    uint64_t fdFrames = 0;     // CAN FD frames, which the adapter cannot send
    uint64_t errorFrames = 0;  // error frames: reports, not frames to send
    uint64_t otherPackets = 0; // packets of a capture that hold no CAN frame
};

// Reads every line of the log. Without mappings each record goes out on the
// interface it names; with mappings only mapped interfaces are sent and the
// others are skipped, and a mapping of an interface the log does not have is
// an error. why gives "LINE: problem" for the first bad line.
bool planReplay(std::istream& log, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why);

// The same for the packets of a capture file; why gives "packet N: problem".
bool planReplay(const Capture& capture, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why);

}  // namespace cli
