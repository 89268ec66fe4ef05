// The upload queue: bulk IN packets in arrival order, handed out in whole
// 16-byte records, since a record cut between two reads is lost to the
// parser. A record may span packets when the endpoint's packets are not a
// multiple of a record (8-byte endpoints); a short packet ends what the
// device wrote, so a record it leaves unfinished is dropped there and the
// next packet starts a new one. Not locked: the device session holds its
// lock around every call.
#pragma once

#include <cstdint>
#include <vector>

namespace ch375 {

class PacketQueue {
public:
    static constexpr uint32_t RECORD_SIZE = 16;

    // slots packets of up to packetSize bytes each (the endpoint's packet
    // size); storage made here, once.
    PacketQueue(uint32_t slots, uint32_t packetSize);

    // Appends one packet; an empty one carries nothing and is not stored,
    // but ends the packet before it. False when the queue is full or the
    // packet longer than a slot.
    bool push(const uint8_t* bytes, uint32_t length);

    // Copies as many whole records as fit in room bytes and have fully
    // arrived, oldest first, and removes them; returns the bytes copied.
    uint32_t popRecords(uint8_t* out, uint32_t room);

    // True while count() + reserved < slots: a transfer may be resubmitted
    // when every transfer in flight (reserved) still finds a free slot.
    bool roomBeyond(uint32_t reserved) const { return count_ + reserved < slots_; }

    void clear();
    uint32_t count() const { return count_; }
    uint32_t slots() const { return slots_; }
    // Bytes of records that a short packet left unfinished, dropped so far.
    uint64_t droppedBytes() const { return droppedBytes_; }

private:
    uint32_t slots_;
    uint32_t packetSize_;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    uint32_t offset_ = 0;  // bytes of the first packet already handed out
    uint64_t droppedBytes_ = 0;
    std::vector<uint8_t> bytes_;     // slots_ * packetSize_
    std::vector<uint32_t> lengths_;  // per slot
    std::vector<bool> ends_;         // per slot: short, or followed by a zero-length packet
};

}  // namespace ch375
