// The velumor executable as a user runs it: headless, over a plain socket.

#include "base/settingsstore.h"
#include "fleet/brokerfixture.h"
#include "fleet/discovery.h"
#include "hw/sim/simbackend.h"
#include "vcdread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the velumor executable named by the VELUMOR_APP environment variable as a separate process
// and checks what it leaves behind: the simulated port's byte in a state file, the port trace log,
// standard error, the exit code and its child processes. Each test makes an AppFixture, whose
// temporary folder holds the settings file and the simulated port state, and starts the program
// with the fixture's shared options. It then drives the program over TCP, standard input, signals
// or an MQTT broker. Helpers read /proc to find the output watchdog child and to tell whether it
// has ended, parse the trace log and log a client in. portData() opens the same state file the
// program writes, so each check of the port reads what the program left there.
QString app() {
    return qEnvironmentVariable("VELUMOR_APP");
}

// Listening on port 0 lets the kernel pick an unused loopback port; the probe closes when it
// leaves scope, so the number is free for the program to bind, and serverPort() gives 0 if the
// listen failed.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Gives every test its own settings file and simulated port state; common() points the program at
// both and selects the simulated backend, and tests append the mode options to the list it
// returns.
struct AppFixture {
    // QTemporaryDir deletes the folder and everything in it when the fixture is destroyed at the
    // end of the test function.
    QTemporaryDir dir;
    QString settings() const { return dir.filePath("settings.ini"); }
    QString sim() const { return dir.filePath("sim-port"); }
    // Returns a new list on each call, so appending options with << for one run never changes the
    // next run's arguments.
    QStringList common() const {
        return {"--settings", settings(), "--sim-state", sim(), "--port-backend", "sim"};
    }
    // Opens the state file afresh on every call and reads the byte at 0x378; -1 when
    // SimBackend::open gives nothing, so a comparison with a byte value then fails instead of
    // crashing.
    int portData() {
        auto backend = SimBackend::open(sim(), nullptr);
        return backend ? backend->read(0x378) : -1;
    }
    // A headless client running a script of these bytes.
    void startClient(QProcess& p, const QByteArray& script) {
        // Every call writes to the same steps.kmp, replacing the script of any earlier call in
        // this fixture.
        const QString path = dir.filePath("steps.kmp");
        QFile file(path);
        // QVERIFY returns from this helper only: the test goes on with the process never started,
        // and its next check then fails.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        // Does not wait for the start; callers wait for the start itself or for an effect on the
        // port.
        p.start(app(), common() << "--headless"
                                << "--client" << path);
    }
};

// The output watchdog the program started: its child running with the hidden option.
pid_t watchdogOf(qint64 parent) {
    // Every entry of /proc is visited, so one lookup costs a pass over all processes; names that
    // are not numbers (self, sys and the like) are skipped below.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process that ended between the listing and the open, or whose files cannot be read, is
        // passed over.
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold blanks, the fields after it do not.
        const QByteArray line = stat.readAll();
        // Cutting after the last ')' and its blank leaves the state first and the parent pid
        // second; for "812 (my app) S 4021 ...", the cut gives "S 4021 ...", so fields[1] is
        // "4021".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // cmdline holds the arguments separated by NUL bytes, and contains() finds the option
        // anywhere among them; the first child that matches is returned.
        if (fields.size() > 1 && fields[1].toLongLong() == parent &&
            cmdline.readAll().contains("--output-watchdog"))
            return pid;
    }
    // Tests compare with -1 to show that the program started no watchdog.
    return -1;
}

// Gone, or dead and waiting for whoever adopted it to collect it.
bool processEnded(pid_t pid) {
    ::waitpid(pid, nullptr, WNOHANG); // ours only if it was handed to this process
    // A stat file that cannot be opened means the pid is gone, either ended and reaped or never
    // there.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name as in watchdogOf; 'Z' marks a process that has
    // ended but has not been reaped, which counts as ended here.
    return line.mid(line.lastIndexOf(')') + 2).startsWith('Z');
}

// "<us> out 0x378 <value>" per write, in order.
QList<int> tracedWrites(const QString& path) {
    // The whole log is read on each call; a missing log gives an empty list.
    QFile trace(path);
    QList<int> values;
    if (!trace.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // Only four-field lines for out at 0x378 count; "1532 out 0x378 129" adds 129, and the
        // empty piece after the last newline is skipped by the size check.
        if (f.size() == 4 && f[1] == "out" && f[2] == "0x378")
            values << f[3].toInt();
    }
    return values;
}

// Waits up to five seconds for the first bytes of a reply; on a timeout or a closed socket the
// result is empty, so a caller's startsWith or size check fails.
QByteArray exchange(QTcpSocket& socket, const QByteArray& request) {
    socket.write(request);
    socket.flush();
    if (!socket.waitForReadyRead(5000))
        return QByteArray();
    QTest::qWait(20); // one message per read: let it arrive whole
    // Everything that arrived within the short wait is returned as one reply.
    return socket.readAll();
}

// A client of the server on port that has logged in (no password set) and sent value.
bool logInAndSend(QTcpSocket& client, quint16 port, const QByteArray& value) {
    // "Check Password" with nothing after it offers an empty password, which a server without a
    // password answers with "Connected --".
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000) ||
        !exchange(client, "Check Password").startsWith("Connected --"))
        return false;
    // The value goes out as plain text, such as "129"; a true result only means the bytes left the
    // socket, so callers poll portData() for the effect.
    client.write(value);
    return client.flush();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first, and each
// _data slot supplies the rows for the test slot of the same name.
class TstVelumor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A failure in initTestCase stops the whole run, so a missing or wrong VELUMOR_APP fails once,
    // naming the path, instead of failing every test.
    void initTestCase() { QVERIFY2(QFile::exists(app()), qPrintable(app())); }
    // First: it reads the peak of this process's children, and no child came before.
    void headlessMemoryBoundedOnALargeScript();
    void headlessClient_data();
    void headlessClient();
    void headlessServerAndSecondCopy();
    void serverAsSystemdService();
    void badOptions_data();
    void badOptions();
    void safeOutput_data();
    void safeOutput();
    void watchdogLost_data();
    void watchdogLost();
    void noSafeOutputConfigured_data();
    void noSafeOutputConfigured();
    void simStateRefused_data();
    void simStateRefused();
    void pauseTakesOneLineEach();
    void survivesATruncatedStateFile();
    void setPassword_data();
    void setPassword();
    void commentedSafetyKeys();
    void settingsFileRefused_data();
    void settingsFileRefused();
    void brokerLostAfterOptionTime();
    void forgetStation();
    void listenAddress_data();
    void listenAddress();
    void check_data();
    void check();
    void vcdOfARun_data();
    void vcdOfARun();
};

