/*
 * Runs HeadlessRunner in this process over a Station built on the shared Fixture, and judges each
 * run by the exit code its finished signal carries and by the data register at 0x378, which shows
 * how far the script got. Client runs read their input from a pipe: each line written continues
 * one PAUSE, and a closed write end makes an input that has ended, which continues every PAUSE
 * still to come. The server run has no script and ends when this process receives SIGTERM.
 */
#include "app/headlessrunner.h"
#include "app/station.h"
#include "fixture.h"
#include "remote/serversession.h"
#include "script/scriptinterpreter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <csignal>
#include <unistd.h>

namespace {
// The members are declared in the order make() builds them, so C++ destroys them in reverse: the
// runner before the station it refers to, and the station before its context.
struct RunFixture : Fixture {
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Station> station;
    std::unique_ptr<HeadlessRunner> runner;

    // A null scriptText names no script and leaves the context's path empty; with writeFile false
    // the path is named but no file is made there, the unreadable case. The text is written as
    // Latin-1 bytes with its CR LF as given.
    void make(Station::Mode mode, const QString& scriptText, bool writeFile = true) {
        QString path;
        if (!scriptText.isNull()) {
            path = this->path("run.kmp");
            if (writeFile) {
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write(scriptText.toLatin1());
            }
        }
        context.reset(new AppContext{*port, *settings, notifier, path});
        station = std::make_unique<Station>(mode, *context);
        // In server mode the server listens on localhost only and on port 0, so the system picks a
        // free port for each run.
        if (station->server()) {
            station->server()->tcp().setListenAddress(QHostAddress::LocalHost);
            station->server()->setPort(0);
        }
        runner = std::make_unique<HeadlessRunner>(*station);
    }
};
} // namespace

class TstHeadlessRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientExitCodes_data();
    void clientExitCodes();
    void pauseWaitsForALine();
    void eachLineContinuesOnePause_data();
    void eachLineContinuesOnePause();
    void serverServesUntilTerminated();
};

void TstHeadlessRunner::clientExitCodes_data() {
    QTest::addColumn<QString>("script"); // null: no script named
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("dataAfter");
    QTest::newRow("no script exits 0 at once") << QString() << false << 0 << 0;
    QTest::newRow("script runs to its end") << "DEC 5P\r\nSLEEP 10MS\r\nDEC 6P" << true << 0 << 6;
    QTest::newRow("conversion failure exits 1")
        << "DEC 3P\r\nSLEEP abc\r\nDEC 9P" << true << 1 << 3;
    QTest::newRow("other failure exits 1") << "DEC 3P\r\nIF INP 5\r\nDEC 9P" << true << 1 << 3;
    QTest::newRow("END exits 0") << "DEC 7P\r\nEND\r\nDEC 9P" << true << 0 << 7;
    QTest::newRow("pause goes on when the input ends")
        << "DEC 1P\r\nPAUSE\r\nDEC 2P" << true << 0 << 2;
    QTest::newRow("every later pause goes on when the input has ended")
        << "DEC 1P\r\nPAUSE\r\nSLEEP 50MS\r\nPAUSE\r\nPAUSE\r\nDEC 2P" << true << 0 << 2;
    // The path is named but no file exists: the run fails before any line, leaving 0.
    QTest::newRow("unreadable script exits 1") << "DEC 1P" << false << 1 << 0;
}

void TstHeadlessRunner::clientExitCodes() {
    QFETCH(QString, script);
    QFETCH(bool, fileExists);
    RunFixture f;
    f.make(Station::Mode::Client, script, fileExists);
    int input[2];
    // The write end is closed at once, so the runner's first read finds end of file.
    QVERIFY(::pipe(input) == 0);
    ::close(input[1]); // an input that has ended
    f.runner->setInputFd(input[0]);
    QSignalSpy finished(f.runner.get(), &HeadlessRunner::finished);
    f.runner->start();
    QVERIFY(finished.isEmpty()); // never from inside start()
    QVERIFY(finished.wait(10000));
    QTEST(finished.at(0).at(0).toInt(), "exitCode");
    QTEST(int(f.port->readRegister(0x378)), "dataAfter");
    QVERIFY(!f.station->interpreter().isRunning());
    ::close(input[0]);
}

