/*
 * Tests the output watchdog in two forms: outputwatchdog::watch run in-process on one end of a
 * socket pair, and OutputWatchdog, which starts the program named by VELUMOR_APP as a separate
 * process and reports through its ready, restarted and failed signals. Over the pair the program
 * side sends "at <decimal address>" lines for the registers it has used, "end" for a clean end,
 * and "alive" in answer to "ping". When its end closes without "end", or the program stops
 * answering, watch writes the safe byte to each register named. Ports come from a PortOpener:
 * either a simulated port kept in a state file, or a PpdevBackend over FakeChannel objects that
 * log what they are given.
 */
#include "hw/outputwatchdog.h"

#include "hw/ppdev/ppdevbackend.h"
#include "hw/sim/simbackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Stands in for an opened parallel port device; remembers what reached it.
struct FakeChannel : PpdevChannel {
    // Not owned; the test's list must outlive the channel.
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
        // SOCK_CLOEXEC keeps both ends out of any process started with exec, such as the watchdog
        // program.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            qFatal("socketpair");
        program = fds[0];
        watchdog = fds[1];
    }
    ~Pair() {
        // closeProgram tolerates an end that is already closed, so the destructor runs safely
        // after an explicit close.
        closeProgram();
        ::close(watchdog);
    }
    void send(const QByteArray& text) {
        // The whole text must go out in one write; a short write fails the test.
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
    // An empty path when the variable is unset; the process tests then fail to start.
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
    void heartbeat_data();
    void heartbeat();
    void linesSurviveAFullSocket();
    void processKilledIsStartedAgain();
    void processThatCannotStartAgainIsReported();
};

void TstOutputWatchdog::watch_data() {
    QTest::addColumn<QString>("backend"); // sim | ppdev (channel double)
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("wrote");
    QTest::addColumn<QList<int>>("lpt1"); // writes at 378h
    QTest::addColumn<QList<int>>("lpt2"); // writes at 278h
    for (const char* backend : {"sim", "ppdev"}) {
        const QString b = QString::fromLatin1(backend);
        // 888 is 0x378, so a death after that line writes the safe byte 6 there once.
        QTest::addRow("%s: program dies", backend)
            << b << QByteArray("at 888\n") << true << QList<int>{6} << QList<int>();
        // "end" means a clean end: nothing is written and programGone is not called.
        QTest::addRow("%s: clean end disarms", backend)
            << b << QByteArray("at 888\nend\n") << false << QList<int>() << QList<int>();
        // With no register named, there is nowhere to write the safe byte.
        QTest::addRow("%s: dies before any port was chosen", backend)
            << b << QByteArray() << false << QList<int>() << QList<int>();
        // 632 is 0x278; a repeated 888 still leads to a single write.
        QTest::addRow("%s: every register once", backend)
            << b << QByteArray("at 888\nat 632\nat 888\n") << true << QList<int>{6}
            << QList<int>{6};
        // Lines that do not parse to an address are skipped; only 632 counts here.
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
        // Counts calls, so the test can check the port is opened at the start and not again when
        // the safe byte is written.
        ++opens;
        if (backend == QLatin1String("sim"))
            return SimBackend::open(sim, error);
        // Two fake channels stand for ports at 0x378 and 0x278; their logs record each byte
        // written.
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
        // 99 at 0x278 shows whether the safe byte reached that register or left it alone.
        port->write(0x278, 99);
    }
    Pair pair;
    // All lines are sent and the end closed before watch runs, so watch reads everything and then
    // sees the end.
    pair.send(lines);
    pair.closeProgram();
    bool gone = false;
    outputwatchdog::Hooks hooks;
    hooks.programGone = [&gone] { gone = true; };
    // The same descriptor serves for both reading and writing; 6 is the safe byte.
    const bool wrote = outputwatchdog::watch(pair.watchdog, pair.watchdog, open, 6,
                                             dir.filePath(QStringLiteral("trace.log")), hooks);
    QTEST(wrote, "wrote");
    QCOMPARE(gone, !lines.contains("end"));
    QCOMPARE(opens, 1); // opened at the start, never again
    QFETCH(QList<int>, lpt1);
    QFETCH(QList<int>, lpt2);
    if (backend == QLatin1String("sim")) {
        auto port = SimBackend::open(sim, nullptr);
        // Registers never written keep their prior values: 0 for 0x378 and 99 for 0x278.
        QCOMPARE(int(port->read(0x378)), lpt1.isEmpty() ? 0 : lpt1.last());
        QCOMPARE(int(port->read(0x278)), lpt2.isEmpty() ? 99 : lpt2.last());
    } else {
        QCOMPARE(lpt1Writes, lpt1);
        QCOMPARE(lpt2Writes, lpt2);
    }
    // Its writes are in the program's trace.
    QFile trace(dir.filePath(QStringLiteral("trace.log")));
    const QByteArray traced = trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    // Each safe-byte write adds one line to the trace.
    QCOMPARE(traced.count('\n'), lpt1.size() + lpt2.size());
}

