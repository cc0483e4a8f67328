/*
 * Tests the serial relay path. relayframes builds and checks 4-byte switch frames and picks which
 * ones to send, and SerialRelayDevice writes them to a tty. A PtyModule plays the module on the
 * master side of a pseudo-terminal; the device opens the slave by name, and the module decodes the
 * bytes it gets into the relay bits a module would hold. The device tests drive it directly or
 * through LineRegisterView at 378h. They cover refusals at open, a second opener, unplugging and
 * replugging through a symlink, and a device that opens only when first written.
 */
#include "hw/lineregisters.h"
#include "hw/pins.h"
#include "hw/serialrelay/relayframes.h"
#include "hw/serialrelay/serialrelaydevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// A module on the far side of a pty: decodes every frame the device sends and keeps the
// relays as a module does. It answers nothing, as the modules do not.
class PtyModule {
public:
    // The slave end is closed at once, and the device opens it again by the name kept in m_path.
    // The master is made non-blocking so take() can read without hanging.
    PtyModule() {
        int slave = -1;
        char name[256] = {};
        QVERIFY(::openpty(&m_master, &slave, name, nullptr, nullptr) == 0);
        m_path = QString::fromLocal8Bit(name);
        ::close(slave); // the device opens it by name
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyModule() { unplug(); }
    QString path() const { return m_path; }
    // Closing the master is how a test unplugs the module; m_master set to -1 also stops take() at
    // once.
    void unplug() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    // Reads what has arrived; waits (generously) for at least `frames` more frames.
    void take(int frames = 0) {
        const int want = int(received.size()) + frames;
        for (int waited = 0; m_master >= 0; waited += 10) {
            char buffer[256];
            // With nothing waiting, the non-blocking read returns -1 and the loop goes on to
            // parsing.
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                m_bytes.append(buffer, int(n));
                continue;
            }
            // A partial frame stays in m_bytes until the rest of it arrives.
            while (m_bytes.size() >= relayframes::kFrameSize) {
                const QByteArray frame = m_bytes.left(relayframes::kFrameSize);
                m_bytes.remove(0, relayframes::kFrameSize);
                received << frame.toHex(' ');
                if (const auto sw = relayframes::decode(frame)) {
                    // Channel n is bit n-1, so channel 3 on sets 0x04.
                    const quint8 bit = quint8(1u << (sw->channel - 1));
                    relays = sw->on ? (relays | bit) : (relays & ~bit);
                }
            }
            // waited grows by 10 on each pass, including passes that read data, so the limit is
            // reached in about 5 s at most.
            if (received.size() >= want || waited > 5000)
                return;
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }

    QStringList received; // "a0 01 01 a2"
    // The module's relay bits after every valid frame decoded so far.
    quint8 relays = 0;

private:
    int m_master = -1;
    QString m_path;
    QByteArray m_bytes;
};

} // namespace

class TstSerialRelay : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void decodeRefuses_data();
    void decodeRefuses();
    void framesFor_data();
    void framesFor();
    void drivesModule();
    void refusals_data();
    void refusals();
    void secondOpenRefused();
    void unpluggedToldOnceRetried();
    void watchdogOpensAtFirstUse();
};

// The last byte is the sum of the first three: a0+01+01 gives a2, and a0+08+01 gives a9.
void TstSerialRelay::frames_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("1 on") << 1 << true << QByteArray("a00101a2");
    QTest::newRow("1 off") << 1 << false << QByteArray("a00100a1");
    QTest::newRow("2 on") << 2 << true << QByteArray("a00201a3");
    QTest::newRow("4 off") << 4 << false << QByteArray("a00400a4");
    QTest::newRow("8 on") << 8 << true << QByteArray("a00801a9");
}

void TstSerialRelay::frames() {
    QFETCH(int, channel);
    QFETCH(bool, on);
    QFETCH(QByteArray, hex);
    const QByteArray frame = relayframes::frame(channel, on);
    QCOMPARE(frame.toHex(), hex);
    const auto decoded = relayframes::decode(frame);
    QVERIFY(decoded);
    QCOMPARE(decoded->channel, channel);
    QCOMPARE(decoded->on, on);
}

