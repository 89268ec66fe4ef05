// What replay sends: the records of a log or capture, read one at a time,
// each mapped to one of our interfaces, with its time offset from the first
// record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "arguments/interface_name.h"
#include "formats/byte_input.h"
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

// What a reading passed over.
struct ReplaySkipped {
    uint64_t otherLines = 0;   // lines that do not start with '('
    uint64_t fdFrames = 0;     // CAN FD frames, which the adapter cannot send
    uint64_t errorFrames = 0;  // error frames: reports, not frames to send
    uint64_t otherPackets = 0; // packets of a capture that hold no CAN frame
};

// Reads a candump-format log or a capture (told apart by its first bytes)
// a frame at a time. Without mappings each record goes out on the
// interface it names; with mappings only mapped interfaces are sent and the
// others are skipped.
class ReplayReader {
public:
    ReplayReader(std::FILE* in, const std::vector<InterfaceMapping>& mappings);

    // The next frame to send. false at the end (why empty) or at the first
    // bad line or packet, with why: "LINE: problem" for a log, "packet N:
    // problem" or what the capture reader says for a capture.
    bool next(PlannedFrame& out, std::string& why);
    // At the end: false, with why, when a mapping names an interface the log
    // does not have (the why lists those it has).
    bool finish(std::string& why) const;

    bool isCapture() const { return capture_; }
    bool cutShort() const { return captureReader_.cutShort(); }
    const ReplaySkipped& skipped() const { return skipped_; }
    // Every channel a frame went to so far.
    const std::set<Channel>& channels() const { return channels_; }
    // Reading failed (not the end of the input).
    bool failed() const { return input_.failed(); }

private:
    // Whether the record is one to send, in out; false with why for one that
    // cannot be sent at all.
    bool take(LogLine kind, const LogRecord& record, PlannedFrame& out, bool& send, std::string& why);

    ByteInput input_;
    CaptureReader captureReader_;
    const std::vector<InterfaceMapping>& mappings_;
    bool capture_ = false;
    uint64_t number_ = 0;  // of the line or packet
    std::string line_;
    ReplaySkipped skipped_;
    std::set<std::string> logged_;  // every interface the log names
    std::set<Channel> channels_;
    bool haveFirst_ = false;
    uint64_t firstUs_ = 0;
};

// A whole log read into memory: the frames and what was passed over.
struct ReplayLog {
    std::vector<PlannedFrame> frames;
    ReplaySkipped skipped;
};

// Reads every frame of the log; why as ReplayReader gives it.
bool planReplay(std::FILE* log, const std::vector<InterfaceMapping>& mappings, ReplayLog& out,
                std::string& why);

}  // namespace cli
