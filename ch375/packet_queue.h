// The buffered-upload queue: whole bulk IN packets in arrival order, handed
// out only whole, since a record cut between two reads is lost to the parser.
// Not locked: the device session holds its lock around every call.
#pragma once

#include <cstdint>
#include <vector>

namespace ch375 {

class PacketQueue {
public:
    // slots packets of up to packetRoom bytes each; storage made here, once.
    PacketQueue(uint32_t slots, uint32_t packetRoom);

    // Appends one packet; an empty one carries nothing and is not stored.
    // False when the queue is full or the packet longer than a slot.
    bool push(const uint8_t* bytes, uint32_t length);

    // Copies as many whole packets as fit in room bytes, oldest first, and
    // removes them; returns the bytes copied (0 when the first does not fit).
    uint32_t popWhole(uint8_t* out, uint32_t room);

    // True while count() + reserved < slots: a transfer may be resubmitted
    // when every transfer in flight (reserved) still finds a free slot.
    bool roomBeyond(uint32_t reserved) const { return count_ + reserved < slots_; }

    void clear();
    uint32_t count() const { return count_; }
    uint32_t slots() const { return slots_; }

private:
    uint32_t slots_;
    uint32_t packetRoom_;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    std::vector<uint8_t> bytes_;     // slots_ * packetRoom_
    std::vector<uint32_t> lengths_;  // per slot
};

}  // namespace ch375
