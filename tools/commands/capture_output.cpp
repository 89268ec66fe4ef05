/*
 * Gathers pcapng blocks in memory and writes them in batches: open sends the headers at once, add
 * only appends, and flush or close passes the gathered bytes to the file.
 */
#include "commands/capture_output.h"

#include <algorithm>

#include "formats/pcapng_writer.h"

#ifndef DUALCAN_VERSION
#define DUALCAN_VERSION "unknown"
#endif

namespace cli {

bool CaptureOutput::open(const std::string& path, const std::vector<Channel>& channels, std::string& why) {
    if (path == "-") {
        file_.useStandardOutput(true);
    } else if (!file_.open(path, true, why)) {
        return false;
    }
    channels_ = channels;
    pending_.reserve(4096);
    appendSectionHeader(pending_, "dualcan dump " DUALCAN_VERSION);
    for (Channel ch : channels_) appendInterface(pending_, interfaceName(ch));
    if (flush()) return true;
    why = file_.failure();
    return false;
}

void CaptureOutput::add(Channel channel, uint64_t timeUs, const Frame& frame) {
    const auto at = std::find(channels_.begin(), channels_.end(), channel);
    if (!file_.isOpen() || at == channels_.end()) return;
    // A packet names its interface by position in channels_, the order open wrote them in: after
    // can2, can0 a frame from can0 carries 1.
    appendPacket(pending_, static_cast<uint32_t>(at - channels_.begin()), timeUs, frame);
}

bool CaptureOutput::flush() {
    if (!file_.isOpen() || pending_.empty()) return !file_.failed();
    const bool written = file_.write(pending_.data(), pending_.size()) && file_.flush();
    // Cleared after a failed write too, so the buffer does not keep growing.
    pending_.clear();
    return written;
}

bool CaptureOutput::close() {
    flush();
    return file_.close();
}

}  // namespace cli