void TstOutputWatchdog::portUnavailableAtStart() {
    QTemporaryDir dir;
    const QString sim = dir.filePath(QStringLiteral("sim-port"));
    int opens = 0;
    // The first open fails; watch opens again when it has to write, so the safe byte still lands
    // and opens ends up at 2.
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
    // A value the program writes after arming must survive a disarm.
    port->write(0x378, 77);
    watchdog.disarm();
    QVERIFY(!watchdog.running());
    // After a disarm the process must be reaped, not left as a zombie.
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
    // The empty directory has no parallel port device, so the child fails after starting and
    // reports through failed.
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
    // A program that does not exist fails inside start itself, and the error names its path.
    QVERIFY(!missing.start(setup, &error));
    QVERIFY2(error.contains("no-such-program"), qPrintable(error));
}

void TstOutputWatchdog::heartbeat_data() {
    QTest::addColumn<int>("answers");  // pings the program answers
    QTest::addColumn<bool>("thenEnd"); // then "end" (a clean end); else it freezes
    QTest::newRow("answers, then freezes") << 3 << false;
    QTest::newRow("answers, then ends cleanly") << 3 << true;
}

// The program's side runs on a thread of its own, as the real one is another process.
void TstOutputWatchdog::heartbeat() {
    QFETCH(int, answers);
    QFETCH(bool, thenEnd);
    QTemporaryDir dir;
    const QString sim = dir.filePath(QStringLiteral("sim-port"));
    const outputwatchdog::PortOpener open = [&](QString* error) {
        return std::unique_ptr<PortBackend>(SimBackend::open(sim, error));
    };
    Pair pair;
    pair.send("at 888\n");
    // Answers the given number of pings, then either sends "end" or stops reading and writing,
    // which looks like a frozen program.
    std::thread program([&pair, answers, thenEnd] {
        QByteArray got;
        int answered = 0;
        char buffer[64];
        while (answered < answers) {
            const ssize_t n = ::read(pair.program, buffer, sizeof buffer);
            if (n <= 0)
                return;
            got.append(buffer, int(n));
            while (got.contains("ping\n") && answered < answers) {
                got.remove(got.indexOf("ping\n"), 5);
                if (::write(pair.program, "alive\n", 6) != 6)
                    return;
                ++answered;
            }
        }
        if (thenEnd && ::write(pair.program, "end\n", 4) != 4)
            return;
    });
    int silences = 0;
    outputwatchdog::Hooks hooks;
    // A 100 ms heartbeat keeps the frozen case short.
    hooks.heartbeatMs = 100;
    // Stands for ending the program: its end of the pair reads as closed.
    hooks.silent = [&] {
        ++silences;
        ::shutdown(pair.watchdog, SHUT_RD);
    };
    const bool wrote =
        outputwatchdog::watch(pair.watchdog, pair.watchdog, open, 6, QString(), hooks);
    program.join();
    // A clean end writes nothing and calls no silent hook; a freeze calls it once and leaves 6 at
    // 0x378.
    QCOMPARE(wrote, !thenEnd);
    QCOMPARE(silences, thenEnd ? 0 : 1);
    QCOMPARE(int(SimBackend::open(sim, nullptr)->read(0x378)), thenEnd ? 0 : 6);
}

