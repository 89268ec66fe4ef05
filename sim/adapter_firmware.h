// The two simulated adapters as their firmware behaves, seen through bytes:
// downlink packets in, 16-byte uplink records out. Every function may be
// called from any thread; each adapter has its own lock, and no lock is held
// while a transmit waits for the bus or while the removal callback runs.
#pragma once

#include <cstdint>

#include "protocol/host_library.h"

namespace dualcan {
namespace sim {

constexpr uint32_t SIM_ADAPTERS = 2;

using RemovalNotify = HostNotifyRoutine;  // the driver's device-event callback

// Opens adapter index for this process: false when it does not exist or
// another process has it open. Opening it again in the same process starts
// its firmware afresh, as a new USB session does.
bool openAdapter(uint32_t index);

void closeAdapter(uint32_t index);

// One downlink packet. False when the adapter is not open or was removed, or
// when the write was aborted or the adapter closed while it waited for the bus.
bool writePacket(uint32_t index, const uint8_t* bytes, uint32_t length);

// Uplink records into out (room bytes, whole records only); length gets the
// bytes delivered. With buffered upload a read returns at once, possibly with
// nothing; without it, it waits up to 100 ms for something to send.
bool readRecords(uint32_t index, uint8_t* out, uint32_t room, uint32_t& length);

void setBufferedUpload(uint32_t index, bool enabled);
bool setRemovalNotify(uint32_t index, RemovalNotify notify);

// Makes a transmit that is waiting for the bus give up.
void abortWrite(uint32_t index);

// Unplugs an open adapter: reads and writes fail from now on, and the
// registered callback gets status 0. CloseDevice then releases it.
void removeAdapter(uint32_t index);

// Background duties of every open adapter, called every few milliseconds:
// DUALCAN_MSG_STATUS reports and the heartbeat that keeps its channels on the bus.
void firmwareTick(uint64_t nowNs);

}  // namespace sim
}  // namespace dualcan
