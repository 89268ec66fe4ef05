// The Qt plugin "dualcan" as an application uses it, on the simulated
// adapter, loaded by QCanBus from QT_PLUGIN_PATH. One check a run:
//
//   canbus_check discovery | frames | echo_and_filters | errors | busy_loop
//
// Prints what went wrong and exits 1, or exits 0. busy_loop runs the dualcan
// tool named by DUALCAN to send 5000 frames while the event loop sleeps.
//
//   canbus_check count N [BITRATE]
//
// is no check but a receiver for measurements (bench/capture_clients.sh):
// it says "listening" on standard error once can0 is open, then prints the
// count of frames received so far every 100 ms; once N came, it waits to be
// ended.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {
int failures = 0;

void check(bool ok, const QString& what) {
    if (ok) return;
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(what));
    ++failures;
}

std::unique_ptr<QCanBusDevice> open(const QString& name, int bitRate = 500000) {
    QString why;
    std::unique_ptr<QCanBusDevice> d(QCanBus::instance()->createDevice("dualcan", name, &why));
    if (!d) {
        check(false, "createDevice " + name + ": " + why);
        return d;
    }
    d->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
    if (!d->connectDevice()) {
        check(false, "connectDevice " + name + ": " + d->errorString());
        return nullptr;
    }
    check(d->state() == QCanBusDevice::ConnectedState, name + " not connected");
    return d;
}

// Frames that arrive on d within ms milliseconds, until count of them came.
QList<QCanBusFrame> receive(QCanBusDevice& d, int count, int ms = 5000) {
    QList<QCanBusFrame> got;
    QElapsedTimer t;
    t.start();
    while (got.size() < count && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        got += d.readAllFrames();
    }
    return got;
}

QCanBusFrame frame(quint32 id, const QByteArray& data, bool extended = false) {
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(extended);
    return f;
}

bool sameFrame(const QCanBusFrame& a, const QCanBusFrame& b) {
    return a.frameId() == b.frameId() && a.hasExtendedFrameFormat() == b.hasExtendedFrameFormat() &&
           a.frameType() == b.frameType() && a.payload() == b.payload();
}

void discovery() {
    check(QCanBus::instance()->plugins().contains("dualcan"), "no plugin dualcan: " + QCanBus::instance()->plugins().join(' '));
    QString why;
    const QList<QCanBusDeviceInfo> list = QCanBus::instance()->availableDevices("dualcan", &why);
    QStringList names;
    for (const QCanBusDeviceInfo& i : list) names << i.name();
    check(names == QStringList({"can0", "can1", "can2", "can3"}), "devices: " + names.join(' ') + " " + why);
    if (list.size() == 4) {
        check(list[2].serialNumber() == "TZ2SIM00001", "serial of can2: " + list[2].serialNumber());
        check(list[3].description() == "dualcan adapter 1 channel 1 (simulated)", "description: " + list[3].description());
        check(list[3].channel() == 1 && list[3].isVirtual() && !list[3].hasFlexibleDataRate(), "can3's info");
        check(list[0].plugin() == "dualcan", "plugin name " + list[0].plugin());
    }
    // An adapter held by this process is listed from what it told at open.
    auto d = open("can1");
    if (d) {
        check(QCanBus::instance()->availableDevices("dualcan").size() == 4, "can0/can1 gone while open");
        check(d->deviceInfo().serialNumber() == "TZ2SIM00000", "deviceInfo serial " + d->deviceInfo().serialNumber());
    }
    check(QCanBus::instance()->createDevice("dualcan", "can32", &why) == nullptr && why.contains("can31"),
          "can32 accepted: " + why);
}

