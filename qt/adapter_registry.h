// The adapters as the plugin's devices share them: an adapter is opened by
// the first of its channels' devices and closed after the last (opening it
// again would restart both channels); the simulated adapter's library loaded
// first when DUALCAN_SIMULATE=1; one time-stamp mapping per adapter.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace dualcanqt {

struct AdapterSummary {
    uint32_t device = 0;
    QString serial;
};

// Whether this process runs on the simulated adapter (DUALCAN_SIMULATE=1).
bool simulated();

// Adapters 0..15 (0 and 1 simulated) that answer, or that this process holds.
QList<AdapterSummary> presentAdapters(QString* why);

// Opens the adapter unless a device of this process holds it already.
bool acquireAdapter(uint32_t device, QString* why);
void releaseAdapter(uint32_t device);
QString adapterSerial(uint32_t device);

// Host time (microseconds since 1970) of the frames of one read of the
// adapter, by the stamp mapping the dualcan tool uses: call
// anchor() once a read brought frames, then hostUs() for each.
void anchorStamps(uint32_t device, uint32_t newestStamp, uint64_t monoUs, uint64_t wallUs);
uint64_t hostUs(uint32_t device, uint32_t stamp, uint64_t monoUs);

}  // namespace dualcanqt
