// Reads the CAN frames of a capture file a packet at a time: pcapng (any
// byte order, any time resolution, several sections and interfaces) or
// classic pcap (microsecond or nanosecond stamps), of link type 227.
// Interfaces without a name are called if0, if1, ... by their number in the
// section; a classic pcap file has the one interface if0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_input.h"
#include "formats/frame_syntax.h"

namespace cli {

// Whether the bytes start like a pcapng or a pcap file.
bool isCapture(std::string_view bytes);

struct CaptureRecord {
    LogLine kind = LogLine::Other;  // Record, ErrorFrame, FdFrame, or Other (not a CAN frame)
    LogRecord record;               // time in microseconds since 1970, interface name, frame
};

// An interface of a capture as its description gives it; stamps count
// 10^-exponent or, when binary, 2^-exponent seconds.
struct CaptureInterface {
    uint16_t linkType = 0;
    std::string name;
    bool binaryResolution = false;
    unsigned exponent = 6;
    int64_t offsetSeconds = 0;
};

class CaptureReader {
public:
    // in is at the start of the capture.
    explicit CaptureReader(ByteInput& in) : in_(in) {}

    // The next packet. false at the end of the file (why empty), or for a
    // file this cannot read (a classic pcap of another link type, a damaged
    // block), with why.
    bool next(CaptureRecord& out, std::string& why);
    // The file ends inside a block or packet, which is left out.
    bool cutShort() const { return cutShort_; }

private:
    bool nextPcapng(CaptureRecord& out, std::string& why);
    bool nextPcap(CaptureRecord& out, std::string& why);
    bool startPcap(std::string& why);
    // Reads n more bytes of the current block; false (cut short) at the end.
    bool readBlock(std::size_t n);

    ByteInput& in_;
    bool started_ = false;
    bool pcapng_ = false;
    bool nanoseconds_ = false;
    bool cutShort_ = false;
    bool big_ = false;
    std::vector<CaptureInterface> interfaces_;
    std::vector<uint8_t> block_;
    uint64_t blockNumber_ = 0;
    uint64_t lastUs_ = 0;
};

}  // namespace cli