void frames() {
    auto a = open("can0");
    auto b = open("can1");  // the same adapter, opened once
    auto c = open("can2");  // the other adapter
    if (!a || !b || !c) return;
    const QList<QCanBusFrame> table = {frame(0x123, QByteArray::fromHex("deadbeef")),
                                       frame(0x456, QByteArray::fromHex("0011"), true),
                                       frame(0x1FFFFFFF, QByteArray::fromHex("0102030405060708"), true),
                                       frame(0x000, QByteArray())};
    QCanBusFrame remote(QCanBusFrame::RemoteRequestFrame);
    remote.setFrameId(0x7FF);
    remote.setPayload(QByteArray(3, '\0'));
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (const QCanBusFrame& f : table) check(a->writeFrame(f), "write on can0: " + a->errorString());
    check(a->writeFrame(remote), "write remote");
    const QList<QCanBusFrame> onB = receive(*b, 5);
    const QList<QCanBusFrame> onC = receive(*c, 5);
    for (const auto& got : {onB, onC}) {
        check(got.size() == 5, QString("%1 frames of 5").arg(got.size()));
        for (int i = 0; i < got.size() && i < 4; ++i) {
            check(sameFrame(got[i], table[i]), "got " + got[i].toString() + ", sent " + table[i].toString());
            check(!got[i].hasLocalEcho(), "a received frame marked as echo");
            const qint64 at = got[i].timeStamp().seconds() * 1000000 + got[i].timeStamp().microSeconds();
            check(at >= before - 2000000 && at <= QDateTime::currentMSecsSinceEpoch() * 1000 + 2000000,
                  QString("stamp %1 far from now").arg(at));
        }
        if (got.size() == 5) {
            check(got[4].frameType() == QCanBusFrame::RemoteRequestFrame && got[4].frameId() == 0x7FF &&
                      got[4].payload().size() == 3, "remote: " + got[4].toString());
        }
    }
    // The extended 00000456 stays extended (Qt would guess it standard).
    if (onB.size() > 1) check(onB[1].hasExtendedFrameFormat() && onB[1].frameId() == 0x456, "00000456: " + onB[1].toString());
    // The other way; the written frame is reported once.
    int written = 0;
    QObject::connect(c.get(), &QCanBusDevice::framesWritten, [&](qint64 n) { written += static_cast<int>(n); });
    check(c->writeFrame(frame(0x321, "ab")), "write on can2");
    const QList<QCanBusFrame> back = receive(*a, 1);
    check(back.size() == 1 && sameFrame(back.value(0), frame(0x321, "ab")), "can2 to can0");
    QCoreApplication::processEvents();
    check(written == 1, QString("framesWritten reported %1 frames of 1").arg(written));
    check(!a->writeFrame(QCanBusFrame(QCanBusFrame::ErrorFrame)), "an error frame written");
    a->disconnectDevice();
    check(!a->writeFrame(frame(1, "x")), "written while disconnected");
}

void echoAndFilters() {
    auto a = open("can0");
    auto b = open("can2");
    if (!a || !b) return;
    a->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, true);
    QCanBusDevice::Filter only123;
    only123.frameId = 0x123;
    only123.frameIdMask = 0x7FF;
    only123.format = QCanBusDevice::Filter::MatchBaseFormat;
    QCanBusDevice::Filter extended;
    extended.frameId = 0x18FEF100;
    extended.frameIdMask = 0x1FFFFFFF;
    extended.format = QCanBusDevice::Filter::MatchExtendedFormat;
    b->setConfigurationParameter(QCanBusDevice::RawFilterKey, QVariant::fromValue(QList<QCanBusDevice::Filter>{only123, extended}));
    const QList<QCanBusFrame> sent = {frame(0x124, "1"), frame(0x123, "2"), frame(0x123, "3", true),
                                      frame(0x18FEF100, "4", true), frame(0x18FEF101, "5", true)};
    for (const QCanBusFrame& f : sent) check(a->writeFrame(f), "write");
    const QList<QCanBusFrame> echoes = receive(*a, 5);
    check(echoes.size() == 5, QString("%1 echoes of 5").arg(echoes.size()));
    for (int i = 0; i < echoes.size() && i < 5; ++i) {
        check(echoes[i].hasLocalEcho() && sameFrame(echoes[i], sent[i]), "echo " + echoes[i].toString());
    }
    const QList<QCanBusFrame> passed = receive(*b, 3, 1500);
    check(passed.size() == 2 && sameFrame(passed.value(0), sent[1]) && sameFrame(passed.value(1), sent[3]),
          QString("filtered: %1 frames").arg(passed.size()));
    a->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, false);
    check(a->writeFrame(frame(0x125, "6")), "write");
    check(receive(*a, 1, 500).isEmpty(), "an echo with ReceiveOwnKey off");
}