// 24 MiB of comments, then END: the run reads the file a line at a time (the whole text held,
// and again as lines, took over four times the file's size).
void TstVelumor::headlessMemoryBoundedOnALargeScript() {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the child's resident memory includes the sanitizer's own, so the
    // bound below would say nothing.
    QSKIP("AddressSanitizer's shadow memory and quarantine say nothing of the program's own");
#endif
    AppFixture f;
    const QString path = f.dir.filePath("large.kmp");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 8 bytes: DEC 3P and its CR LF.
        QVERIFY(file.write("DEC 3P\r\n") == 8);
        // Each line is '#', 1021 'c' and CR LF, 1024 bytes, and 1024 of them make a 1 MiB block.
        const QByteArray block = ("#" + QByteArray(1021, 'c') + "\r\n").repeated(1024);
        // 24 blocks give the 24 MiB of comments.
        for (int i = 0; i < 24; ++i)
            QVERIFY(file.write(block) == block.size());
        // DEC 5P follows END and has no line ending; a port byte of 4 then shows that END stopped
        // the run before it.
        QVERIFY(file.write("DEC 4P\r\nEND\r\nDEC 5P") > 0);
    }
    QProcess p;
    // The child's output goes straight to the test's own, so nothing of it piles up in this
    // process during the long run.
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(app(), f.common() << "--headless"
                              << "--client" << path);
    QVERIFY(p.waitForStarted());
    // Up to two minutes for the 24 MiB script.
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0); // END
    QCOMPARE(f.portData(), 4);
    struct rusage usage {};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, which the finished
    // QProcess has been.
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // On Linux ru_maxrss is in kilobytes, so 30720 gives 30 MiB.
    const long peakMiB = usage.ru_maxrss / 1024;
    qInfo("peak resident memory of the run: %ld MiB for %lld MiB of script", peakMiB,
          QFileInfo(path).size() / (1024 * 1024));
    // The bound is twice the 24 MiB file; holding the text whole and again as lines would pass it.
    QVERIFY2(peakMiB < 48, qPrintable(QString::number(peakMiB)));
}

void TstVelumor::headlessClient_data() {
    QTest::addColumn<QByteArray>("script"); // empty: no script argument
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("data");
    QTest::addColumn<bool>("realTimeOff"); // VELUMOR_REALTIME=0
    // With no script, --client gets no path; the program still exits 0 and the port stays 0, and
    // this row alone turns real-time off.
    QTest::newRow("no script") << QByteArray() << 0 << 0 << true;
    // The last byte written, 129, is what the port holds after the run.
    QTest::newRow("runs to the end")
        << QByteArray("DEC 9P\r\nSLEEP 20MS\r\nDEC 129P") << 0 << 129 << false;
    // SLEEP x is a script error: the run exits 1 before DEC 4P, so the port keeps 3.
    QTest::newRow("script error") << QByteArray("DEC 3P\r\nSLEEP x\r\nDEC 4P") << 1 << 3 << false;
}

void TstVelumor::headlessClient() {
    QFETCH(QByteArray, script);
    AppFixture f;
    QStringList args = f.common();
    // --client ends the list when there is no script; the path pieces are appended after
    // --port-log below.
    args << "--headless"
         << "--client"
         << "--port-log" << f.dir.filePath("trace.log");
    if (!script.isEmpty()) {
        // A path with a space: the remaining arguments joined by one space are the path.
        QFile file(f.dir.filePath("my script.kmp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        // The path is given as two arguments, ".../my" and "script.kmp", which the program joins
        // into ".../my script.kmp".
        args << f.dir.filePath("my") << "script.kmp";
    }
    QFETCH(bool, realTimeOff);
    QProcess p;
    // Only this row sets VELUMOR_REALTIME=0; the others inherit the environment, which is why the
    // pattern below accepts either mode.
    if (realTimeOff) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELUMOR_REALTIME", "0");
        p.setProcessEnvironment(env);
    }
    p.start(app(), args);
    QVERIFY(p.waitForFinished(20000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QFETCH(int, exitCode);
    // Standard error is shown when the exit code does not match.
    QVERIFY2(p.exitCode() == exitCode, err.constData());
    QTEST(f.portData(), "data");
    // The timing mode, once, first, as the window's status bar gives it.
    const QList<QByteArray> lines = err.split('\n');
    // Splitting an empty stderr still gives one empty line, so lines.first() exists and the
    // pattern fails instead of crashing.
    QVERIFY2(QRegularExpression("^Timing: (real-time|normal) \\(.+\\)$")
                 .match(QString::fromLocal8Bit(lines.first()))
                 .hasMatch(),
             err.constData());
    // Exactly one timing line in the whole output.
    QCOMPARE(err.count("Timing: "), 1);
    if (realTimeOff)
        QCOMPARE(lines.first(), QByteArray("Timing: normal (real-time turned off by "
                                           "VELUMOR_REALTIME=0)"));
    // Only rows with a script look for a traced port write.
    if (!script.isEmpty()) {
        QFile trace(f.dir.filePath("trace.log"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QVERIFY(trace.readAll().contains(" out 0x378 "));
    }
}

// Under a unit of Type=notify: READY=1 once it listens, STOPPING=1 at SIGTERM, and every
// line on a stderr that is the journal (JOURNAL_STREAM names it) carries its priority.
void TstVelumor::serverAsSystemdService() {
#ifndef VELUMOR_HAVE_LIBSYSTEMD
    // Without libsystemd the program sends no notifications, so there is nothing to test.
    QSKIP("built without libsystemd");
#else
    AppFixture f;
    const QByteArray socketPath = QFile::encodeName(f.dir.filePath("notify"));
    // A non-blocking datagram socket: receive() returns at once when nothing is queued, and
    // SOCK_CLOEXEC keeps the descriptor out of the started program, which gets only the path.
    const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(notify >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero; address{} zeroed the field, so the memcpy
    // without a terminator still leaves one.
    QVERIFY(size_t(socketPath.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    // bind creates the socket file that NOTIFY_SOCKET names.
    QCOMPARE(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    QByteArray told;
    // Each call takes at most one queued datagram and appends it with a '|' after it, so two calls
    // give "READY=1|STOPPING=1|".
    auto receive = [&] {
        char buffer[512];
        const ssize_t n = recv(notify, buffer, sizeof(buffer), 0);
        if (n > 0)
            told += QByteArray(buffer, int(n)) + '|';
        return told;
    };

    const QString journal = f.dir.filePath("journal");
    // Creates the empty file so that stat can read its device and inode.
    QFile(journal).open(QIODevice::WriteOnly);
    struct stat info {};
    QCOMPARE(stat(QFile::encodeName(journal).constData(), &info), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(socketPath));
    // JOURNAL_STREAM carries the "device:inode" of the file standard error is appended to, so the
    // program takes its stderr for the journal.
    env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
    QProcess server;
    server.setProcessEnvironment(env);
    server.setStandardErrorFile(journal, QIODevice::Append);
    const quint16 port = freePort();
    server.start(app(), f.common() << "--headless"
                                   << "--server"
                                   << "--tcp-port" << QString::number(port));
    QVERIFY(server.waitForStarted());
    // Also stops polling if the server ends, so a failed start fails quickly on the comparison
    // below.
    QTRY_VERIFY_WITH_TIMEOUT(receive().contains("READY=1") || server.state() != QProcess::Running,
                             10000);
    // Exactly one notification, READY=1, before anything else.
    QCOMPARE(told, QByteArray("READY=1|"));
    // Ready means listening.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.abort();

    // terminate() sends SIGTERM.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
    // The server has exited, so STOPPING=1 is already queued and one non-blocking read finds it.
    receive();
    QCOMPARE(told, QByteArray("READY=1|STOPPING=1|"));
    close(notify);

    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // trimmed() drops the final newline, so no empty last line meets the pattern.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QVERIFY(lines.size() >= 2);
    for (const QByteArray& line : lines)
        QVERIFY2(QRegularExpression("^<[0-7]>").match(QString::fromLocal8Bit(line)).hasMatch(),
                 line.constData());
    // <6> is the info priority for the listening line.
    const QByteArray listening = "<6>Listening on port TCP " + QByteArray::number(port);
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&](const QByteArray& line) { return line.startsWith(listening); }),
             lines.join('\n').constData());
    // The password warning of a server without one is a warning.
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QByteArray& line) { return line.startsWith("<4>velumor: "); }),
             lines.join('\n').constData());
#endif
}

void TstVelumor::headlessServerAndSecondCopy() {
    AppFixture f;
    // Later tests use startServer for this; here the start and the wait are written out.
    const quint16 port = freePort();
    QProcess server;
    server.start(app(), f.common() << "--headless"
                                   << "--server"
                                   << "--tcp-port" << QString::number(port));
    QVERIFY(server.waitForStarted());
    const QByteArray listening = "Listening on port TCP " + QByteArray::number(port) + "...";
    QByteArray said;
    // readAllStandardError() drains what it returns, so the text is gathered across polls before
    // it is searched.
    QTRY_VERIFY_WITH_TIMEOUT((said += server.readAllStandardError()).contains(listening) ||
                                 server.state() != QProcess::Running,
                             10000);
    // Fails here if the server ended instead of listening.
    QCOMPARE(server.state(), QProcess::Running);

    // A second copy on the same settings is refused and leaves the first alone.
    QProcess second;
    // Same --settings as the server, so the guard on that settings file refuses the second copy
    // with exit 1.
    second.start(app(), f.common() << "--headless"
                                   << "--client");
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains(
        "Velumor: This program is already running  Check the system tray or your taskbar"));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Before a password nothing is served.
    client.write("255");
    client.flush();
    // 300 ms without a reply and a port still at 0 show that bytes before the password are
    // ignored.
    QVERIFY(!client.waitForReadyRead(300));
    QCOMPARE(f.portData(), 0);
    QVERIFY(exchange(client, "Check Password").startsWith("Connected --"));
    client.write("128");
    client.flush();
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 128, 5000);
    // Compared exactly, spacing included.
    QCOMPARE(exchange(client, "Check server status"), QByteArray("128       127"));
    client.write("Close");
    client.flush();
    // Either the disconnect is seen, or the socket was already unconnected when the wait began.
    QVERIFY(client.waitForDisconnected(5000) ||
            client.state() == QAbstractSocket::UnconnectedState);

    server.terminate(); // SIGTERM
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    // The port is free again and the guard released.
    QTcpServer again;
    // Listening on every address at the same port succeeds only once the server's socket is
    // closed.
    QVERIFY(again.listen(QHostAddress::Any, port));
}

void TstVelumor::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    // Each row's args follow the fixture options in badOptions; every row must exit 2 with the
    // message somewhere in standard error.
    QTest::newRow("unknown backend")
        << QStringList{"--port-backend", "lpt9"} << QByteArray("Valid backends: auto, sim, ppdev");
    // 70000 is beyond the 1 to 65535 the message names.
    QTest::newRow("bad tcp port") << QStringList{"--tcp-port", "70000"}
                                  << QByteArray("give a port number from 1 to 65535");
    QTest::newRow("bad listen address")
        << QStringList{"--server", "--listen", "localhost:1"} << QByteArray("Bad --listen");
    // 33 is outside the 8 to 32 bits allowed for IPv4.
    QTest::newRow("IPv4 source block beyond 32 bits")
        << QStringList{"--server", "--source-block-ipv4", "33"}
        << QByteArray("Bad --source-block-ipv4 \"33\": give a number of bits from 8 to 32.");
    QTest::newRow("IPv6 source block not a number")
        << QStringList{"--server", "--source-block-ipv6", "x"}
        << QByteArray("Bad --source-block-ipv6");
    QTest::newRow("ppdev without a device")
        << QStringList{"--port-backend", "ppdev"} << QByteArray("parport");
    QTest::newRow("safe output above a byte")
        << QStringList{"--safe-output", "256"} << QByteArray("Bad --safe-output \"256\"");
    // The timing file's folder is missing, so the start is refused before any run.
    QTest::newRow("timing file in a missing folder")
        << QStringList{"--vcd", "/nonexistent-velumor-folder/run.vcd"}
        << QByteArray("Cannot write the timing file /nonexistent-velumor-folder/run.vcd");
    QTest::newRow("power-on output not a number")
        << QStringList{"--power-on-output", "x1"} << QByteArray("Bad --power-on-output \"x1\"");
#ifdef VELUMOR_HAVE_GPIOD
    QTest::newRow("gpio chip not there")
        << QStringList{"--port-backend", "gpio", "--gpio-chip", "velumor-no-chip"}
        << QByteArray("No GPIO chip \"velumor-no-chip\"");
    // A named chip is what auto drives: no quiet fall back to the simulated port.
    QTest::newRow("auto with a named gpio chip not there")
        << QStringList{"--gpio-chip", "velumor-no-chip"}
        << QByteArray("No GPIO chip \"velumor-no-chip\"");
    QTest::newRow("gpio line map unreadable")
        << QStringList{"--port-backend", "gpio", "--gpio-lines", "0,x"}
        << QByteArray("Bad GPIO line map \"0,x\"");
#endif
    // Wrong whatever the settings say, with or without a broker named.
    QTest::newRow("broker loss time negative")
        << QStringList{"--mqtt-safe-after", "-1"} << QByteArray("Bad --mqtt-safe-after \"-1\"");
    // 1.5 is not whole seconds; the range the message gives is 0 to 86400, 0 meaning never.
    QTest::newRow("broker loss time not whole seconds")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-safe-after", "1.5"}
        << QByteArray("give whole seconds from 0 (never) to 86400");
    // An empty value is refused too, not read as 0.
    QTest::newRow("broker loss time empty")
        << QStringList{"--mqtt-safe-after", ""} << QByteArray("Bad --mqtt-safe-after \"\"");
    QTest::newRow("forget without a broker")
        << QStringList{"--mqtt-forget"} << QByteArray("--mqtt-forget needs a broker");
}

