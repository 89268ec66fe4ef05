// The 16-byte records the simulated adapter uploads, stamped in the offset
// scheme it announces ("5"): a record's 21-bit time field is the microseconds
// since the last DUALCAN_MSG_TIME_BASE, which goes out whenever that would not fit.
#pragma once

#include <cstdint>

namespace dualcan {
namespace sim {

// A time base goes out at least this often in record time, well inside the
// 2^21 us the time field holds.
constexpr uint64_t TIME_BASE_PERIOD_US = 1000000;

// A record before it is stamped.
struct UplinkItem {
    uint64_t timeNs;  // when the adapter saw or made it
    uint32_t word;
    uint8_t channel;  // 1 or 2, as the marker bits say
    uint8_t info;
    uint8_t data[8];
};

struct TimeBase {
    bool sent;        // since the adapter was opened
    uint64_t lastUs;  // adapter clock of the last time base sent
};

// Fills a read buffer with records; the adapter clock counts from epochNs.
struct UplinkWriter {
    uint8_t* out;
    uint32_t room;  // bytes
    uint32_t used;  // bytes
    uint64_t epochNs;
    TimeBase& timeBase;
    int32_t clockPpm;  // the adapter clock's rate against the host's, in ppm
};

// DUALCAN_SIM_CLOCK_PPM, a signed count of ppm (at most +-100,000): how
// much the adapter clock runs fast (or slow) against the host's; 0 unset.
int32_t clockPpmFromEnvironment();

// Room for one item and the time base that may have to precede it.
bool roomForItem(const UplinkWriter& writer);

// Appends the item (and a time base first, when due). Caller checked the room.
void writeItem(UplinkWriter& writer, const UplinkItem& item);

}  // namespace sim
}  // namespace dualcan
