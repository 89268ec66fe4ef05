// Reads the CAN frames of a capture file: pcapng (any byte order, any time
// resolution, several sections and interfaces) or classic pcap (microsecond
// or nanosecond stamps), of link type 227. Interfaces without a name are
// called if0, if1, ... by their number in the section; a classic pcap file
// has the one interface if0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frame_syntax.h"

namespace cli {

// Whether the bytes start like a pcapng or a pcap file.
bool isCapture(std::string_view bytes);

struct CaptureRecord {
    LogLine kind = LogLine::Other;  // Record, ErrorFrame, FdFrame, or Other (not a CAN frame)
    LogRecord record;               // time in microseconds since 1970, interface name, frame
};

struct Capture {
    std::vector<CaptureRecord> packets;
    bool cutShort = false;  // the file ends inside a block or packet, which is left out
};

// false, with why, for a file that is no capture this reads (a classic pcap
// of another link type, a damaged block).
bool readCapture(std::string_view bytes, Capture& out, std::string& why);

}  // namespace cli
