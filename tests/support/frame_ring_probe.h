// The ring as its tests handle it: one frame at a time, and both indices
// placed anywhere in their 2^32 range.
#pragma once

#include "device/frame_ring.h"

namespace dualcan {

struct FrameRingProbe {
    // Both indices at index, as if index frames had passed through.
    static void placeIndices(FrameRing& ring, uint32_t index) {
        ring.writeIndex_.store(index, std::memory_order_relaxed);
        ring.readIndex_.store(index, std::memory_order_relaxed);
        ring.cachedReadIndex_ = index;
    }
};

// The oldest waiting frame into out, as one consumer takes it; false when empty.
inline bool popFrame(FrameRing& ring, RingFrame& out) {
    return ring.take(1, [&out](uint32_t, const RingFrame& f) { out = f; }) == 1;
}

}  // namespace dualcan
