/*
 * Collects pcapng blocks in memory and writes them out a batch at a time. open() queues the
 * headers and flushes them, add() only appends to the buffer, and flush() empties it to the file;
 * close() flushes once more.
 */
#include "commands/capture_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/pcapng_writer.h"
#include "platform/platform.h"

#ifndef DUALCAN_VERSION
#define DUALCAN_VERSION "unknown"
#endif

namespace cli {

// A write error here is lost; call close() first to learn of it.
CaptureOutput::~CaptureOutput() {
    std::string ignored;
    close(ignored);
}

bool CaptureOutput::open(const std::string& path, const std::vector<Channel>& channels, std::string& why) {
    path_ = path == "-" ? "standard output" : "'" + path + "'";
    if (path == "-") {
        setBinaryOutput();
        file_ = stdout;
    } else {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            why = "cannot write " + path_ + ": " + std::strerror(errno);
            return false;
        }
    }
    channels_ = channels;
    pending_.reserve(4096);
    appendSectionHeader(pending_, "dualcan dump " DUALCAN_VERSION);
    for (Channel ch : channels_) appendInterface(pending_, interfaceName(ch));
    return flush(why);
}

void CaptureOutput::add(Channel channel, uint64_t timeUs, const Frame& frame) {
    const auto at = std::find(channels_.begin(), channels_.end(), channel);
    if (file_ == nullptr || at == channels_.end()) return;
    // The interface number is the channel's position in the list given to open(): with can2, can0
    // a frame from can0 gets 1.
    appendPacket(pending_, static_cast<uint32_t>(at - channels_.begin()), timeUs, frame);
}

bool CaptureOutput::flush(std::string& why) {
    if (file_ == nullptr || pending_.empty()) return true;
    const bool written = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
    // Dropped even after a failed write, so a batch is not tried twice.
    pending_.clear();
    if (!written || std::fflush(file_) != 0) {
        why = "capture to " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CaptureOutput::close(std::string& why) {
    if (file_ == nullptr) return true;
    bool ok = flush(why);
    // fclose comes before the test of ok, so the file is closed even after a failed flush, whose
    // message is kept.
    if (file_ != stdout && std::fclose(file_) != 0 && ok) {
        why = "capture to " + path_ + ": " + std::strerror(errno);
        ok = false;
    }
    file_ = nullptr;
    return ok;
}

}  // namespace cli
