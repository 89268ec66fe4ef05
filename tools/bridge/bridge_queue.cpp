/*
 * A fixed ring of frame slots under one mutex hands frames from a pushing thread to a popping one.
 * Push fills the slot behind the newest frame and wakes the consumer; pop copies out from the
 * oldest. Close only sets a flag, so frames still queued can be popped afterwards.
 */
#include "bridge/bridge_queue.h"

#include <chrono>

namespace cli {

// At least one slot, because push and pop take their indexes modulo the slot count.
FrameQueue::FrameQueue(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

bool FrameQueue::push(const Frame& frame) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == slots_.size()) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // With 4 slots, first_ 3 and count_ 2, the frame lands in slot (3 + 2) % 4 = 1.
        slots_[(first_ + count_) % slots_.size()] = frame;
        wasEmpty = count_++ == 0;
    }
    // Only an empty queue can have a waiting consumer.
    if (wasEmpty) ready_.notify_one();
    return true;
}

std::size_t FrameQueue::pop(Frame* out, std::size_t max, uint64_t waitUs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count_ == 0 && !closed_) {
        ready_.wait_for(lock, std::chrono::microseconds(waitUs), [this] { return count_ != 0 || closed_; });
    }
    std::size_t n = 0;
    while (n < max && count_ > 0) {
        out[n++] = slots_[first_];
        first_ = (first_ + 1) % slots_.size();
        --count_;
    }
    return n;
}

void FrameQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::size_t FrameQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

}  // namespace cli
