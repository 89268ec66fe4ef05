// The Qt SerialBus plugin "dualcan": QCanBus::instance()->availableDevices("dualcan")
// lists the channels of the adapters that answer, createDevice("dualcan", "can0")
// makes one. DUALCAN_SIMULATE=1 puts it on the simulated adapter.
#pragma once

#include <QCanBusFactory>
#include <QObject>

namespace dualcanqt {

class DualcanCanBusPlugin : public QObject, public QCanBusFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QCanBusFactory" FILE "plugin.json")
    Q_INTERFACES(QCanBusFactory)

public:
    QList<QCanBusDeviceInfo> availableDevices(QString* errorMessage) const override;
    QCanBusDevice* createDevice(const QString& interfaceName, QString* errorMessage) const override;
};

}  // namespace dualcanqt
