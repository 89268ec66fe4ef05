#include "sim_process.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace dualcan {
namespace sim {

namespace {
pthread_mutex_t membershipLock = PTHREAD_MUTEX_INITIALIZER;
BusMembership membership;  // under membershipLock
pthread_mutex_t failureLock = PTHREAD_MUTEX_INITIALIZER;
char openFailure[400];  // under failureLock

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// DUALCAN_SIM_ECUS=0 turns the ECUs off; anything else, or nothing, leaves them on.
bool ecusFromEnvironment() {
    const char* value = std::getenv("DUALCAN_SIM_ECUS");
    return value == nullptr || std::strcmp(value, "0") != 0;
}
}  // namespace

void busNameFromEnvironment(char (&name)[BUS_NAME_SIZE]) {
    const char* value = std::getenv("DUALCAN_SIM_BUS");
    if (value == nullptr || value[0] == '\0') value = "default";
    uint32_t i = 0;
    // Stops one short of BUS_NAME_SIZE to keep room for the terminator, cutting longer names; "my
    // bus/1" becomes "my_bus_1".
    for (; value[i] != '\0' && i + 1 < BUS_NAME_SIZE; ++i) name[i] = isNameChar(value[i]) ? value[i] : '_';
    name[i] = '\0';
}

BusRegion* joinBus(char (&name)[BUS_NAME_SIZE]) {
    pthread_mutex_lock(&membershipLock);
    if (membership.openAdapters == 0) {
        busNameFromEnvironment(membership.name);
        membership.ecusEnabled = ecusFromEnvironment();
        char why[256] = "";
        membership.bus = attachBus(membership.name, why, sizeof(why));
        if (membership.bus == nullptr) {
            char line[400];
            std::snprintf(line, sizeof(line),
                          "simulated bus '%s' refused: %s (remove it, or set DUALCAN_SIM_BUS to use another bus)",
                          membership.name, why);
            setOpenFailure(line);
        }
    }
    BusRegion* bus = membership.bus;
    if (bus != nullptr) {
        ++membership.openAdapters;
        std::memcpy(name, membership.name, BUS_NAME_SIZE);
    }
    pthread_mutex_unlock(&membershipLock);
    return bus;
}

void leaveBus() {
    pthread_mutex_lock(&membershipLock);
    // Only the count drops: bus and name stay set, so a later busMembership copy can show a bus
    // with no adapter open.
    if (membership.openAdapters > 0) --membership.openAdapters;
    pthread_mutex_unlock(&membershipLock);
}

void setOpenFailure(const char* why) {
    pthread_mutex_lock(&failureLock);
    std::snprintf(openFailure, sizeof(openFailure), "%s", why);
    pthread_mutex_unlock(&failureLock);
}

void copyOpenFailure(char* out, size_t size) {
    pthread_mutex_lock(&failureLock);
    std::snprintf(out, size, "%s", openFailure);
    pthread_mutex_unlock(&failureLock);
}

BusMembership busMembership() {
    pthread_mutex_lock(&membershipLock);
    BusMembership copy = membership;
    pthread_mutex_unlock(&membershipLock);
    return copy;
}

}  // namespace sim
}  // namespace dualcan