// --mqtt-safe-after wins over "MqttSafeAfter" for the run: the stored "never" does not
// hold, and the broker's loss brings the safe byte.
void TstVelumor::brokerLostAfterOptionTime() {
    if (Broker::binary().isEmpty())
        QSKIP("no mosquitto broker here (Debian package mosquitto)");
    Broker broker;
    QVERIFY(broker.start());
    AppFixture f;
    {
        // The block ends the store before the program starts, so the program reads the finished
        // file.
        SettingsStore settings(f.settings());
        settings.write("SafeOnClientLoss", "1");
        // "0" is the stored never, which --mqtt-safe-after 1 below overrides for this run.
        settings.write("MqttSafeAfter", "0");
    }
    QProcess p;
    p.start(app(), f.common() << "--headless"
                              << "--server"
                              << "--tcp-port" << QString::number(freePort()) << "--safe-output"
                              << "7"
                              << "--mqtt" << broker.url() << "--station"
                              << "lost"
                              << "--mqtt-safe-after"
                              << "1");
    QVERIFY(p.waitForStarted());
    QByteArray said;
    // Up to 20 seconds for the broker connection.
    QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("MQTT: online") ||
                                 p.state() != QProcess::Running,
                             20000);
    QVERIFY2(said.contains("MQTT: online"), said.constData());
    Watcher commands;
    QVERIFY(commands.open(broker));
    // The station name "lost" is part of the command topic.
    QVERIFY(commands.send("velumor/lost/data/set", "129"));
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 129, 20000);
    // Once the broker is gone for the one second given, the safe byte 7 is written.
    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 7, 20000);
    QCOMPARE(p.state(), QProcess::Running); // control lost, not the program
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
}