// Each row breaks one rule and keeps the sum right otherwise: the checksum, the start byte, a
// channel outside 1..8, a state other than 0 or 1, or fewer than four bytes.
void TstSerialRelay::decodeRefuses_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("bad sum") << QByteArray("a00101a3");
    QTest::newRow("bad start") << QByteArray("a10101a3");
    QTest::newRow("channel 0") << QByteArray("a00001a1");
    QTest::newRow("channel 9") << QByteArray("a00901aa");
    QTest::newRow("state 2") << QByteArray("a00102a3");
    QTest::newRow("short") << QByteArray("a00101");
}

void TstSerialRelay::decodeRefuses() {
    QFETCH(QByteArray, hex);
    QVERIFY(!relayframes::decode(QByteArray::fromHex(hex)));
}

// from -1 means the module's state is unknown, so every channel gets a frame. Otherwise only
// channels whose bit differs get one, lowest first, and bits above the channels are dropped from
// the target.
void TstSerialRelay::framesFor_data() {
    QTest::addColumn<int>("from"); // -1: unknown
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("frames");
    QTest::newRow("unknown: every channel") << -1 << 1 << 2 << "a00101a2 a00200a2";
    QTest::newRow("only what differs") << 1 << 2 << 4 << "a00100a1 a00201a3";
    QTest::newRow("no change, no frame") << 5 << 5 << 4 << "";
    QTest::newRow("bits above the channels ignored") << 0 << 0xF0 << 4 << "";
    QTest::newRow("8 channels") << 0 << 0x80 << 8 << "a00801a9";
    QTest::newRow("1 channel unknown") << -1 << 0 << 1 << "a00100a1";
}

void TstSerialRelay::framesFor() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, channels);
    QFETCH(QString, frames);
    // known stays empty for -1, which framesFor treats as an unknown state.
    std::optional<quint8> known;
    if (from >= 0)
        known = quint8(from);
    QStringList got;
    for (const QByteArray& f : relayframes::framesFor(known, quint8(to), channels))
        got << QString::fromLatin1(f.toHex());
    QCOMPARE(got.join(QLatin1Char(' ')), frames);
}

void TstSerialRelay::drivesModule() {
    PtyModule module;
    QString error;
    auto device = SerialRelayDevice::open(module.path(), 4, &error);
    QVERIFY2(device, qPrintable(error));
    QStringList problems;
    LineRegisterView view(std::move(device));
    view.setProblemHandler([&](const QString& text) { problems << text; });
    // The module never answers, so the description says the outputs are not read back.
    QVERIFY(view.description().contains("not read back"));
    QCOMPARE(view.read(0x378), quint8(0)); // nothing written yet
    // The first write sends every channel: the module's state was not known.
    view.write(0x378, 5);
    // With four channels and an unknown state, each channel gets one frame, and 5 switches
    // channels 1 and 3 on.
    module.take(4);
    QCOMPARE(module.received,
             QStringList({"a0 01 01 a2", "a0 02 00 a2", "a0 03 01 a4", "a0 04 00 a4"}));
    QCOMPARE(module.relays, quint8(5));
    // Then only the channels that change; the data register shows what was written.
    module.received.clear();
    // 5 and 6 differ only in channels 1 and 2, so two frames are sent.
    view.write(0x378, 6);
    module.take(2);
    QCOMPARE(module.received, QStringList({"a0 01 00 a1", "a0 02 01 a3"}));
    QCOMPARE(module.relays, quint8(6));
    QCOMPARE(view.read(0x378), quint8(6));
    // The status register at base+1 shows all inputs open.
    QCOMPARE(view.read(0x379), quint8(pins::statusByte(pins::kAllInputsOpen)));
    // Bits above the module's channels: ignored, said once.
    module.received.clear();
    // 0x17 cut to four channels is 7; only channel 1 differs from 6, and the data register then
    // reads 7, not 0x17.
    view.write(0x378, 0x17);
    module.take(1);
    QCOMPARE(module.received, QStringList({"a0 01 01 a2"}));
    QCOMPARE(view.read(0x378), quint8(7));
    // 0x37 cut to four channels is 7 again, so nothing is sent, and the problem is not repeated.
    view.write(0x378, 0x37);
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems[0].contains("has 4 channels: writes to D4..D7 are ignored"));
}