// The program's lines wait while the watchdog does not read (stopped, busy) and all
// arrive, in order, once it does.
void TstOutputWatchdog::linesSurviveAFullSocket() {
    Pair pair;
    ::fcntl(pair.program, F_SETFL, ::fcntl(pair.program, F_GETFL) | O_NONBLOCK);
    LineSender sender(pair.program, nullptr);
    constexpr int kLines = 100000; // far beyond a socket buffer
    for (int i = 0; i < kLines; ++i)
        sender.send("at " + QByteArray::number(i));
    // A nonzero pending count shows that part of the output did not fit and was queued.
    QVERIFY(sender.pending() > 0);
    QByteArray received;
    char buffer[65536];
    QElapsedTimer clock;
    clock.start();
    while (received.count('\n') < kLines && clock.elapsed() < 30000) {
        // Lets the sender write more as the socket drains; nothing is read from the other end
        // without this.
        QCoreApplication::processEvents(); // the sender writes as the socket takes it
        pollfd p{pair.watchdog, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            const ssize_t n = ::read(pair.watchdog, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, int(n));
        }
    }
    QCOMPARE(sender.pending(), 0);
    const QList<QByteArray> lines = received.split('\n');
    // The sender ends each line with '\n', so splitting leaves an empty tail after the last line.
    QCOMPARE(lines.size(), kLines + 1);
    for (int i = 0; i < kLines; ++i)
        QCOMPARE(lines[i], "at " + QByteArray::number(i));
}

// Killed while the program runs (the out-of-memory killer may choose it): a new one is
// started, told the same registers, and the restart said once.
void TstOutputWatchdog::processKilledIsStartedAgain() {
    QTemporaryDir dir;
    OutputWatchdog watchdog;
    QSignalSpy ready(&watchdog, &OutputWatchdog::ready);
    QSignalSpy restarted(&watchdog, &OutputWatchdog::restarted);
    QSignalSpy failed(&watchdog, &OutputWatchdog::failed);
    OutputWatchdog::Setup setup;
    setup.program = app();
    setup.port.backend = QStringLiteral("sim");
    setup.port.simStateFile = dir.filePath(QStringLiteral("sim-port"));
    QString error;
    QVERIFY2(watchdog.start(setup, &error), qPrintable(error));
    QTRY_COMPARE(ready.size(), 1);
    watchdog.addAddress(0x378);
    const pid_t pid = watchdog.pid();
    // The existing comment holds: SIGTERM must leave the watchdog running, and only SIGKILL ends
    // it.
    QCOMPARE(::kill(pid, SIGTERM), 0); // ignored: meant for the program
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QTRY_COMPARE(restarted.size(), 1);
    const QString why = restarted.first().first().toString();
    // The reason names the old pid and signal 9.
    QVERIFY2(why.contains(QStringLiteral("(process %1) was killed by signal 9").arg(pid)),
             qPrintable(why));
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid))); // reaped
    QVERIFY(watchdog.running());
    QVERIFY(watchdog.pid() != pid);
    // The new process's command line must show the watchdog marker, which is what lets the next
    // program end it and take its lines.
    const QByteArray cmdline = [&] {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(watchdog.pid()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(cmdline.contains("--output-watchdog"));
    QCOMPARE(ready.size(), 1); // said once for the run
    QCOMPARE(failed.size(), 0);
    watchdog.disarm();
    QVERIFY(!watchdog.running());
    // Disarming is not counted as a restart.
    QCOMPARE(restarted.size(), 1);
}

// The program file is gone (an upgrade removed it): the safe byte is no longer sure.
void TstOutputWatchdog::processThatCannotStartAgainIsReported() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("velumor"));
    // Runs through a link, so removing the link makes the program impossible to start again.
    QVERIFY(QFile::link(app(), link));
    OutputWatchdog watchdog;
    QSignalSpy ready(&watchdog, &OutputWatchdog::ready);
    QSignalSpy failed(&watchdog, &OutputWatchdog::failed);
    OutputWatchdog::Setup setup;
    setup.program = link;
    setup.port.backend = QStringLiteral("sim");
    setup.port.simStateFile = dir.filePath(QStringLiteral("sim-port"));
    QString error;
    QVERIFY2(watchdog.start(setup, &error), qPrintable(error));
    QTRY_COMPARE(ready.size(), 1);
    QVERIFY(QFile::remove(link));
    // The killed process cannot be started again, so failed is emitted and the watchdog is no
    // longer running.
    QCOMPARE(::kill(watchdog.pid(), SIGKILL), 0);
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains("Cannot start the output watchdog"),
             qPrintable(failed.first().first().toString()));
    QVERIFY(!watchdog.running());
}

QTEST_GUILESS_MAIN(TstOutputWatchdog)
#include "tst_outputwatchdog.moc"
