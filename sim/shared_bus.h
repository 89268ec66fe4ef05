// The simulated CAN bus: one shared-memory region per bus name and user,
// mapped by every process that opens a simulated adapter. It holds a
// broadcast ring of the frames on the bus, the time the bus is busy at each
// bit rate, and which channels are on the bus (to decide who acknowledges).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dualcan {
namespace sim {

constexpr uint32_t BUS_RING_SIZE = 4096;  // frames a reader may fall behind before it loses some
constexpr uint32_t BUS_ADAPTERS = 2;
constexpr uint32_t BUS_CHANNELS = 2;
constexpr uint8_t SENDER_ECUS = BUS_ADAPTERS * BUS_CHANNELS;  // adapters send as index * 2 + channel

// Frame flag: a self-test transmission, seen by its sender only.
constexpr uint8_t BUS_FLAG_LOOPBACK = 0x01;
// Frame flag: called off before its bus time; readers skip it.
constexpr uint8_t BUS_FLAG_WITHDRAWN = 0x02;

struct BusFrame {
    uint64_t seq;     // position in the ring; set when appended
    uint64_t timeNs;  // when the frame took the bus
    uint64_t visibleNs;  // readers see it from then on: when the last frame of its write took the bus
    uint32_t word;    // identifier and DUALCAN_ID_EXTENDED, as on the wire
    uint32_t bitRate;
    uint8_t info;     // length code and remote bit
    uint8_t sender;
    uint8_t flags;
    uint8_t data[8];
};

struct BusRegion;

// Maps (creating on first use) the region of bus `name` for this user;
// nullptr on failure, with why in one line. Mappings are kept for the
// process's life; the last process to leave a bus removes it.
BusRegion* attachBus(const char* name, char* why, size_t whySize);

// Name of a shared object of bus `name` for this user:
// "dualcan-sim-<user>-<name><suffix>" (user: see userTag in shared_memory.h).
void busObjectName(const char* name, const char* suffix, char* out, size_t size);

// Stamps frames back to back from startNs on, each as long as it is on the
// wire at bitRate; returns the moment the last of them takes the bus.
uint64_t stampBackToBack(BusFrame* frames, uint32_t n, uint32_t bitRate, uint64_t startNs);

// Reserves the bus time the frames take at bitRate (from now, or when the
// frames before them are done), stamps them with it and appends them to the
// ring, all under one lock: the ring holds each bit rate's frames in the
// order of their bus time, whatever the number of sending processes. Sets
// their seq; readers see them together once the last has taken the bus, so a
// write called off before then leaves none behind. Returns the moment
// the last of them takes the bus; acknowledged tells whether some other
// channel on the bus at their bit rate (or a simulated ECU) acknowledges them.
uint64_t scheduleFrames(BusRegion& bus, BusFrame* frames, uint32_t n, uint32_t bitRate, uint64_t nowNs,
                        bool& acknowledged);

// Appends frames stamped already (self-test loopback: not on the bus) to the ring.
void publishStamped(BusRegion& bus, BusFrame* frames, uint32_t n);

// Takes back the scheduled frames of one write (a transmission called off)
// unless they are visible already (the clock is read under the bus lock, as
// no reader can look meanwhile): true when withdrawn, no reader having seen
// them; false when they had gone out.
bool withdrawFrames(BusRegion& bus, const BusFrame* frames, uint32_t n);

// Copies up to max frames from cursor on that are visible by nowNs,
// and advances cursor past them (and past withdrawn ones). A reader that fell
// more than the ring behind skips to the oldest frame still held and gets
// lapped = true.
uint32_t collectFrames(BusRegion& bus, uint64_t& cursor, BusFrame* out, uint32_t max, bool& lapped, uint64_t nowNs);

// Sequence number the next published frame gets.
uint64_t busHead(BusRegion& bus);

// Records a channel of an adapter as on the bus (bitRate 0: off) and whether
// it acknowledges frames; refreshed by heartbeats, stale after a second.
void setPresence(BusRegion& bus, uint32_t adapter, uint32_t channel, uint32_t bitRate, bool acknowledges,
                 uint64_t nowNs);
void presenceHeartbeat(BusRegion& bus, uint32_t adapter, uint64_t nowNs);

// The simulated ECUs acknowledge at their bit rate while their runner beats.
void ecuHeartbeat(BusRegion& bus, uint32_t bitRate, uint64_t nowNs);

}  // namespace sim
}  // namespace dualcan