void TstSerialRelay::refusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("message");
    QTest::newRow("no tty named") << "" << 8
                                  << "Name the serial relay module's tty with --serial-relay";
    QTest::newRow("not there") << "/dev/velumor-no-such-tty" << 8
                               << "No serial relay module at /dev/velumor-no-such-tty: the tty is "
                                  "not there.";
    // /dev/null is not a tty either, yet the channel message is the one given, so the count is
    // refused first.
    QTest::newRow("3 channels") << "/dev/null" << 3 << "1, 2, 4 or 8 channels, not 3";
    QTest::newRow("not a tty") << "/dev/null" << 8 << "/dev/null is no serial port";
}

void TstSerialRelay::refusals() {
    QFETCH(QString, path);
    QFETCH(int, channels);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!SerialRelayDevice::open(path, channels, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TstSerialRelay::secondOpenRefused() {
    PtyModule module;
    QString error;
    auto first = SerialRelayDevice::open(module.path(), 2, &error);
    QVERIFY2(first, qPrintable(error));
    // While the first device holds the tty, a second open fails and names who holds it.
    QVERIFY(!SerialRelayDevice::open(module.path(), 2, &error));
    QVERIFY2(error.contains(
                 QStringLiteral("The serial relay module at %1 is in use by").arg(module.path())),
             qPrintable(error));
}

void TstSerialRelay::unpluggedToldOnceRetried() {
    // The device is named through a link, which a replugged module's new tty takes over.
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyRELAY");
    auto first = std::make_unique<PtyModule>();
    QVERIFY(QFile::link(first->path(), link));
    QString error;
    auto device = SerialRelayDevice::open(link, 2, &error);
    QVERIFY2(device, qPrintable(error));
    QStringList problems;
    device->setProblemHandler([&](const QString& text) { problems << text; });
    // The first write sends both channels, because the module's state is not known yet.
    device->setOutputs(1);
    first->take(2);
    QCOMPARE(first->relays, quint8(1));
    first->unplug();
    // Both writes fail against the closed master but raise one problem between them.
    device->setOutputs(3);
    device->setOutputs(2);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains("took no write") && problems[0].contains("tries again"),
             qPrintable(problems[0]));
    QCOMPARE(device->outputs(), std::optional<quint8>(2)); // what was asked for
    // Plugged in again: the next write opens it and sends every channel.
    PtyModule second;
    QFile::remove(link);
    QVERIFY(QFile::link(second.path(), link));
    // Writing 2 again still sends frames: after reopening, the module's state is unknown, so both
    // channels go out.
    device->setOutputs(2);
    second.take(2);
    QCOMPARE(second.received, QStringList({"a0 01 00 a1", "a0 02 01 a3"}));
    QCOMPARE(second.relays, quint8(2));
    // Recovering raises no new problem.
    QCOMPARE(problems.size(), 1);
}

void TstSerialRelay::watchdogOpensAtFirstUse() {
    PtyModule module;
    QString error;
    auto program = SerialRelayDevice::open(module.path(), 2, &error);
    QVERIFY2(program, qPrintable(error));
    // The watchdog's device accepts the tty its program holds, and opens it when written.
    auto watchdog =
        SerialRelayDevice::open(module.path(), 2, &error, SerialRelayDevice::Open::AtFirstUse);
    QVERIFY2(watchdog, qPrintable(error));
    // program lets go of the tty before the watchdog's first write opens it.
    program.reset();
    watchdog->setOutputs(2);
    module.take(2);
    QCOMPARE(module.relays, quint8(2));
    // Even with AtFirstUse, a path that does not exist is refused when opening.
    QVERIFY(!SerialRelayDevice::open(QStringLiteral("/dev/velumor-no-such-tty"), 2, &error,
                                     SerialRelayDevice::Open::AtFirstUse));
}

QTEST_GUILESS_MAIN(TstSerialRelay)
#include "tst_serialrelay.moc"
