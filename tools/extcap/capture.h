// A capture: one channel's frames as a pcapng stream into Wireshark's FIFO
// (a named pipe on Windows), the same blocks as "dualcan dump -w", until
// Wireshark stops it (a termination request, or the FIFO's reader gone);
// the toolbar sends frames and shows the bus state.
#pragma once

#include <cstdint>
#include <string>

#include "extcap/extcap_sentences.h"
#include "arguments/filter.h"

namespace cli {
namespace extcap {

struct CaptureSettings {
    InterfaceId interface;
    uint16_t timingKey = 0;
    bool listenOnly = false;
    bool errorFrames = false;
    FilterSet filter;
    std::string fifo;
    std::string controlIn;
    std::string controlOut;
};

// The exit status: 0 when Wireshark ended the capture, 1 (with one line on
// standard error) when the adapter or the FIFO failed.
int capture(const CaptureSettings& settings, const char* application);

// Opens and closes the FIFO, so that a reader waiting for the capture to
// start sees it end instead (after a failure before the capture began).
void releaseFifo(const std::string& fifo);

}  // namespace extcap
}  // namespace cli
