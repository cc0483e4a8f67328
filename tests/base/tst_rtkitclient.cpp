// The rtkit client against a small rtkit on a private bus: the limits are read from its
// properties, the call carries the thread and priority as rtkit's API types them, and
// rtkit's refusals and absence come back as the reason.

#include "base/rtkitclient.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QProcess>
#include <QTest>
#include <QThread>

namespace {

// Answers as rtkit does, from its own thread (the client's calls block).
class FakeRtkit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ MaxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ MinNiceLevel)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ RTTimeUSecMax)
public:
    // The fixed limits the client must read back from the properties: the test expects 20 and
    // 200000, and the slot below refuses any priority above 20.
    int MaxRealtimePriority() const { return 20; }
    int MinNiceLevel() const { return -15; }
    qlonglong RTTimeUSecMax() const { return 200000; }

    // Atomic because the slot stores into these on the service thread while the test thread reads
    // them once the blocking call has returned.
    std::atomic<quint64> thread{0};
    std::atomic<uint> priority{0};

public Q_SLOTS:
    // The arguments are recorded before the check, so even a refused call shows what was sent;
    // above priority 20 an AccessDenied error reply goes back, and its message is what the client
    // must report.
    void MakeThreadRealtime(qulonglong tid, uint prio) {
        thread = tid;
        priority = prio;
        if (prio > uint(MaxRealtimePriority()))
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                           QStringLiteral("Operation not permitted"));
    }
};

} // namespace

class TstRtkitClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void noRtkitOnTheBus();
    void readsLimitsAndAsksForTheThread();

private:
    QProcess m_daemon;
    QString m_address;
};

// A private bus for this test only: --print-address=1 writes the address to stdout, and its first
// line is the connection address for every test; no daemon binary means the whole case is skipped.
void TstRtkitClient::initTestCase() {
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted())
        QSKIP("dbus-daemon is not installed");
    QVERIFY(m_daemon.waitForReadyRead(10000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TstRtkitClient::cleanupTestCase() {
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TstRtkitClient::noRtkitOnTheBus() {
    // A connection on which nobody owns the rtkit name, so reading limits and the call must both
    // fail with a reason.
    const QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("empty"));
    QVERIFY(bus.isConnected());
    const auto kit = rtkit::kitOn(bus);
    RealtimeKit::Limits limits;
    QString error;
    QVERIFY(!kit->limits(&limits, &error));
    QVERIFY2(error.contains("org.freedesktop.RealtimeKit1"), qPrintable(error));
    QVERIFY(!kit->makeThreadRealtime(1, 10, &error));
    QVERIFY(!error.isEmpty());
}

void TstRtkitClient::readsLimitsAndAsksForTheThread() {
    // The fake runs on its own thread: the client's calls block this thread, so a slot served here
    // could not answer until the call had already timed out.
    QThread serviceThread;
    FakeRtkit fake;
    fake.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("rtkit"));
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &fake,
                                   QDBusConnection::ExportAllSlots |
                                       QDBusConnection::ExportAllProperties));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));

    const QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
    const auto kit = rtkit::kitOn(bus);
    RealtimeKit::Limits limits;
    QString error;
    QVERIFY2(kit->limits(&limits, &error), qPrintable(error));
    QCOMPARE(limits.maxRealtimePriority, 20);
    QCOMPARE(limits.rttimeUSecMax, qint64(200000));
    // A thread id wider than 32 bits checks that it travels as a 64-bit value, not cut down.
    QVERIFY2(kit->makeThreadRealtime(0x1234567890ULL, 10, &error), qPrintable(error));
    QCOMPARE(quint64(fake.thread), 0x1234567890ULL);
    QCOMPARE(uint(fake.priority), 10u);
    // 30 is above the fake's maximum of 20, so the AccessDenied message must come back as the
    // error text.
    QVERIFY(!kit->makeThreadRealtime(42, 30, &error));
    QCOMPARE(error, QString("Operation not permitted"));

    // The service name and connection are dropped before the service thread stops, so nothing is
    // dispatched to the fake once its thread has ended.
    service.unregisterService(QStringLiteral("org.freedesktop.RealtimeKit1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("rtkit"));
    serviceThread.quit();
    serviceThread.wait();
}

QTEST_GUILESS_MAIN(TstRtkitClient)
#include "tst_rtkitclient.moc"