void TstHeadlessRunner::pauseWaitsForALine() {
    RunFixture f;
    f.make(Station::Mode::Client, "PAUSE\r\nDEC 2P");
    int input[2];
    QVERIFY(::pipe(input) == 0);
    f.runner->setInputFd(input[0]);
    QSignalSpy finished(f.runner.get(), &HeadlessRunner::finished);
    f.runner->start();
    QTRY_VERIFY(f.station->interpreter().isPaused());
    QTest::qWait(50);
    QCOMPARE(int(f.port->readRegister(0x378)), 0);
    QCOMPARE(::write(input[1], "\n", 1), ssize_t(1));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(int(f.port->readRegister(0x378)), 2);
    ::close(input[0]);
    ::close(input[1]);
}

void TstHeadlessRunner::eachLineContinuesOnePause_data() {
    QTest::addColumn<QByteArray>("early"); // written at once, before the first PAUSE
    QTest::addColumn<int>("waitsAt");      // the value written before the PAUSE that waits
    const QByteArray line1000 = QByteArray(999, 'x') + '\n';
    // Two newlines continue the PAUSEs after DEC 1P and DEC 2P, so the PAUSE after DEC 3P waits.
    QTest::newRow("two lines in one read pass two pauses") << QByteArray("\n\n") << 3;
    QTest::newRow("text lines count as well") << QByteArray("go\r\nok\nyes\n") << 4;
    // A "g" without its newline is no line yet, so the first PAUSE waits at 1; the newline written
    // later completes that line, and only then does the run reach 2.
    QTest::newRow("a line in pieces counts once") << QByteArray("g") << 1;
    // 6000 bytes arrive while no PAUSE waits; keeping 4096 leaves four whole lines and 96 bytes of
    // a fifth, so four pauses pass and the one after DEC 5P waits, and the later newline ends the
    // fifth line.
    QTest::newRow("kept up to 4096 bytes, the rest dropped") << line1000.repeated(6) << 5;
}

void TstHeadlessRunner::eachLineContinuesOnePause() {
    QFETCH(QByteArray, early);
    QFETCH(int, waitsAt);
    QString script = "SLEEP 300MS"; // the lines arrive while no PAUSE waits
    // Gives SLEEP 300MS, then DEC vP and PAUSE for v from 1 to 6, then DEC 9P, so the register
    // tells which PAUSE the run stands at.
    for (int v = 1; v <= 6; ++v)
        script += QStringLiteral("\r\nDEC %1P\r\nPAUSE").arg(v);
    script += "\r\nDEC 9P";
    RunFixture f;
    f.make(Station::Mode::Client, script);
    int input[2];
    QVERIFY(::pipe(input) == 0);
    f.runner->setInputFd(input[0]);
    QSignalSpy finished(f.runner.get(), &HeadlessRunner::finished);
    f.runner->start();
    QCOMPARE(::write(input[1], early.constData(), size_t(early.size())), ssize_t(early.size()));
    QTRY_COMPARE_WITH_TIMEOUT(int(f.port->readRegister(0x378)), waitsAt, 10000);
    QTRY_VERIFY(f.station->interpreter().isPaused());
    QTest::qWait(300); // and it stays there
    QCOMPARE(int(f.port->readRegister(0x378)), waitsAt);
    QVERIFY(finished.isEmpty());
    // One more line: exactly one more PAUSE.
    QCOMPARE(::write(input[1], "\n", 1), ssize_t(1));
    QTRY_COMPARE(int(f.port->readRegister(0x378)), waitsAt + 1);
    QTRY_VERIFY(f.station->interpreter().isPaused());
    ::close(input[1]); // the end of the input continues all the rest
    // With the write end closed every remaining PAUSE goes on, so the run reaches DEC 9P and ends
    // with 0.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(int(f.port->readRegister(0x378)), 9);
    ::close(input[0]);
}

void TstHeadlessRunner::serverServesUntilTerminated() {
    RunFixture f;
    f.make(Station::Mode::Server, QString());
    QSignalSpy finished(f.runner.get(), &HeadlessRunner::finished);
    f.runner->start();
    QVERIFY(f.station->server()->listening());
    const quint16 port = f.station->server()->tcp().listeningPort();
    QVERIFY(port != 0 && port != 692);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    QTRY_COMPARE(f.station->server()->waitingConnections(), 1); // taken, not logged in
    QVERIFY(finished.isEmpty());
    // The signal goes to this test process, where the runner ends with 0 and the server stops
    // listening.
    std::raise(SIGTERM);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(!f.station->server()->listening());
}

QTEST_GUILESS_MAIN(TstHeadlessRunner)
#include "tst_headlessrunner.moc"
