/*
 * Queues whole lines for one client and releases them by byte count as they are sent, counting the
 * frames that found no room.
 */
#include "serve/output_queue.h"

namespace cli {

bool OutputQueue::pushFrame(const std::string& line) {
    if (size() + line.size() > limit_) {
        ++dropped_;
        return false;
    }
    bytes_ += line;
    return true;
}

bool OutputQueue::pushReply(const std::string& line) {
    // Replies may use a little more than the frames' share.
    if (size() + line.size() > limit_ + limit_ / 8 + 256) return false;
    // With a limit of 8000, frames stop at 8000 bytes and replies at 8000 + 1000 + 256 = 9256.
    bytes_ += line;
    return true;
}

void OutputQueue::consume(std::size_t n) {
    head_ += n;
    if (head_ >= bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    } else if (head_ > 65536 && head_ * 2 > bytes_.size()) {
        // Moves the remainder only when over half the string is already sent, so the copying stays
        // small beside the bytes sent.
        bytes_.erase(0, head_);
        head_ = 0;
    }
}

uint64_t OutputQueue::takeUnreportedDrops() {
    if (dropped_ == reported_ || size() * 2 > limit_) return 0;
    const uint64_t n = dropped_ - reported_;
    reported_ = dropped_;
    return n;
}

}  // namespace cli
