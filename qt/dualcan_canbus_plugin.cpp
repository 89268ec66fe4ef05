#include "dualcan_canbus_plugin.h"

#include "adapter_registry.h"
#include "dualcan.h"
#include "dualcan_canbus_device.h"

namespace dualcanqt {

QList<QCanBusDeviceInfo> DualcanCanBusPlugin::availableDevices(QString* errorMessage) const {
    QList<QCanBusDeviceInfo> list;
    for (const AdapterSummary& a : presentAdapters(errorMessage)) {
        for (uint32_t ch = 0; ch < DUALCAN_CHANNELS_PER_DEVICE; ++ch) {
            list.append(DualcanCanBusDevice::describe(a.device, ch, a.serial));
        }
    }
    return list;
}

QCanBusDevice* DualcanCanBusPlugin::createDevice(const QString& interfaceName, QString* errorMessage) const {
    // can0 .. can31: adapter n / 2, channel n % 2, as the dualcan tool names them.
    bool ok = false;
    const uint32_t n = interfaceName.startsWith(QLatin1String("can")) ? interfaceName.mid(3).toUInt(&ok) : 0;
    if (!ok || n >= DUALCAN_MAX_DEVICES * DUALCAN_CHANNELS_PER_DEVICE || interfaceName.mid(3) != QString::number(n)) {
        if (errorMessage != nullptr) {
            *errorMessage = QStringLiteral("dualcan: no interface '%1' (can0, can1 ... can31)").arg(interfaceName);
        }
        return nullptr;
    }
    return new DualcanCanBusDevice(n / DUALCAN_CHANNELS_PER_DEVICE, n % DUALCAN_CHANNELS_PER_DEVICE);
}

}  // namespace dualcanqt