void errors() {
    // A sender at 125 kbit/s that no one at its rate acknowledges climbs to
    // error passive; a listener at 250 kbit/s sees bus errors.
    auto tx = open("can0", 125000);
    auto rx = open("can2", 250000);
    if (!tx || !rx) return;
    check(tx->hasBusStatus() && tx->busStatus() == QCanBusDevice::CanBusStatus::Good, "not Good at the start");
    QList<QCanBusFrame> txErrors, rxErrors;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && tx->busStatus() != QCanBusDevice::CanBusStatus::Error) {
        tx->writeFrame(frame(0x100, "x"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        txErrors += tx->readAllFrames();
        rxErrors += rx->readAllFrames();
    }
    check(tx->busStatus() == QCanBusDevice::CanBusStatus::Error, "the sender never got error passive");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    txErrors += receive(*tx, 1000, 300);
    rxErrors += receive(*rx, 1000, 300);
    bool passive = false;
    for (const QCanBusFrame& f : txErrors) {
        check(f.frameType() == QCanBusFrame::ErrorFrame, "a data frame on the lone sender");
        if ((f.error() & QCanBusFrame::ControllerError) && (static_cast<uint8_t>(f.payload().at(1)) & 0x20)) {
            passive = true;
            check(static_cast<uint8_t>(f.payload().at(6)) >= 128, "tx counter below 128 at error passive");
            check(tx->interpretErrorFrame(f).contains("transmit error passive"), tx->interpretErrorFrame(f));
        }
    }
    check(passive, QString("no error-passive frame among %1").arg(txErrors.size()));
    bool busError = false;
    for (const QCanBusFrame& f : rxErrors) busError = busError || (f.error() & QCanBusFrame::BusError);
    check(busError, QString("no bus-error frame on the listener among %1").arg(rxErrors.size()));
    // A reset starts the channel again with its counters at 0.
    tx->resetController();
    check(tx->busStatus() == QCanBusDevice::CanBusStatus::Good, "not Good after resetController");
    // With the error filter off, no error frames.
    rx->setConfigurationParameter(QCanBusDevice::ErrorFilterKey, QVariant::fromValue(QCanBusFrame::FrameErrors()));
    receive(*rx, 1000, 300);
    for (int i = 0; i < 5; ++i) tx->writeFrame(frame(0x100, "x"));
    check(receive(*rx, 1, 1000).isEmpty(), "an error frame with the filter off");
}

void busyLoop() {
    // 5000 frames from another process at 1 Mbit/s while this event loop
    // sleeps a second: all of them arrive, in order.
    auto d = open("can0", 1000000);
    if (!d) return;
    QProcess gen;
    gen.start(qEnvironmentVariable("DUALCAN"),
              {"gen", "--simulate", "-b", "1M", "can2", "-g", "0", "-n", "5000", "-I", "i", "-L", "8", "-D", "i"});
    check(gen.waitForStarted(5000), "gen did not start");
    QThread::sleep(1);
    const QList<QCanBusFrame> got = receive(*d, 5000, 30000);
    gen.waitForFinished(30000);
    check(got.size() == 5000, QString("%1 frames of 5000").arg(got.size()));
    for (int i = 1; i < got.size(); ++i) {
        const quint32 step = (got[i].frameId() - got[i - 1].frameId()) & 0x7FF;
        if (step != 1) {
            check(false, QString("frame %1 id %2 after %3").arg(i).arg(got[i].frameId()).arg(got[i - 1].frameId()));
            break;
        }
    }
}
void count(int n, int bitRate) {
    auto d = open("can0", bitRate);
    if (!d) return;
    std::fprintf(stderr, "listening\n");
    int got = 0;
    QObject::connect(d.get(), &QCanBusDevice::framesReceived, [&] { got += static_cast<int>(d->readAllFrames().size()); });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("%d\n", got);
        std::fflush(stdout);
        if (got >= n) report.stop();
    });
    report.start(100);
    QCoreApplication::exec();
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString(argv[1]) : QString();
    // A check runs on a simulated bus of its own (the gen of busy_loop
    // inherits it); count listens on the bus it is given.
    const QByteArray bus = qgetenv("DUALCAN_SIM_BUS");
    if (!bus.isEmpty() && which != "count") {
        qputenv("DUALCAN_SIM_BUS", bus + "-" + QByteArray::number(QCoreApplication::applicationPid()));
    }
    if (which == "discovery") discovery();
    else if (which == "frames") frames();
    else if (which == "echo_and_filters") echoAndFilters();
    else if (which == "errors") errors();
    else if (which == "busy_loop") busyLoop();
    else if (which == "count" && argc > 2) count(QString(argv[2]).toInt(), argc > 3 ? QString(argv[3]).toInt() : 1000000);
    else check(false, "no such check: " + which);
    return failures == 0 ? 0 : 1;
}
