// One channel of an adapter as a QCanBusDevice ("can0" .. "can31", as the
// dualcan tool names them), over the library's fourteen functions. A thread
// of its own reads the channel, so that no frame is lost while the
// application's event loop is busy; the frames reach the application through
// framesReceived() in the event loop.
#pragma once

#include <QCanBusDevice>
#include <QList>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "error_frames.h"

namespace dualcanqt {

class DualcanCanBusDevice : public QCanBusDevice {
    Q_OBJECT
public:
    DualcanCanBusDevice(uint32_t device, uint32_t channel, QObject* parent = nullptr);
    ~DualcanCanBusDevice() override;

    void setConfigurationParameter(ConfigurationKey key, const QVariant& value) override;
    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame& frame) override;
    QCanBusDeviceInfo deviceInfo() const override;
    void resetController() override;
    bool hasBusStatus() const override;
    CanBusStatus busStatus() override;

    // The channel's device information, for the factory's list too.
    static QCanBusDeviceInfo describe(uint32_t device, uint32_t channel, const QString& serial);

protected:
    bool open() override;
    void close() override;

private:
    Q_INVOKABLE void deliver();
    bool startChannel(QString* why);
    void readLoop();
    void queue(const QCanBusFrame& frame);
    bool passesFilters(const QCanBusFrame& frame) const;
    ChannelState readState() const;

    const uint32_t device_;
    const uint32_t channel_;
    uint16_t timingKey_;
    std::thread reader_;
    std::atomic<bool> running_{false};
    std::mutex pendingLock_;
    QList<QCanBusFrame> pending_;  // read, not yet handed to the application
    std::mutex filterLock_;
    QList<QCanBusDevice::Filter> filters_;
    std::atomic<uint32_t> errorFilter_;
    std::atomic<bool> receiveOwn_{false};
};

}  // namespace dualcanqt
