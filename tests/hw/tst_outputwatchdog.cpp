#include "hw/outputwatchdog.h"

#include "hw/ppdev/ppdevbackend.h"
#include "hw/sim/simbackend.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stands in for an opened parallel port device; remembers what reached it.
struct FakeChannel : PpdevChannel {
    QList<int>* writes;
    explicit FakeChannel(QList<int>* log) : writes(log) {}
    quint8 readData() override { return 0; }
    quint8 readStatus() override { return 127; }
    void writeData(quint8 value) override { *writes << value; }
};

// The program's end of the pair and the watchdog's, as the real process has them.
struct Pair {
    int program = -1;
    int watchdog = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            qFatal("socketpair");
        program = fds[0];
        watchdog = fds[1];
    }
    ~Pair() {
        closeProgram();
        ::close(watchdog);
    }
    void send(const QByteArray& text) {
        QCOMPARE(::write(program, text.constData(), size_t(text.size())), ssize_t(text.size()));
    }
    // The program's end closes: as at its death, or after its last words.
    void closeProgram() {
        if (program >= 0)
            ::close(program);
        program = -1;
    }
};

QString app() {
    return qEnvironmentVariable("VELUMOR_APP");
}

} // namespace

class TstOutputWatchdog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void watch_data();
    void watch();
    void portUnavailableAtStart();
    void processDisarmedLeavesNothing();
    void processReportsAPortItCannotGet();
    void processEndingEarlyIsReported();
};

void TstOutputWatchdog::watch_data() {
    QTest::addColumn<QString>("backend"); // sim | ppdev (channel double)
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("wrote");
    QTest::addColumn<QList<int>>("lpt1"); // writes at 378h
    QTest::addColumn<QList<int>>("lpt2"); // writes at 278h
    for (const char* backend : {"sim", "ppdev"}) {
        const QString b = QString::fromLatin1(backend);
        QTest::addRow("%s: program dies", backend)
            << b << QByteArray("at 888\n") << true << QList<int>{6} << QList<int>();
        QTest::addRow("%s: clean end disarms", backend)
            << b << QByteArray("at 888\nend\n") << false << QList<int>() << QList<int>();
        QTest::addRow("%s: dies before any port was chosen", backend)
            << b << QByteArray() << false << QList<int>() << QList<int>();
        QTest::addRow("%s: every register once", backend)
            << b << QByteArray("at 888\nat 632\nat 888\n") << true << QList<int>{6}
            << QList<int>{6};
        QTest::addRow("%s: nonsense ignored", backend)
            << b << QByteArray("at x\nat 70000\nhello\nat 632\n") << true << QList<int>()
            << QList<int>{6};
    }
}

void TstOutputWatchdog::watch() {
    QFETCH(QString, backend);
    QFETCH(QByteArray, lines);
    QTemporaryDir dir;
    const QString sim = dir.filePath(QStringLiteral("sim-port"));
    QList<int> lpt1Writes;
    QList<int> lpt2Writes;
    int opens = 0;
    const outputwatchdog::PortOpener open = [&](QString* error) -> std::unique_ptr<PortBackend> {
        ++opens;
        if (backend == QLatin1String("sim"))
            return SimBackend::open(sim, error);
        std::vector<std::unique_ptr<PpdevChannel>> channels;
        channels.push_back(std::make_unique<FakeChannel>(&lpt1Writes));
        channels.push_back(std::make_unique<FakeChannel>(&lpt2Writes));
        return std::make_unique<PpdevBackend>(
            QList<ppdev::Device>{{0, "/dev/parport0", quint16(0x378)},
                                 {1, "/dev/parport1", quint16(0x278)}},
            std::move(channels));
    };
    if (backend == QLatin1String("sim")) {
        auto port = SimBackend::open(sim, nullptr);
        // A second simulated port, with a value for the safe byte to change.
        QVERIFY(port->setPortBases({0x378, 0x278}, nullptr));
        port->write(0x278, 99);
    }
    Pair pair;
    pair.send(lines);
    pair.closeProgram();
    bool gone = false;
    const bool wrote =
        outputwatchdog::watch(pair.watchdog, pair.watchdog, open, 6,
                              dir.filePath(QStringLiteral("trace.log")), [&gone] { gone = true; });
    QTEST(wrote, "wrote");
    QCOMPARE(gone, !lines.contains("end"));
    QCOMPARE(opens, 1); // opened at the start, never again
    QFETCH(QList<int>, lpt1);
    QFETCH(QList<int>, lpt2);
    if (backend == QLatin1String("sim")) {
        auto port = SimBackend::open(sim, nullptr);
        QCOMPARE(int(port->read(0x378)), lpt1.isEmpty() ? 0 : lpt1.last());
        QCOMPARE(int(port->read(0x278)), lpt2.isEmpty() ? 99 : lpt2.last());
    } else {
        QCOMPARE(lpt1Writes, lpt1);
        QCOMPARE(lpt2Writes, lpt2);
    }
    // Its writes are in the program's trace.
    QFile trace(dir.filePath(QStringLiteral("trace.log")));
    const QByteArray traced = trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    QCOMPARE(traced.count('\n'), lpt1.size() + lpt2.size());
}