// velumor --mqtt-forget after a station was killed: nothing of it is left on the broker,
// not even the session the broker kept for it, and it needs no display.
void TstVelumor::forgetStation() {
    if (Broker::binary().isEmpty())
        QSKIP("no mosquitto broker here (Debian package mosquitto)");
    Broker broker;
    QVERIFY(broker.start());
    AppFixture f;
    // The same broker options serve the station and the later forget.
    const QStringList onBroker{"--mqtt", broker.url(), "--station", "bench9"};
    QProcess station;
    station.start(app(), f.common() << "--headless" << onBroker);
    QVERIFY(station.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += station.readAllStandardError()).contains("MQTT: online") ||
                                 station.state() != QProcess::Running,
                             20000);
    QVERIFY2(said.contains("MQTT: online"), said.constData());
    station.kill(); // no clean leave: the broker keeps its session
    QVERIFY(station.waitForFinished(10000));
    Watcher before;
    QVERIFY(before.open(broker));
    QVERIFY(before.settled());
    // Before the forget, the broker still has the retained configuration of the killed station.
    QCOMPARE(before.value(fleet::deviceConfigTopic("bench9")), fleet::deviceConfig("bench9"));

    QProcess forget;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display variables: the forget must run without a desktop.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    forget.setProcessEnvironment(env);
    // Only the settings and broker options: the forget needs no port backend.
    forget.start(app(), QStringList{"--settings", f.settings()} << onBroker << "--mqtt-forget");
    QVERIFY(forget.waitForFinished(40000));
    const QByteArray err = forget.readAllStandardError();
    QCOMPARE(forget.exitCode(), 0);
    QVERIFY2(err.contains("MQTT: bench9 removed from"), err.constData());
    Watcher after;
    QVERIFY(after.open(broker));
    QVERIFY(after.settled());
    // None of the station's retained topics is left after the forget.
    for (const QString& t : fleet::retainedTopics("bench9"))
        QVERIFY2(!after.last.contains(t), qPrintable(t));
    // false, not an empty optional, so the broker answered and kept no session.
    QCOMPARE(sessionKept(broker, QStringLiteral("bench9")), std::optional<bool>(false));
}

void TstVelumor::badOptions() {
    QFETCH(QStringList, args);
    AppFixture f;
    // Unlike common(), no --port-backend, so rows that name their own backend get no second one.
    QStringList all{"--settings", f.settings(), "--sim-state", f.sim(), "--headless"};
    all << args;
    QProcess p;
    p.start(app(), all);
    QVERIFY(p.waitForFinished(10000));
    // Exit code 2 for every refused option.
    QCOMPARE(p.exitCode(), 2);
    QFETCH(QByteArray, message);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
}

namespace {
// How the run ends or loses control in safeOutput.
enum class Trigger { End, FileShortened, Sigterm, Sigint, Sigkill, Abort, ClientLost };
}
// Q_DECLARE_METATYPE lets the enum be a data column and be read by QFETCH.
Q_DECLARE_METATYPE(Trigger)

void TstVelumor::safeOutput_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("clean"); // the program ends itself (and reaps its watchdog)
    // clean rows end by the program's own exit, so the watchdog must be gone at once afterwards.
    QTest::newRow("END") << Trigger::End << true;
    QTest::newRow("the script's file shortened mid-run") << Trigger::FileShortened << true;
    QTest::newRow("SIGTERM") << Trigger::Sigterm << true;
    QTest::newRow("SIGINT") << Trigger::Sigint << true;
    // SIGKILL, an abort and a lost client leave the safe byte to the watchdog.
    QTest::newRow("SIGKILL") << Trigger::Sigkill << false;
    QTest::newRow("crash (abort)") << Trigger::Abort << false;
    QTest::newRow("client lost") << Trigger::ClientLost << false;
}

// The simulated port holds the safe byte after each way of ending or losing control;
// the power-on byte is the run's first write.
void TstVelumor::safeOutput() {
    QFETCH(Trigger, trigger);
    QFETCH(bool, clean);
    AppFixture f;
    {
        SettingsStore settings(f.settings());
        // The setting says 5, --safe-output says 7, and the test expects 7.
        settings.write("SafeOutput", "5"); // the option below wins for this run
        settings.write("SafeOnClientLoss", "1");
    }
    const QString trace = f.dir.filePath("trace.log");
    QStringList args = f.common();
    args << "--headless"
         << "--safe-output"
         << "7"
         << "--power-on-output"
         << "200"
         << "--port-log" << trace;
    const quint16 port = freePort();
    // END and the shortened file run a script; the other triggers need a server with a client.
    const bool scripted = trigger == Trigger::End || trigger == Trigger::FileShortened;
    QFile script(f.dir.filePath("end.kmp"));
    if (scripted) {
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The pause waits for a line on standard input; END then ends the program. The lines
        // after it are more than the run reads at once: a shortened file is seen.
        script.write("DEC 129P\r\nPAUSE\r\n" +
                     QByteArray("# " + QByteArray(60, 'f') + "\r\n").repeated(2000) +
                     "END\r\nDEC 3P");
        script.close();
        args << "--client" << script.fileName();
    } else {
        args << "--server"
             << "--tcp-port" << QString::number(port);
    }
    QProcess p;
    // A crash writes no core file here: it would only slow the test.
    p.setChildProcessModifier([] {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    });
    p.start(app(), args);
    QVERIFY(p.waitForStarted());
    QByteArray said;
    // The guard message names the byte, 7 here.
    const QByteArray guarded = "outputs fall to 7 when Velumor ends";
    QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains(guarded) ||
                                 p.state() != QProcess::Running,
                             10000);
    QVERIFY2(said.contains(guarded), said.constData());
    // Looked up right after the guard message, while the program is known to be running.
    const pid_t watchdog = watchdogOf(p.processId());
    QVERIFY(watchdog > 0);
    QVERIFY(!tracedWrites(trace).isEmpty());
    // The power-on byte 200 is the first traced write, before 129.
    QCOMPARE(tracedWrites(trace).first(), 200);

    if (scripted) {
        // Waiting for the pause makes sure DEC 129P has run before the file is changed.
        QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("Script paused"),
                                 10000);
        QCOMPARE(f.portData(), 129);
        if (trigger == Trigger::FileShortened) {
            // While the run is paused, its file shrinks to two lines.
            QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
            script.write("DEC 129P\r\nPAUSE");
            script.close();
        }
        // The newline ends the pause; the run then reads on and finds the file shorter than when
        // the pass began.
        p.write("\n");
    } else {
        QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("Listening on port"),
                                 10000);
        QTcpSocket client;
        // The client logs in and sets 129, so the safe byte must replace it.
        QVERIFY(logInAndSend(client, port, "129"));
        QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 129, 5000);
        switch (trigger) {
        case Trigger::Sigterm:
            ::kill(pid_t(p.processId()), SIGTERM);
            break;
        case Trigger::Sigint:
            ::kill(pid_t(p.processId()), SIGINT);
            break;
        case Trigger::Sigkill:
            ::kill(pid_t(p.processId()), SIGKILL);
            break;
        case Trigger::Abort:
            ::kill(pid_t(p.processId()), SIGABRT);
            break;
        case Trigger::ClientLost:
            // abort() drops the connection without a Close, and SafeOnClientLoss=1 then brings the
            // safe byte.
            client.abort(); // gone without "Close"
            break;
        case Trigger::End:
        case Trigger::FileShortened:
            break;
        }
    }
    // 7 must reach the port whoever writes it, the program or its watchdog.
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 7, 10000);
    // The trace line follows the write.
    QTRY_COMPARE_WITH_TIMEOUT(tracedWrites(trace).last(), 7, 5000);

    if (trigger == Trigger::ClientLost) {
        // Control lost, not the program: it serves on, the watchdog with it.
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(!processEnded(watchdog));
        p.terminate();
    }
    // It may have been seen to end already, while waiting for the byte.
    QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));
    if (trigger == Trigger::FileShortened) {
        said += p.readAllStandardError();
        // The shortened file ends with exit 1.
        QVERIFY2(p.exitCode() == 1, said.constData()); // a failure, never a short pass
        QVERIFY2(said.contains(script.fileName().toLocal8Bit() +
                               " could not be read to its end: it ended after "),
                 said.constData());
        // 2004 is the line count of the script as written above.
        QVERIFY2(said.contains(" of the 2004 lines it had when the pass began."), said.constData());
    }
    // Clean ends check the watchdog once, at once; the others wait for it to see the loss and end.
    if (clean) {
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(processEnded(watchdog), "a clean end leaves no watchdog behind");
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(watchdog), 10000);
    }
    // Nothing after the safe byte changed the port.
    QCOMPARE(f.portData(), 7);
}

