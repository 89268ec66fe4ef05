/*
 * Counts the users of each adapter within the process, so that the first acquire opens it and the
 * last release closes it. Acquiring also reads the serial and starts a fresh stamp clock, which
 * anchorStamps() sets and hostUs() then reads for all channels of that adapter. When simulation is
 * on, the simulator library is loaded before an adapter is opened. One mutex guards the slots and
 * the library pointer, and it stays held during the driver calls, so a slow open delays every
 * other caller here.
 */
#include "adapter_registry.h"

#include <QLibrary>
#include <QList>
#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "dualcan.h"
#include "formats/timestamp.h"

#ifndef DUALCAN_SIM_BUILD_PATH
#define DUALCAN_SIM_BUILD_PATH ""
#endif
#ifndef DUALCAN_SIM_INSTALL_PATH
#define DUALCAN_SIM_INSTALL_PATH ""
#endif

namespace dualcanqt {

namespace {
constexpr uint32_t SIMULATED_ADAPTERS = 2;

struct Slot {
    // 0 means closed. The serial and clock below outlive the close and are replaced at the next
    // open.
    int users = 0;
    QString serial;
    cli::StampClock clock;
};

std::mutex lock;
Slot table[DUALCAN_MAX_DEVICES];
QLibrary* simulator = nullptr;  // kept loaded for the life of the process

// The simulated adapter's host library, loaded with its symbols global
// before the library's first open, so that its load by name finds it.
bool loadSimulator(QString* why) {
    // Only success is remembered; after a failure the next call tries all candidates again.
    if (simulator != nullptr) return true;
    QStringList candidates;
    const QString fromEnv = qEnvironmentVariable("DUALCAN_SIM_LIBRARY");
    // The environment's path comes first, so it wins over the two built-in ones.
    if (!fromEnv.isEmpty()) candidates << fromEnv;
    for (const char* path : {DUALCAN_SIM_BUILD_PATH, DUALCAN_SIM_INSTALL_PATH}) {
        if (*path != '\0') candidates << QString::fromUtf8(path);
    }
    QString failures;
    for (const QString& path : candidates) {
        auto* library = new QLibrary(path);
        // The hint acts at load time and so must be set before load().
        library->setLoadHints(QLibrary::ExportExternalSymbolsHint);
        if (library->load()) {
            simulator = library;
            return true;
        }
        // The error text belongs to the library object and has to be taken before the delete.
        failures += (failures.isEmpty() ? "" : "; ") + library->errorString();
        delete library;
    }
    if (why != nullptr) {
        *why = candidates.isEmpty() ? QStringLiteral("simulated adapter not found: set DUALCAN_SIM_LIBRARY")
                                    : QStringLiteral("simulated adapter does not load: ") + failures;
    }
    return false;
}

// With the lock held.
bool ensureHostLibrary(QString* why) { return !simulated() || loadSimulator(why); }

QString serialOf(uint32_t device) {
    BoardInfo info;
    // The result of the read is not looked at; zeroed info makes the serial empty if nothing was
    // filled in.
    std::memset(&info, 0, sizeof info);
    VCI_ReadBoardInfo(DUALCAN_DEVICE_TYPE, device, &info);
    // The channel count sits in the text after "TZ" as a binary byte: shown as its digit.
    QByteArray text(info.serialText, static_cast<int>(strnlen(info.serialText, sizeof info.serialText)));
    // A byte of 2 becomes '2'. A zero byte cannot occur here, since strnlen stopped at the first
    // one.
    for (char& c : text) {
        if (c > 0 && c < 10) c = static_cast<char>('0' + c);
    }
    return QString::fromLatin1(text).trimmed();
}
}  // namespace

bool simulated() {
    // Case does not matter, so "TRUE" and "On" count too; any other value, or none, means real
    // adapters.
    const QByteArray v = qgetenv("DUALCAN_SIMULATE").toLower();
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

QList<AdapterSummary> presentAdapters(QString* why) {
    std::lock_guard<std::mutex> hold(lock);
    QList<AdapterSummary> found;
    if (!ensureHostLibrary(why)) return found;
    const uint32_t count = simulated() ? SIMULATED_ADAPTERS : DUALCAN_MAX_DEVICES;
    for (uint32_t device = 0; device < count; ++device) {
        Slot& slot = table[device];
        // An adapter in use is listed from its slot. Probing it would end in VCI_CloseDevice and
        // take it from its users.
        if (slot.users > 0) {
            found.append({device, slot.serial});
            continue;
        }
        if (VCI_OpenDevice(DUALCAN_DEVICE_TYPE, device, 0) != 1) continue;
        found.append({device, serialOf(device)});
        VCI_CloseDevice(DUALCAN_DEVICE_TYPE, device);
    }
    return found;
}

bool acquireAdapter(uint32_t device, QString* why) {
    std::lock_guard<std::mutex> hold(lock);
    if (device >= DUALCAN_MAX_DEVICES) return false;
    Slot& slot = table[device];
    // Later users only raise the count; the open adapter and its running clock stay untouched.
    if (slot.users > 0) {
        ++slot.users;
        return true;
    }
    if (!ensureHostLibrary(why)) return false;
    if (VCI_OpenDevice(DUALCAN_DEVICE_TYPE, device, 0) != 1) {
        if (why != nullptr) {
            *why = QStringLiteral("adapter %1 does not answer (not plugged in, or in use by another program)%2")
                       .arg(device)
                       .arg(simulated() ? QStringLiteral(" on the simulated bus") : QString());
        }
        return false;
    }
    // Set only after the open succeeded, so a failed attempt leaves the slot closed and needs no
    // release.
    slot.users = 1;
    slot.serial = serialOf(device);
    slot.clock = cli::StampClock();
    return true;
}

void releaseAdapter(uint32_t device) {
    std::lock_guard<std::mutex> hold(lock);
    // A release without a matching acquire does nothing, which keeps the count from going below
    // zero.
    if (device >= DUALCAN_MAX_DEVICES || table[device].users == 0) return;
    if (--table[device].users == 0) VCI_CloseDevice(DUALCAN_DEVICE_TYPE, device);
}

QString adapterSerial(uint32_t device) {
    std::lock_guard<std::mutex> hold(lock);
    // Still gives the last known serial after the adapter was closed.
    return device < DUALCAN_MAX_DEVICES ? table[device].serial : QString();
}

void anchorStamps(uint32_t device, uint32_t newestStamp, uint64_t monoUs, uint64_t wallUs) {
    std::lock_guard<std::mutex> hold(lock);
    // The index is used unchecked here and in hostUs(): pass only a device that acquireAdapter()
    // accepted.
    table[device].clock.startAt(newestStamp, monoUs, wallUs);
}

uint64_t hostUs(uint32_t device, uint32_t stamp, uint64_t monoUs) {
    std::lock_guard<std::mutex> hold(lock);
    return table[device].clock.wallUs(stamp, monoUs);
}

}  // namespace dualcanqt
