#include "packet_queue.h"

#include <cstring>

namespace ch375 {

PacketQueue::PacketQueue(uint32_t slots, uint32_t packetRoom)
    : slots_(slots), packetRoom_(packetRoom), bytes_(size_t{slots} * packetRoom), lengths_(slots) {}

bool PacketQueue::push(const uint8_t* bytes, uint32_t length) {
    if (length == 0) return true;
    if (count_ == slots_ || length > packetRoom_) return false;
    const uint32_t slot = (first_ + count_) % slots_;
    std::memcpy(&bytes_[size_t{slot} * packetRoom_], bytes, length);
    lengths_[slot] = length;
    ++count_;
    return true;
}

uint32_t PacketQueue::popWhole(uint8_t* out, uint32_t room) {
    uint32_t used = 0;
    while (count_ > 0) {
        const uint32_t length = lengths_[first_];
        if (room - used < length) break;
        std::memcpy(out + used, &bytes_[size_t{first_} * packetRoom_], length);
        used += length;
        first_ = (first_ + 1) % slots_;
        --count_;
    }
    return used;
}

void PacketQueue::clear() {
    first_ = 0;
    count_ = 0;
}

}  // namespace ch375
