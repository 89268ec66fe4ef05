// The bus's own traffic: a few simulated ECUs sending periodic frames with
// changing data at 500 kbit/s. One process per bus runs them (see
// background_thread.cpp).
#pragma once

#include <cstdint>

#include "shared_bus.h"

namespace dualcan {
namespace sim {

constexpr uint32_t ECU_BIT_RATE = 500000;
constexpr uint32_t ECU_COUNT = 3;

struct EcuSchedule {
    uint64_t nextNs[ECU_COUNT];
    uint32_t sent[ECU_COUNT];  // frames sent so far, drives the data
};

void startEcus(EcuSchedule& schedule, uint64_t nowNs);

// Fills out with the frames due by nowNs (word, info, data, bitRate, sender)
// and schedules the next ones; returns how many. An ECU that fell more than a
// period behind skips ahead instead of sending a burst.
uint32_t dueEcuFrames(EcuSchedule& schedule, uint64_t nowNs, BusFrame* out, uint32_t max);

}  // namespace sim
}  // namespace dualcan
