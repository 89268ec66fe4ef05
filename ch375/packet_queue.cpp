/*
 * Keeps packets in a fixed ring of slots and joins them into whole records. push fills the slot
 * after the newest packet and marks where a write ended; popRecords gathers from the oldest, with
 * offset_ remembering a partly used packet.
 */
#include "packet_queue.h"

#include <algorithm>
#include <cstring>

namespace ch375 {

PacketQueue::PacketQueue(uint32_t slots, uint32_t packetSize)
    : slots_(slots), packetSize_(packetSize), bytes_(size_t{slots} * packetSize), lengths_(slots), ends_(slots) {}

bool PacketQueue::push(const uint8_t* bytes, uint32_t length) {
    if (length == 0) {
        if (count_ > 0) ends_[(first_ + count_ - 1) % slots_] = true;
        return true;
    }
    if (count_ == slots_ || length > packetSize_) return false;
    const uint32_t slot = (first_ + count_) % slots_;
    std::memcpy(&bytes_[size_t{slot} * packetSize_], bytes, length);
    lengths_[slot] = length;
    ends_[slot] = length < packetSize_;
    ++count_;
    return true;
}

uint32_t PacketQueue::popRecords(uint8_t* out, uint32_t room) {
    uint32_t used = 0;
    while (room - used >= RECORD_SIZE) {
        // Gathers one record into out, then removes what it took.
        uint32_t have = 0, slot = first_, offset = offset_, finished = 0;
        bool broken = false;
        while (have < RECORD_SIZE && !broken) {
            // first_, count_ and offset_ are still untouched, so the partial record stays queued,
            // and its bytes in out are not counted.
            if (finished == count_) return used;  // the rest of the record has not arrived
            const uint32_t length = lengths_[slot];
            const uint32_t take = std::min(length - offset, RECORD_SIZE - have);
            std::memcpy(out + used + have, &bytes_[size_t{slot} * packetSize_ + offset], take);
            have += take;
            offset += take;
            if (offset == length) {
                // With 8-byte packets, 8 + 8 bytes make a record, but 8 + 5 stop at 13 on a short
                // packet, and those 13 are dropped.
                broken = have < RECORD_SIZE && ends_[slot];
                slot = (slot + 1) % slots_;
                offset = 0;
                ++finished;
            }
        }
        first_ = slot;
        count_ -= finished;
        offset_ = offset;
        if (broken) {
            droppedBytes_ += have;
        } else {
            used += RECORD_SIZE;
        }
    }
    return used;
}

// droppedBytes_ keeps its running total.
void PacketQueue::clear() {
    first_ = 0;
    count_ = 0;
    offset_ = 0;
}

}  // namespace ch375
