// What this process's simulated adapters share: the bus they are on and
// whether this process may run the ECUs. Both are read from the environment
// when an adapter opens while none is open, so one test process can move to a
// fresh bus between tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared_bus.h"

namespace dualcan {
namespace sim {

constexpr uint32_t BUS_NAME_SIZE = 64;

struct BusMembership {
    BusRegion* bus;
    char name[BUS_NAME_SIZE];
    bool ecusEnabled;
    uint32_t openAdapters;
};

// Counts an adapter as open and hands back the bus to put it on (nullptr
// when the bus cannot be mapped, with the reason kept for lastOpenFailure;
// nothing is counted then).
BusRegion* joinBus(char (&name)[BUS_NAME_SIZE]);

// Why the last open of an adapter in this process failed ("" when it did
// not): one line, kept until the next failure.
void setOpenFailure(const char* why);
void copyOpenFailure(char* out, size_t size);

// Undoes one joinBus.
void leaveBus();

// A consistent copy of the membership, for the background thread.
BusMembership busMembership();

// Bus name from DUALCAN_SIM_BUS (characters other than letters, digits, '.',
// '_' and '-' become '_'), "default" when unset or empty.
void busNameFromEnvironment(char (&name)[BUS_NAME_SIZE]);

}  // namespace sim
}  // namespace dualcan