namespace {
// The two ways a guarded program loses its watchdog or stops answering it.
enum class Loss { WatchdogKilled, ProgramFrozen };
}
Q_DECLARE_METATYPE(Loss)

void TstVelumor::watchdogLost_data() {
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<QByteArray>("message");
    // The program's message names signal 9, the watchdog's SIGKILL.
    QTest::newRow("watchdog killed: a new one, then the program killed")
        << Loss::WatchdogKilled << QByteArray("was killed by signal 9");
    // The heartbeat row expects the 300 ms given below in the message.
    QTest::newRow("program frozen, with a heartbeat")
        << Loss::ProgramFrozen << QByteArray("has not answered its output watchdog for 300 ms");
}

// What used to leave the outputs as they were: a program whose watchdog was killed, then
// the program; a program stopped (SIGSTOP) with the heartbeat on.
void TstVelumor::watchdogLost() {
    QFETCH(Loss, loss);
    AppFixture f;
    const quint16 port = freePort();
    QStringList args = f.common();
    args << "--headless"
         << "--server"
         << "--tcp-port" << QString::number(port) << "--safe-output"
         << "7";
    // The heartbeat is set only for the frozen program, whose silence the watchdog must notice.
    if (loss == Loss::ProgramFrozen)
        args << "--watchdog-heartbeat"
             << "300";
    QProcess p;
    p.start(app(), args);
    QVERIFY(p.waitForStarted());
    QByteArray said;
    // Guarded: the watchdog holds the port and has the program's first answer.
    QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("Listening on port") &&
                                 said.contains("outputs fall to 7"),
                             10000);
    // The first watchdog, the one to be killed.
    const pid_t first = watchdogOf(p.processId());
    QVERIFY(first > 0);
    QTcpSocket client;
    QVERIFY(logInAndSend(client, port, "129"));
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 129, 5000);

    if (loss == Loss::WatchdogKilled) {
        // Killing the watchdog leaves the program to start a new one.
        QCOMPARE(::kill(first, SIGKILL), 0);
        pid_t second = -1;
        // The assignment in the condition keeps the last pid seen; success needs a new pid, not
        // the killed one.
        QTRY_VERIFY_WITH_TIMEOUT((second = watchdogOf(p.processId())) > 0 && second != first,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("a new one"), 5000);
        // The restart is reported once.
        QCOMPARE(said.count("a new one"), 1);
        QCOMPARE(f.portData(), 129); // a restart writes nothing
        client.write("130");
        client.flush();
        // A write after the restart reaches the port, so the program goes on under the new
        // watchdog.
        QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 130, 5000);
        ::kill(pid_t(p.processId()), SIGKILL);
    } else {
        ::kill(pid_t(p.processId()), SIGSTOP);
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 7, 10000);
    QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));
    // Both losses end in a crash exit, the program killed by a signal.
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    said += p.readAllStandardError();
    QFETCH(QByteArray, message);
    QVERIFY2(said.contains(message), said.constData());
}

void TstVelumor::noSafeOutputConfigured_data() {
    QTest::addColumn<QString>("stored"); // "SafeOutput"; null: never written
    QTest::addColumn<QByteArray>("said");
    // A null string means the key is never written; an empty one writes it empty.
    QTest::newRow("never set") << QString() << QByteArray();
    QTest::newRow("emptied") << "" << QByteArray();
    // 300 is not a byte: the warning is printed and no safe byte is used.
    QTest::newRow("not a byte: said, not used")
        << "300" << QByteArray("The setting \"SafeOutput\" = \"300\" is not a byte value");
}

// Without a safe byte nothing is written at the end, and no watchdog runs.
void TstVelumor::noSafeOutputConfigured() {
    QFETCH(QString, stored);
    QFETCH(QByteArray, said);
    AppFixture f;
    // isNull() tells the never-written row from the emptied one.
    if (!stored.isNull()) {
        SettingsStore settings(f.settings());
        settings.write("SafeOutput", stored);
    }
    const QString trace = f.dir.filePath("trace.log");
    const quint16 port = freePort();
    QProcess server;
    server.start(app(), f.common()
                            << "--headless"
                            << "--server"
                            << "--tcp-port" << QString::number(port) << "--port-log" << trace);
    QVERIFY(server.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += server.readAllStandardError()).contains("Listening on port"), 10000);
    // No watchdog runs once the server is listening.
    QCOMPARE(watchdogOf(server.processId()), -1);
    QTcpSocket client;
    QVERIFY(logInAndSend(client, port, "129"));
    // 129 is the only traced write: there is no power-on byte either.
    QTRY_COMPARE_WITH_TIMEOUT(tracedWrites(trace), QList<int>{129}, 5000);
    // kill() sends SIGKILL, so the program itself writes nothing more.
    server.kill();
    QVERIFY(server.waitForFinished(10000));
    QTest::qWait(300); // a watchdog, were there one, would have written by now
    QCOMPARE(f.portData(), 129);
    QCOMPARE(tracedWrites(trace), QList<int>{129});
    QVERIFY(!output.contains("outputs fall to"));
    // contains() of an empty array is true, so the two empty rows check only the absence of the
    // guard message.
    QVERIFY2(output.contains(said), output.constData());
}

void TstVelumor::simStateRefused_data() {
    QTest::addColumn<QString>("kind");
    // A FIFO, a folder, a foreign file of the state's full size and a device: each is refused as
    // state.
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("someone's 64 KiB file") << "foreign";
    QTest::newRow("device") << "device";
}

void TstVelumor::simStateRefused() {
    QFETCH(QString, kind);
    AppFixture f;
    QString path = f.dir.filePath("target");
    QByteArray content;
    if (kind == "fifo") {
        // A FIFO would block a plain open, which the program must not try.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "device") {
        // A null device of our own: a fault here must never hit the system's /dev/null.
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here (needs root)");
    } else {
        // kSpaceSize bytes of 0x42: the right size but contents the program did not write.
        content = QByteArray(SimBackend::kSpaceSize, char(0x42));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Inode and mode taken before the run to show afterwards that nothing was replaced or
    // recreated.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    QProcess p;
    // The options of common() with the sim state pointing at the target.
    p.start(app(), {"--settings", f.settings(), "--sim-state", path, "--port-backend", "sim",
                    "--headless", "--client"});
    QVERIFY(p.waitForFinished(10000));
    // Exit 2, as for the bad options.
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("not a simulated port state file"), err.constData());
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // Content is checked only for the regular file, the one row that has any.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void TstVelumor::pauseTakesOneLineEach() {
    AppFixture f;
    QProcess p;
    // The sleep gives both lines time to wait in the input before the first PAUSE is reached.
    f.startClient(p, "SLEEP 300MS\r\nDEC 1P\r\nPAUSE\r\nDEC 2P\r\nPAUSE\r\nDEC 3P\r\nPAUSE\r\n"
                     "DEC 4P");
    QVERIFY(p.waitForStarted());
    // Each newline ends exactly one pause: DEC 2P and DEC 3P run, and the third pause waits.
    p.write("\n\n"); // two lines at once: two pauses
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 3, 10000);
    QTest::qWait(300);
    // 300 ms later the port still holds 3: the third pause did not take a second line.
    QCOMPARE(f.portData(), 3); // the third waits
    QCOMPARE(p.state(), QProcess::Running);
    // End of input ends the last pause, so DEC 4P runs and the run exits 0.
    p.closeWriteChannel(); // the end of the input lets it finish
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(f.portData(), 4);
}