void TstOutputWatchdog::portUnavailableAtStart() {
    QTemporaryDir dir;
    const QString sim = dir.filePath(QStringLiteral("sim-port"));
    int opens = 0;
    const outputwatchdog::PortOpener open = [&](QString* error) -> std::unique_ptr<PortBackend> {
        // Refused at the start, there at the end (a claim another descriptor held).
        if (opens++ == 0) {
            *error = QStringLiteral("no permission");
            return nullptr;
        }
        return SimBackend::open(sim, error);
    };
    Pair pair;
    pair.send("at 888\n");
    pair.closeProgram();
    QVERIFY(outputwatchdog::watch(pair.watchdog, pair.watchdog, open, 3));
    QCOMPARE(opens, 2);
    QCOMPARE(int(SimBackend::open(sim, nullptr)->read(0x378)), 3);
}

void TstOutputWatchdog::processDisarmedLeavesNothing() {
    QTemporaryDir dir;
    const QString sim = dir.filePath(QStringLiteral("sim-port"));
    auto port = SimBackend::open(sim, nullptr);
    QVERIFY(port);
    OutputWatchdog watchdog;
    QSignalSpy ready(&watchdog, &OutputWatchdog::ready);
    QSignalSpy failed(&watchdog, &OutputWatchdog::failed);
    OutputWatchdog::Setup setup;
    setup.program = app();
    setup.port.backend = QStringLiteral("sim");
    setup.port.simStateFile = sim;
    setup.safeByte = 9;
    QString error;
    QVERIFY2(watchdog.start(setup, &error), qPrintable(error));
    const pid_t pid = watchdog.pid();
    QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    QTRY_COMPARE(ready.size(), 1);
    watchdog.addAddress(0x378);
    port->write(0x378, 77);
    watchdog.disarm();
    QVERIFY(!watchdog.running());
    QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), "reaped, not left behind");
    QCOMPARE(int(port->read(0x378)), 77);
    QCOMPARE(failed.size(), 0);
}

void TstOutputWatchdog::processReportsAPortItCannotGet() {
    QTemporaryDir dir;
    OutputWatchdog watchdog;
    QSignalSpy failed(&watchdog, &OutputWatchdog::failed);
    OutputWatchdog::Setup setup;
    setup.program = app();
    setup.port.backend = QStringLiteral("ppdev");
    setup.port.ppdevRoot = dir.path(); // no /dev/parportN there
    QString error;
    QVERIFY2(watchdog.start(setup, &error), qPrintable(error));
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains("parport"),
             qPrintable(failed.first().first().toString()));
    watchdog.disarm();
    QVERIFY(!watchdog.running());

    OutputWatchdog missing;
    setup.program = dir.filePath(QStringLiteral("no-such-program"));
    QVERIFY(!missing.start(setup, &error));
    QVERIFY2(error.contains("no-such-program"), qPrintable(error));
}

// Killed while the program runs (the out-of-memory killer may choose it): the program
// hears of it, as the safe byte is no longer sure.
void TstOutputWatchdog::processEndingEarlyIsReported() {
    QTemporaryDir dir;
    OutputWatchdog watchdog;
    QSignalSpy ready(&watchdog, &OutputWatchdog::ready);
    QSignalSpy failed(&watchdog, &OutputWatchdog::failed);
    OutputWatchdog::Setup setup;
    setup.program = app();
    setup.port.backend = QStringLiteral("sim");
    setup.port.simStateFile = dir.filePath(QStringLiteral("sim-port"));
    QString error;
    QVERIFY2(watchdog.start(setup, &error), qPrintable(error));
    QTRY_COMPARE(ready.size(), 1);
    const pid_t pid = watchdog.pid();
    QCOMPARE(::kill(pid, SIGTERM), 0); // ignored: meant for the program
    QTest::qWait(100);
    QVERIFY(watchdog.running());
    QCOMPARE(failed.size(), 0);
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("the output watchdog has ended"));
    QVERIFY(!watchdog.running());
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid))); // reaped
}

QTEST_GUILESS_MAIN(TstOutputWatchdog)
#include "tst_outputwatchdog.moc"
