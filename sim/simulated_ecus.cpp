#include "simulated_ecus.h"

#include "protocol/byte_order.h"
#include "protocol/wire_format.h"
#include "sim_clock.h"

namespace dualcan {
namespace sim {

namespace {
struct Ecu {
    uint32_t word;
    uint8_t length;
    uint32_t periodMs;
};

// Engine speed, wheel speeds and an extended-identifier body-computer frame.
constexpr Ecu ECUS[ECU_COUNT] = {
    {0x0C8, 8, 10},
    {0x1F4, 4, 50},
    {DUALCAN_ID_EXTENDED | 0x18FEF100u, 8, 100},
};

void fillData(uint32_t ecu, uint32_t n, uint8_t data[8]) {
    for (int i = 0; i < 8; ++i) data[i] = 0;
    switch (ecu) {
    case 0:  // engine speed sweeping 800..5999 rpm, throttle, rolling counter
        // 400 * 13 is 5200, so the sweep is back at 800 after 400 frames, or 4 seconds at 10 ms.
        storeLe16(data, static_cast<uint16_t>(800 + (n * 13) % 5200));
        data[2] = static_cast<uint8_t>(n % 101);
        data[3] = 90;
        data[7] = static_cast<uint8_t>(n);
        break;
    case 1:  // two wheel speeds in 0.01 km/h
        storeLe16(data, static_cast<uint16_t>((n * 7) % 20000));
        storeLe16(data + 2, static_cast<uint16_t>((n * 7 + 3) % 20000));
        break;
    default:  // counter and a simple checksum
        storeLe32(data, n);
        data[7] = static_cast<uint8_t>(data[0] ^ data[1] ^ data[2] ^ data[3]);
        break;
    }
}
}  // namespace

void startEcus(EcuSchedule& schedule, uint64_t nowNs) {
    for (uint32_t e = 0; e < ECU_COUNT; ++e) {
        schedule.nextNs[e] = nowNs;
        schedule.sent[e] = 0;
    }
}

uint32_t dueEcuFrames(EcuSchedule& schedule, uint64_t nowNs, BusFrame* out, uint32_t max) {
    uint32_t n = 0;
    // ECUs not reached because of max keep their deadline and count, so they are still due at the
    // next call.
    for (uint32_t e = 0; e < ECU_COUNT && n < max; ++e) {
        if (nowNs < schedule.nextNs[e]) continue;
        const uint64_t periodNs = ECUS[e].periodMs * NS_PER_MS;
        BusFrame& f = out[n++];
        f = BusFrame{};
        f.word = ECUS[e].word;
        f.info = ECUS[e].length;
        f.bitRate = ECU_BIT_RATE;
        f.sender = SENDER_ECUS;
        fillData(e, schedule.sent[e]++, f.data);
        schedule.nextNs[e] += periodNs;
        // Adding the period to the old deadline avoids drift: due at 100 ms and polled at 104, a
        // 10 ms ECU is next due at 110. Polled at 125, 110 has passed, so it becomes 135.
        if (schedule.nextNs[e] <= nowNs) schedule.nextNs[e] = nowNs + periodNs;
    }
    return n;
}

}  // namespace sim
}  // namespace dualcan