void TstVelumor::survivesATruncatedStateFile() {
    AppFixture f;
    QProcess p;
    f.startClient(p, "DEC 1P\r\nSLEEP 300MS\r\nDEC 2P\r\nSLEEP 300MS\r\nDEC 3P\r\nSLEEP 300MS\r\n"
                     "DEC 4P");
    // Waits for the first write so the state file exists and is in use when it is emptied.
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 1, 10000);
    // Another process empties the file under the running program.
    QCOMPARE(::truncate(QFile::encodeName(f.sim()).constData(), 0), 0);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit); // no SIGBUS
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    // The truncation is reported exactly once.
    QCOMPARE(err.count("truncated"), 1);
    QCOMPARE(QFileInfo(f.sim()).size(), 0); // and not written behind the other's back
}

namespace {
// A headless server on port; returns once it listens (its stderr so far in said).
bool startServer(QProcess& server, const AppFixture& f, quint16 port, QByteArray* said,
                 const QStringList& extra = {}) {
    // extra follows the port options, as --listen does in listenAddress.
    server.start(app(), f.common() << "--headless"
                                   << "--server"
                                   << "--tcp-port" << QString::number(port) << extra);
    if (!server.waitForStarted())
        return false;
    const QByteArray listening = "Listening on port TCP " + QByteArray::number(port) + "...";
    // Also true on "Cannot listen" or when the server ended, so true does not prove listening;
    // callers check the state or the login.
    return QTest::qWaitFor(
        [&] {
            *said += server.readAllStandardError();
            return said->contains(listening) || said->contains("Cannot listen") ||
                   server.state() != QProcess::Running;
        },
        10000);
}

QByteArray logInFrom(quint16 port, const QString& host, const QString& from,
                     const QByteArray& password) {
    // The server may still be closing the connection before: try for a while.
    for (int attempt = 0; attempt < 30; ++attempt) {
        QTcpSocket client;
        // Binding to a chosen loopback address makes it the source the server sees and logs.
        if (!from.isEmpty())
            client.bind(QHostAddress(from));
        client.connectToHost(host, port);
        if (client.waitForConnected(5000))
            return exchange(client, "Check Password" + password);
        QTest::qWait(100);
    }
    // Not empty and never starting with "Connected --", so callers' checks fail on it.
    return "<no connection>";
}
} // namespace

void TstVelumor::setPassword_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("sent"); // a client's password that must then log in
    // The piped row stores the password; the sent column holds the bytes a client must then log in
    // with.
    QTest::newRow("piped") << QByteArray("p\xc3\xa4ss1\n") << 0 << QByteArray("p\xe4ss1");
    // Nine digits are refused with exit 2.
    QTest::newRow("too long") << QByteArray("123456789\n") << 2 << QByteArray();
    QTest::newRow("euro sign") << QByteArray("p\xc3\xa4ss\xe2\x82\xac\n") << 2 << QByteArray();
    // Empty input stores nothing and exits 2.
    QTest::newRow("nothing") << QByteArray() << 2 << QByteArray();
}

// velumor --set-password on a box without a desktop: the password read from standard
// input is stored hashed; the server started next admits it, and until then warns.
void TstVelumor::setPassword() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, sent);
    AppFixture f;
    QProcess set;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without display variables the password comes from standard input, not a dialog.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    set.setProcessEnvironment(env);
    set.start(app(), {"--settings", f.settings(), "--set-password"});
    QVERIFY(set.waitForStarted());
    set.write(input);
    // Closing the channel gives end of input after the piped line.
    set.closeWriteChannel();
    QVERIFY(set.waitForFinished(20000));
    QTEST(set.exitCode(), "exitCode");
    QFile file(f.settings());
    // A settings file that was never created reads as empty.
    const QByteArray stored = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Refused rows leave no ServerPwd key behind.
    if (sent.isEmpty()) {
        QVERIFY(!stored.contains("ServerPwd"));
        return;
    }
    // The stored value has the pbkdf2-sha256 form; the plain password is not in the file.
    QVERIFY2(stored.contains("pbkdf2-sha256$600000$"), stored.constData());
    QVERIFY(!stored.contains("p\xc3\xa4ss1"));

    const quint16 port = freePort();
    QProcess server;
    QByteArray said;
    QVERIFY(startServer(server, f, port, &said));
    // With a password stored, the server no longer warns that it accepts everyone.
    QVERIFY2(!said.contains("warning"), said.constData());
    QCOMPARE(logInFrom(port, "127.0.0.1", "127.0.0.8", "wrong").size(), 0);
    QVERIFY(logInFrom(port, "127.0.0.1", "127.0.0.9", sent).startsWith("Connected --"));
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += server.readAllStandardError()).contains("login accepted from 127.0.0.9"), 5000);
    QVERIFY(said.contains("login failed from 127.0.0.8"));
    // The wrong password itself is not written to the log.
    QVERIFY(!said.contains("wrong"));
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

// A comment line among the safety keys is a comment: the bytes hold while running and
// after a kill.
void TstVelumor::commentedSafetyKeys() {
    AppFixture f;
    QFile file(f.settings());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The comment line sits inside the [Settings] group, between its keys.
    file.write("[Settings]\n# note\nSafeOutput=5\nPowerOnOutput=200\n");
    file.close();
    QProcess p;
    p.setChildProcessModifier([] {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    });
    p.start(app(), f.common() << "--headless"
                              << "--server"
                              << "--tcp-port" << QString::number(freePort()));
    QVERIFY(p.waitForStarted());
    QByteArray said;
    // The guard names 5, the byte from the file.
    const QByteArray guarded = "outputs fall to 5 when Velumor ends";
    QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains(guarded) ||
                                 p.state() != QProcess::Running,
                             10000);
    QVERIFY2(said.contains(guarded), said.constData());
    QVERIFY2(!said.contains("damaged"), said.constData());
    // 200 is on the port from the start.
    QCOMPARE(f.portData(), 200);
    // -1 if no watchdog is found; the last check allows for that.
    const pid_t watchdog = watchdogOf(p.processId());
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    // After SIGKILL the watchdog writes 5.
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 5, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(watchdog <= 0 || processEnded(watchdog), 10000);
}

void TstVelumor::settingsFileRefused_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("underFile"); // the settings folder is a plain file
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");

    const QByteArray damaged("[Settings]\nSafeOutput=5\nthis line lost its key\n"
                             "PowerOnOutput=200\n");
    QTest::newRow("damaged, headless server")
        << damaged << false << QStringList{"--headless", "--server"} << 2
        << QByteArray("line 3 cannot be read");
    // A headless client that needs the safety bytes from the file is not started and exits 2.
    QTest::newRow("damaged, headless client")
        << damaged << false << QStringList{"--headless", "--client"} << 2
        << QByteArray("Not started");
    // Both bytes given as options: the client no longer needs the file and runs, yet still names
    // the bad line.
    QTest::newRow("damaged, both bytes given: the client runs")
        << damaged << false
        << QStringList{"--headless", "--client", "--safe-output", "1", "--power-on-output", "2"}
        << 0 << QByteArray("line 3 cannot be read");
    // Setting a password would rewrite the file, so nothing is changed and it exits 1.
    QTest::newRow("damaged, --set-password")
        << damaged << false << QStringList{"--set-password"} << 1 << QByteArray("Nothing changed");
    // A plain file where the settings folder should be: the lock file beside settings.ini cannot
    // be made.
    QTest::newRow("lock file cannot be made")
        << QByteArray() << true << QStringList{"--headless", "--client"} << 2
        << QByteArray("settings.ini.running, which keeps a second copy from running");
}

