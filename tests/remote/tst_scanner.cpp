/*
 * Tests for Scanner, which probes a range of IPv4 hosts on one TCP port and reports its progress
 * through currentAddress. Most tests drive it through ScanFixture, which sets the start address,
 * the last host and the port as text and records every address text the scanner shows. Local
 * ServerFixture listeners on 127.0.0.x addresses act as the hosts that answer. The tests check the
 * field defaults, how the prefix is derived from the start address, a full scan, pausing and
 * resuming, and start requests refused for bad input.
 */
#include "remote/scanner.h"
#include "remotefixture.h"

#include <QSignalSpy>
#include <QTcpServer>

namespace {
constexpr int kWait = 10000; // upper bound for QTRY; a scan here takes well under a second

// Members are built in declaration order, so notifier exists before scanner is constructed with
// it.
struct ScanFixture {
    ConsoleNotifier notifier;
    Scanner scanner{notifier};
    QStringList probed; // lblCurrentIP as it changed
    ScanFixture() {
        notifier.quiet = true;
        // Using the scanner as the context object ties the connection's lifetime to the scanner. A
        // direct connection appends each text the moment it is emitted, so probed keeps the real
        // order.
        QObject::connect(&scanner, &Scanner::currentAddressChanged, &scanner,
                         [this](const QString& text) { probed << text; });
    }
    void setRange(const QString& start, const QString& end, quint16 port) {
        scanner.setStartAddress(start);
        scanner.setLastHost(end);
        scanner.setPortText(QString::number(port));
    }
};
} // namespace

class TstScanner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void prefixFromStart_data();
    void prefixFromStart();
    void timeOut();
    void findsTheListeningServer();
    void probesBothEnds();
    void pauseAndResume();
    void invalidStart_data();
    void invalidStart();
};

void TstScanner::defaults() {
    ConsoleNotifier notifier;
    Scanner scanner(notifier);
    QCOMPARE(Scanner::kCaption, QStringLiteral("Scan  IP  "));
    QCOMPARE(scanner.lastHost(), QStringLiteral("255"));
    QCOMPARE(scanner.portText(), QString::number(TcpEndpoint::defaultPort()));
    QCOMPARE(scanner.intervalText(), QStringLiteral("50"));
    QCOMPARE(scanner.timer().interval(), 50);
    QCOMPARE(scanner.countText(), QStringLiteral("PC connected"));
    QVERIFY(scanner.fieldsEnabled());
    QVERIFY(!scanner.pauseEnabled());
}

void TstScanner::prefixFromStart_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("prefix"); // "<same>": left as it was
    QTest::newRow("address") << "192.168.0.250"
                             << "192.168.0";
    QTest::newRow("trailing dot") << "192.168.0."
                                  << "192.168.0";
    QTest::newRow("four dots") << "10.1.2.3.4"
                               << "10.1.2";
    QTest::newRow("two dots: untouched") << "192.168.0"
                                         << "<same>";
}

// Seeding the prefix with a sentinel shows whether setStartAddress replaced it. Only a start with
// at least three dots does, and it keeps the part before the third dot: "10.1.2.3.4" becomes
// "10.1.2".
void TstScanner::prefixFromStart() {
    QFETCH(QString, start);
    QFETCH(QString, prefix);
    ConsoleNotifier notifier;
    Scanner scanner(notifier);
    scanner.setPrefix(QStringLiteral("<same>"));
    scanner.setStartAddress(start);
    QCOMPARE(scanner.prefix(), prefix);
}

// Only text that parses as a number changes the timer. Empty text and "abc" both leave the earlier
// 200 ms in place.
void TstScanner::timeOut() {
    ConsoleNotifier notifier;
    Scanner scanner(notifier);
    scanner.setIntervalText(QStringLiteral("200"));
    QCOMPARE(scanner.timer().interval(), 200);
    scanner.setIntervalText(QString()); // an empty field keeps the interval
    QCOMPARE(scanner.timer().interval(), 200);
    scanner.setIntervalText(QStringLiteral("abc"));
    QCOMPARE(scanner.timer().interval(), 200);
}

// The listener is at .3 inside the range .1 to .4, so exactly one host is found and exactly one
// beep sounds. After a completed scan, startAddress stays as it was typed.
void TstScanner::findsTheListeningServer() {
    ServerFixture server(QHostAddress(QStringLiteral("127.0.0.3")));
    ScanFixture f;
    f.setRange(QStringLiteral("127.0.0.1"), QStringLiteral("4"), server.tcpPort());
    QCOMPARE(f.scanner.prefix(), QStringLiteral("127.0.0"));
    f.scanner.start();
    QVERIFY(f.scanner.scanning());
    QVERIFY(!f.scanner.fieldsEnabled());
    QVERIFY(f.scanner.pauseEnabled());
    // The "Starting..." text is set within start() itself, before any tick has probed a host.
    QCOMPARE(f.scanner.currentAddress(), QStringLiteral("Starting..."));
    QTRY_COMPARE_WITH_TIMEOUT(f.scanner.currentAddress(), QStringLiteral("Done"), kWait);
    QCOMPARE(f.scanner.found(), QStringList{QStringLiteral("127.0.0.3")});
    QCOMPARE(f.scanner.countText(), QStringLiteral("1 PC connected"));
    QCOMPARE(f.notifier.beeps, 1);
    QVERIFY(!f.scanner.scanning());
    QVERIFY(f.scanner.fieldsEnabled());
    QVERIFY(!f.scanner.pauseEnabled());
    QCOMPARE(f.scanner.startAddress(), QStringLiteral("127.0.0.1"));
}

