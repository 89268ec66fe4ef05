/*
 * Moves control packets between the capture loop and the two pipes. A detached thread reads whole
 * packets from the incoming pipe into a queue guarded by a mutex, and take() empties that queue
 * one packet at a time without waiting for the pipe. Sending has no queue: it writes and flushes
 * on the caller's thread.
 */
#include "extcap/control_pipes.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {
namespace extcap {

// Held by shared_ptr from both the object and the reader thread, so the queue outlives whichever
// ends first.
struct ControlPipes::Inbox {
    std::mutex lock;
    std::deque<ControlPacket> packets;
};

ControlPipes::ControlPipes() : inbox_(std::make_shared<Inbox>()) {}

ControlPipes::~ControlPipes() {
    if (out_ != nullptr) std::fclose(out_);
}

bool ControlPipes::open(const std::string& fromWireshark, const std::string& toWireshark, std::string& why) {
    if (!toWireshark.empty()) {
        out_ = std::fopen(toWireshark.c_str(), "wb");
        if (out_ == nullptr) {
            why = "cannot open the control pipe " + toWireshark;
            return false;
        }
    }
    if (fromWireshark.empty()) return true;
    std::FILE* in = std::fopen(fromWireshark.c_str(), "rb");
    if (in == nullptr) {
        why = "cannot open the control pipe " + fromWireshark;
        return false;
    }
    // The reader stops when the pipe closes or a packet is malformed. It is
    // detached: it may sit in a read when the capture ends, and the exit ends it.
    std::shared_ptr<Inbox> inbox = inbox_;
    std::thread([in, inbox] {
        for (;;) {
            uint8_t header[CONTROL_HEADER_SIZE];
            ControlPacket packet;
            std::size_t size = 0;
            if (std::fread(header, 1, sizeof header, in) != sizeof header) break;
            if (!decodeControlHeader(header, packet, size)) break;
            packet.payload.resize(size);
            if (size != 0 && std::fread(&packet.payload[0], 1, size, in) != size) break;
            // Locked only after the blocking reads, so take() waits for no more than a push.
            std::lock_guard<std::mutex> hold(inbox->lock);
            inbox->packets.push_back(std::move(packet));
        }
        std::fclose(in);
    }).detach();
    return true;
}

bool ControlPipes::take(ControlPacket& out) {
    std::lock_guard<std::mutex> hold(inbox_->lock);
    if (inbox_->packets.empty()) return false;
    out = std::move(inbox_->packets.front());
    inbox_->packets.pop_front();
    return true;
}

void ControlPipes::send(uint8_t control, uint8_t command, std::string_view payload) {
    if (out_ == nullptr) return;
    std::vector<uint8_t> packet;
    appendControlPacket(packet, control, command, payload);
    // Flushed per packet, since stdio would otherwise keep a short one in its buffer.
    if (std::fwrite(packet.data(), 1, packet.size(), out_) != packet.size() || std::fflush(out_) != 0) {
        std::fclose(out_);
        // Null makes later sends return at once and keeps the destructor from closing the file a
        // second time.
        out_ = nullptr;
    }
}

}  // namespace extcap
}  // namespace cli