// A settings file that cannot be read whole ends a start that would need it, and is left
// as it was; a lock file that cannot be made is not taken for another copy.
void TstVelumor::settingsFileRefused() {
    QFETCH(QByteArray, content);
    QFETCH(bool, underFile);
    QFETCH(QStringList, args);
    AppFixture f;
    QString settings = f.settings();
    if (underFile) {
        // A file named blocker makes blocker/settings.ini a path that cannot be created.
        QFile blocker(f.dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        settings = f.dir.filePath("blocker/settings.ini");
    } else {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess p;
    // The base has no --headless; each row's args add it where needed.
    p.start(app(), QStringList{"--settings", settings, "--sim-state", f.sim(), "--port-backend",
                               "sim", "--tcp-port", QString::number(freePort())}
                       << args);
    QVERIFY(p.waitForStarted());
    // The line is the password for --set-password; the other rows do not read it.
    p.write("pw\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(20000));
    const QByteArray err = p.readAllStandardError();
    QFETCH(int, exitCode);
    QVERIFY2(p.exitCode() == exitCode, err.constData());
    QFETCH(QByteArray, said);
    QVERIFY2(err.contains(said), err.constData());
    // The failure is never taken for another running copy.
    QVERIFY(!err.contains("already running"));
    // The damaged file is left byte for byte as it was.
    if (!underFile) {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void TstVelumor::listenAddress_data() {
    QTest::addColumn<QStringList>("extra");  // options
    QTest::addColumn<QByteArray>("setting"); // "ListenAddress"
    QTest::addColumn<bool>("otherServed");   // 127.0.0.1 served as well as ::1 / 127.0.0.2
    QTest::addColumn<QString>("reached");    // the address the other client uses
    // Listening on every address also serves 127.0.0.1.
    QTest::newRow("every address") << QStringList() << QByteArray() << true << "127.0.0.2";
    QTest::newRow("--listen 127.0.0.2")
        << QStringList{"--listen", "127.0.0.2"} << QByteArray() << false << "127.0.0.2";
    QTest::newRow("setting 127.0.0.2")
        << QStringList() << QByteArray("127.0.0.2") << false << "127.0.0.2";
    QTest::newRow("--listen wins over the setting")
        << QStringList{"--listen", "127.0.0.2"} << QByteArray("0.0.0.0") << false << "127.0.0.2";
}

// The server binds to the one address asked for; the connect reply names an IPv4 peer's
// server address in dotted form also when it listens on every address (IPv6 socket).
void TstVelumor::listenAddress() {
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, setting);
    QFETCH(bool, otherServed);
    QFETCH(QString, reached);
    AppFixture f;
    if (!setting.isEmpty()) {
        QFile file(f.settings());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Rows with a setting write the whole settings file with only that key.
        file.write("[Settings]\nListenAddress=" + setting + "\n");
    }
    const quint16 port = freePort();
    QProcess server;
    QByteArray said;
    QVERIFY(startServer(server, f, port, &said, extra));
    QCOMPARE(server.state(), QProcess::Running);
    // The reply ends with " - " and the server's address on the connection, dotted even on the
    // IPv6 socket.
    const QByteArray reply = logInFrom(port, reached, QString(), QByteArray());
    QVERIFY2(reply.startsWith("Connected --") && reply.endsWith(" - " + reached.toLatin1()),
             reply.constData());
    const QByteArray other = logInFrom(port, "127.0.0.1", QString(), QByteArray());
    QCOMPARE(other.startsWith("Connected --"), otherServed);
    if (otherServed)
        QVERIFY2(other.endsWith(" - 127.0.0.1"), other.constData());
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    said += server.readAllStandardError();
    QVERIFY(said.contains("every client is accepted")); // no password set: said once
    QCOMPARE(said.count("every client is accepted"), 1);
}

void TstVelumor::check_data() {
    QTest::addColumn<QStringList>("options"); // before the file names
    QTest::addColumn<QList<QByteArray>>("scripts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // lines, with FILE standing for the first file
    QTest::addColumn<QByteArray>("err");
    // A clean script gives exit 0 and prints nothing.
    QTest::newRow("clean script") << QStringList{"--check"}
                                  << QList<QByteArray>{"# ok\r\nDEC 5P\r\nSLEEP 100MS\r\n"} << 0
                                  << QByteArray() << QByteArray();
    // Columns count from 1: the trailing blank of "PAUSE " is column 6, and "300" in "DEC 300P"
    // starts at column 5; warnings alone still exit 0.
    QTest::newRow("warnings only")
        << QStringList{"--check"} << QList<QByteArray>{"PAUSE \r\nDEC 300P"} << 0
        << QByteArray("FILE:1:6: warning: a trailing space makes this line no command, so the "
                      "line is passed over without a word; write \"PAUSE\" (it pauses until "
                      "Continue)\nFILE:2:5: warning: \"300\" is above 255")
        << QByteArray();
    // "95" in "IF INP 95 255P" starts at column 8.
    QTest::newRow("an error") << QStringList{"--check"}
                              << QList<QByteArray>{"DEC 1P\r\nIF INP 95 255P"} << 1
                              << QByteArray("FILE:2:8: error: the fields are read at fixed columns")
                              << QByteArray();
    // With --server the same 300 is an error.
    QTest::newRow("server rules") << QStringList{"--check", "--server"}
                                  << QList<QByteArray>{"DEC 300P"} << 1
                                  << QByteArray("FILE:1:5: error: \"300\" is not a byte")
                                  << QByteArray();
    // No options: check() puts --check --server after the file names; "5M" in "SLEEP 5M" starts at
    // column 7.
    QTest::newRow("options after the files")
        << QStringList{} << QList<QByteArray>{"SLEEP 5M"} << 1
        << QByteArray("FILE:1:7: error: \"5M\" is not a number") << QByteArray();
    // Column 7 is the LF just after "DEC 1P".
    QTest::newRow("LF-only file") << QStringList{"--check"} << QList<QByteArray>{"DEC 1P\nDEC 2P\n"}
                                  << 1
                                  << QByteArray("FILE:1:7: error: the file's lines end in LF alone")
                                  << QByteArray();
    // The error is in the second file, so only the end of its name, ".kmp", is matched.
    QTest::newRow("every file is read")
        << QStringList{"--check"} << QList<QByteArray>{"DEC 1P", "SLEEP x"} << 1
        << QByteArray(".kmp:1:7: error: \"x\" is not a number") << QByteArray();
    // A null second script is left missing: exit 2 beats the first file's error, which is still
    // printed.
    QTest::newRow("unreadable file wins")
        << QStringList{"--check"} << QList<QByteArray>{"SLEEP x", QByteArray()} << 2
        << QByteArray("FILE:1:7: error:") << QByteArray("does not exist");
    QTest::newRow("no file") << QStringList{"--check"} << QList<QByteArray>{} << 2 << QByteArray()
                             << QByteArray("needs at least one script file");
    QTest::newRow("unknown option")
        << QStringList{"--check", "--bogus"} << QList<QByteArray>{"DEC 1P"} << 2 << QByteArray()
        << QByteArray("Unknown option 'bogus'");
}

// No display, no settings, no port: the check reads the files and prints.
void TstVelumor::check() {
    QFETCH(QStringList, options);
    QFETCH(QList<QByteArray>, scripts);
    QTemporaryDir dir;
    QStringList args = options;
    QStringList files;
    for (int i = 0; i < scripts.size(); ++i) {
        // Names with a blank, "script 1.kmp" and so on.
        const QString path = dir.filePath(QStringLiteral("script %1.kmp").arg(i + 1));
        files << path;
        // A null entry, unlike an empty one, leaves the file missing.
        if (scripts.at(i).isNull())
            continue; // stays missing
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(scripts.at(i));
    }
    args << files;
    if (options.isEmpty())
        args << "--check"
             << "--server"; // options may follow the files
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    // HOME and the config folder point at paths that do not exist, so the checks at the end show
    // nothing was made there.
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    p.setProcessEnvironment(env);
    p.start(app(), args);
    QVERIFY(p.waitForFinished(10000));
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QByteArray stdOut = p.readAllStandardOutput();
    const QByteArray stdErr = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, stdOut + stdErr);
    if (!files.isEmpty())
        out.replace("FILE", files.first().toLocal8Bit());
    // An empty expectation means nothing at all on standard output.
    if (out.isEmpty())
        QCOMPARE(stdOut, QByteArray());
    else
        QVERIFY2(stdOut.contains(out), stdOut.constData());
    // Every printed line has the form path:line:column: kind: text.
    for (const QByteArray& line : stdOut.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(QRegularExpression("^.+:\\d+:\\d+: (error|warning|note): .+$")
                         .match(QString::fromLocal8Bit(line))
                         .hasMatch(),
                     line.constData());
    }
    if (err.isEmpty())
        QCOMPARE(stdErr, QByteArray());
    else
        QVERIFY2(stdErr.contains(err), stdErr.constData());
    // Nothing written beside the scripts: no settings file, no port state.
    QVERIFY(!QFile::exists(dir.filePath("home")));
    QVERIFY(!QFile::exists(dir.filePath("config")));
}

void TstVelumor::vcdOfARun_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<bool>("vector");
    QTest::newRow("read back against the port log") << false << false;
    QTest::newRow("--vcd-vector") << false << true;
    QTest::newRow("full disk: told once, the run goes on") << true << false;
}

// A headless run with --vcd and --port-log: every write of the log is in the timing file
// at the same microsecond, as GTKWave's reader sees it (the byte from its lines, or its
// vector), and as sigrok's reader sees it, the safe byte at the end included.
void TstVelumor::vcdOfARun() {
    QFETCH(bool, fullDisk);
    QFETCH(bool, vector);
    if (!fullDisk && !vcdread::haveGtkwave())
        QSKIP("GTKWave's vcd2fst/fst2vcd are not installed (build.sh test installs gtkwave)");
    if (fullDisk && !QFile::exists("/dev/full"))
        QSKIP("no /dev/full to stand for a full disk");
    AppFixture f;
    QFile script(f.dir.filePath("steps.kmp"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writes 1, 2, 2 and 131; the second 2 changes nothing.
    script.write("DEC 1P\r\nSLEEP 30MS\r\nDEC 2P\r\nSLEEP 20MS\r\nDEC 2P\r\nDEC 131P\r\n");
    script.close();
    // /dev/full refuses every write with ENOSPC, as a full disk does.
    const QString vcd = fullDisk ? QStringLiteral("/dev/full") : f.dir.filePath("run.vcd");
    const QString log = f.dir.filePath("trace.log");
    QProcess p;
    p.start(app(), f.common() << "--headless"
                              << "--client"
                              << "--safe-output"
                              << "0"
                              << "--port-log" << log << "--vcd" << vcd
                              << (vector ? QStringList{"--vcd-vector"} : QStringList())
                              << script.fileName());
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    // The run reached its end and the safe byte 0.
    QCOMPARE(f.portData(), 0); // the run went on to its end and the safe byte
    const QByteArray err = p.readAllStandardError();
    // The full disk is told once; a good run says nothing of the file.
    QCOMPARE(err.count("Writing the timing file"), fullDisk ? 1 : 0);
    if (fullDisk)
        return;

    QString error;
    const auto changes = vcdread::throughGtkwave(vcd, &error);
    QVERIFY2(changes, qPrintable(error));
    QList<QPair<qint64, QString>> bytes; // the data byte's changes
    if (vector) {
        // In vector form one signal, data, carries the whole byte.
        for (const vcdread::Change& c : *changes) {
            if (c.name == QLatin1String("data"))
                bytes.append({c.time, c.value});
        }
    } else {
        // Without the vector, the byte is built from its lines D0 to D7, 'x' until each is seen.
        QString byte(8, QLatin1Char('x'));
        for (qsizetype i = 0; i < changes->size(); ++i) {
            const vcdread::Change& c = changes->at(i);
            QVERIFY(c.name != QLatin1String("data"));
            // D0 sets the last character and D7 the first, so the string reads from D7 down, like
            // the log's binary form.
            if (c.name.size() == 2 && c.name.startsWith(QLatin1Char('D')))
                byte[7 - c.name.mid(1).toInt()] = c.value.at(0);
            // A byte is taken only after the last change at a timestamp, so lines changing
            // together make one value, and only when it differs from the one before.
            const bool lastAtThisTime =
                i + 1 == changes->size() || changes->at(i + 1).time != c.time;
            if (lastAtThisTime && (bytes.isEmpty() || bytes.constLast().second != byte))
                bytes.append({c.time, byte});
        }
    }
    QFile trace(log);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QList<QPair<qint64, QString>> written; // the log's writes that changed the byte
    QString last;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        // Lines whose third field is 0x378 are the port's data writes.
        if (w.size() != 4 || w[2] != "0x378")
            continue;
        // Decimal to 8 binary digits: 131 becomes "10000011".
        const QString bits = QString::number(w[3].toInt(), 2).rightJustified(8, QLatin1Char('0'));
        // Writes that repeat the byte are dropped, like the second DEC 2P.
        if (bits != last)
            written.append({w[0].toLongLong(), bits});
        last = bits;
    }
    // 1, 2, 131 and the safe 0 are at least four changes.
    QVERIFY(written.size() >= 4); // 1, 2, 131, then the safe 0
    // Before the first write the byte is read once (known from then on).
    QVERIFY(!bytes.isEmpty());
    // An all-unknown start is not a write.
    if (bytes.first().second == QLatin1String("xxxxxxxx"))
        bytes.removeFirst();
    // One extra change at the front is the first reading.
    if (bytes.size() == written.size() + 1)
        bytes.removeFirst(); // the first reading
    QCOMPARE(bytes, written);
    // The lines agree with the byte: D0 and D7 at the write of 131.
    const qint64 at131 = written[written.size() - 2].first;
    auto lineAt = [&](const QString& name, qint64 us) {
        QString value;
        for (const vcdread::Change& c : *changes) {
            if (c.name == name && c.time <= us)
                value = c.value;
        }
        return value;
    };
    QCOMPARE(lineAt("D7", at131), QString("1"));
    QCOMPARE(lineAt("D0", at131), QString("1"));
    QCOMPARE(lineAt("D2", at131), QString("0"));
    QCOMPARE(lineAt("pin10", at131), QString("1")); // nothing grounded on a new port
    if (vector)
        return;
    // sigrok reads the default form to its last change: the safe byte after 131.
    if (!vcdread::haveSigrok())
        QSKIP("sigrok-cli is not installed (build.sh test installs it)");
    const auto samples = vcdread::throughSigrok(vcd, &error);
    QVERIFY2(samples, qPrintable(error));
    const qint64 atSafe = written.constLast().first;
    // sigrok must also see D7 high from the write of 131 until just before the safe byte.
    QCOMPARE(samples->level(at131, "D7"), 1);
    QCOMPARE(samples->level(atSafe - 1, "D7"), 1);
    // The safe byte clears D7 and D0 at the very microsecond of its write.
    QCOMPARE(samples->level(atSafe, "D7"), 0);
    QCOMPARE(samples->level(atSafe, "D0"), 0);
}

// A QCoreApplication without a GUI; the moc include is needed for the Q_OBJECT class in this
// source file.
QTEST_GUILESS_MAIN(TstVelumor)
#include "tst_velumor.moc"