void TstScanner::probesBothEnds() {
    ScanFixture f;
    QTcpServer closed; // a port known to be free: nothing answers anywhere
    // Port 0 lets the system pick a free port. Closing the server afterwards leaves that port with
    // no listener on any loopback address.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    f.setRange(QStringLiteral("127.0.0.250"), QStringLiteral("255"), port);
    f.scanner.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.scanner.currentAddress(), QStringLiteral("Done"), kWait);
    // The same text can be recorded more than once, so only the order of first appearances is
    // compared.
    f.probed.removeDuplicates();
    // Both ends are probed: .250 through .255 is six addresses between "Starting..." and "Done".
    QCOMPARE(f.probed, (QStringList{"Starting...", "127.0.0.250", "127.0.0.251", "127.0.0.252",
                                    "127.0.0.253", "127.0.0.254", "127.0.0.255", "Done"}));
    QCOMPARE(f.scanner.countText(), QStringLiteral("0 PC connected"));
}

void TstScanner::pauseAndResume() {
    ServerFixture before(QHostAddress(QStringLiteral("127.0.0.2")));
    // The second listener reuses the first one's port, so a single scan port reaches both hosts.
    ServerFixture during(QHostAddress(QStringLiteral("127.0.0.5")), before.tcpPort());
    ScanFixture f;
    f.setRange(QStringLiteral("127.0.0.1"), QStringLiteral("6"), before.tcpPort());
    // Pause right after the tick that finished .4 and started the probe of .5.
    bool pausedOnce = false;
    // The queued connection makes pause() run after the scanner has finished handling the tick
    // that emitted the text. pausedOnce matters because the resumed run shows .4 again, and
    // without it the scan would pause a second time.
    QObject::connect(
        &f.scanner, &Scanner::currentAddressChanged, &f.scanner,
        [&f, &pausedOnce](const QString& text) {
            if (text == QLatin1String("127.0.0.4") && !pausedOnce) {
                pausedOnce = true;
                f.scanner.pause();
            }
        },
        Qt::QueuedConnection);
    f.scanner.start();
    QTRY_VERIFY_WITH_TIMEOUT(f.scanner.paused(), kWait);
    QCOMPARE(f.scanner.currentAddress(), QStringLiteral("Paused"));
    // Pausing moves startAddress to the last completed host, and a later start() begins there.
    QCOMPARE(f.scanner.startAddress(), QStringLiteral("127.0.0.4")); // last fully probed
    QVERIFY(!f.scanner.scanning());
    QVERIFY(f.scanner.fieldsEnabled());
    QVERIFY(!f.scanner.pauseEnabled());
    QCOMPARE(f.scanner.found(), QStringList{QStringLiteral("127.0.0.2")});

    QTRY_VERIFY_WITH_TIMEOUT(during.session->listening(), kWait); // the cut probe is gone
    // Clearing probed limits the following checks to the resumed run.
    f.probed.clear();
    f.scanner.start(); // resumes: .5 is probed again, the found list stays
    QTRY_COMPARE_WITH_TIMEOUT(f.scanner.currentAddress(), QStringLiteral("Done"), kWait);
    QCOMPARE(f.probed.first(), QStringLiteral("127.0.0.4"));
    // A resume does not go through the "Starting..." text that a fresh scan shows.
    QVERIFY(!f.probed.contains(QStringLiteral("Starting...")));
    QCOMPARE(f.scanner.found(),
             (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.5")}));
    QCOMPARE(f.scanner.countText(), QStringLiteral("2 PC connected"));
}

// Every row is refused with the same single message, whichever field is bad.
void TstScanner::invalidStart_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("port");
    QTest::newRow("start ends with a dot") << "127.0.0."
                                           << "4"
                                           << "6920";
    QTest::newRow("end not a number") << "127.0.0.1"
                                      << "x"
                                      << "6920";
    QTest::newRow("end beyond 16 bits") << "127.0.0.1"
                                        << "40000"
                                        << "6920";
    QTest::newRow("port not a number") << "127.0.0.1"
                                       << "4"
                                       << "abc";
    QTest::newRow("port 0") << "127.0.0.1"
                            << "4"
                            << "0";
}

void TstScanner::invalidStart() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, port);
    ScanFixture f;
    f.scanner.setStartAddress(start);
    f.scanner.setLastHost(end);
    f.scanner.setPortText(port);
    f.scanner.start();
    // Exactly one message: a refused start reports once and does nothing else.
    QCOMPARE(f.notifier.said, QStringList{QStringLiteral("Error Scan: Invalid IP address ")});
    QVERIFY(!f.scanner.scanning()); // a refused start leaves the scan stopped
    QVERIFY(f.scanner.fieldsEnabled());
    QVERIFY(!f.scanner.pauseEnabled());
}

// QTEST_GUILESS_MAIN supplies a QCoreApplication, whose event loop runs the scanner's timer and
// sockets while QTRY waits.
QTEST_GUILESS_MAIN(TstScanner)
#include "tst_scanner.moc"
