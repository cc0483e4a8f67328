// The velumor executable as a user runs it: headless, over a plain socket.

#include "platform/port/sim/simbackend.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString app() {
    return qEnvironmentVariable("VELUMOR_APP");
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct AppFixture {
    QTemporaryDir dir;
    QString settings() const { return dir.filePath("settings.ini"); }
    QString sim() const { return dir.filePath("sim-port"); }
    QStringList common() const {
        return {"--settings", settings(), "--sim-state", sim(), "--port-backend", "sim"};
    }
    int portData() {
        auto backend = SimBackend::open(sim(), nullptr);
        return backend ? backend->read(0x378) : -1;
    }
};

QByteArray exchange(QTcpSocket& socket, const QByteArray& request) {
    socket.write(request);
    socket.flush();
    if (!socket.waitForReadyRead(5000))
        return QByteArray();
    QTest::qWait(20); // one message per read: let it arrive whole
    return socket.readAll();
}

} // namespace

class TstVelumor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(app()), qPrintable(app())); }
    void headlessClient_data();
    void headlessClient();
    void headlessServerAndSecondCopy();
    void badOptions_data();
    void badOptions();
    void check_data();
    void check();
};

void TstVelumor::headlessClient_data() {
    QTest::addColumn<QByteArray>("script"); // empty: no script argument
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("data");
    QTest::newRow("no script") << QByteArray() << 0 << 0;
    QTest::newRow("runs to the end") << QByteArray("DEC 9P\r\nSLEEP 20MS\r\nDEC 129P") << 0 << 129;
    QTest::newRow("script error") << QByteArray("DEC 3P\r\nSLEEP x\r\nDEC 4P") << 1 << 3;
}

void TstVelumor::headlessClient() {
    QFETCH(QByteArray, script);
    AppFixture f;
    QStringList args = f.common();
    args << "--headless"
         << "--client"
         << "--port-log" << f.dir.filePath("trace.log");
    if (!script.isEmpty()) {
        // A path with a space: the remaining arguments joined by one space are the path.
        QFile file(f.dir.filePath("my script.kmp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        args << f.dir.filePath("my") << "script.kmp";
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(app(), args);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QTEST(p.exitCode(), "exitCode");
    QTEST(f.portData(), "data");
    if (!script.isEmpty()) {
        QFile trace(f.dir.filePath("trace.log"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QVERIFY(trace.readAll().contains(" out 0x378 "));
    }
}

void TstVelumor::headlessServerAndSecondCopy() {
    AppFixture f;
    const quint16 port = freePort();
    QProcess server;
    server.start(app(), f.common() << "--headless"
                                   << "--server"
                                   << "--tcp-port" << QString::number(port));
    QVERIFY(server.waitForStarted());
    const QByteArray listening = "Listening on port TCP " + QByteArray::number(port) + "...";
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += server.readAllStandardError()).contains(listening) ||
                                 server.state() != QProcess::Running,
                             10000);
    QCOMPARE(server.state(), QProcess::Running);

    // A second copy on the same settings is refused and leaves the first alone.
    QProcess second;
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
    QVERIFY(!client.waitForReadyRead(300));
    QCOMPARE(f.portData(), 0);
    QVERIFY(exchange(client, "Check Password").startsWith("Connected --"));
    client.write("128");
    client.flush();
    QTRY_COMPARE_WITH_TIMEOUT(f.portData(), 128, 5000);
    QCOMPARE(exchange(client, "Check server status"), QByteArray("128       127"));
    client.write("Close");
    client.flush();
    QVERIFY(client.waitForDisconnected(5000) ||
            client.state() == QAbstractSocket::UnconnectedState);

    server.terminate(); // SIGTERM
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    // The port is free again and the guard released.
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::Any, port));
}

void TstVelumor::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown backend")
        << QStringList{"--port-backend", "lpt9"} << QByteArray("Valid backends: auto, sim, ppdev");
    QTest::newRow("bad tcp port") << QStringList{"--tcp-port", "70000"}
                                  << QByteArray("give a port number from 1 to 65535");
    QTest::newRow("ppdev without a device")
        << QStringList{"--port-backend", "ppdev"} << QByteArray("parport");
}

void TstVelumor::badOptions() {
    QFETCH(QStringList, args);
    AppFixture f;
    QStringList all{"--settings", f.settings(), "--sim-state", f.sim(), "--headless"};
    all << args;
    QProcess p;
    p.start(app(), all);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QFETCH(QByteArray, message);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
}

void TstVelumor::check_data() {
    QTest::addColumn<QStringList>("options"); // before the file names
    QTest::addColumn<QList<QByteArray>>("scripts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // lines, with FILE standing for the first file
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("clean script") << QStringList{"--check"}
                                  << QList<QByteArray>{"# ok\r\nDEC 5P\r\nSLEEP 100MS\r\n"} << 0
                                  << QByteArray() << QByteArray();
    QTest::newRow("warnings only")
        << QStringList{"--check"} << QList<QByteArray>{"PAUSE \r\nDEC 300P"} << 0
        << QByteArray("FILE:1:6: warning: a trailing space makes this line no command, so the "
                      "line is passed over without a word; write \"PAUSE\" (it pauses until "
                      "Continue)\nFILE:2:5: warning: \"300\" is above 255")
        << QByteArray();
    QTest::newRow("an error") << QStringList{"--check"}
                              << QList<QByteArray>{"DEC 1P\r\nIF INP 95 255P"} << 1
                              << QByteArray("FILE:2:8: error: the fields are read at fixed columns")
                              << QByteArray();
    QTest::newRow("server rules") << QStringList{"--check", "--server"}
                                  << QList<QByteArray>{"DEC 300P"} << 1
                                  << QByteArray("FILE:1:5: error: \"300\" is not a byte")
                                  << QByteArray();
    QTest::newRow("options after the files")
        << QStringList{} << QList<QByteArray>{"SLEEP 5M"} << 1
        << QByteArray("FILE:1:7: error: \"5M\" is not a number") << QByteArray();
    QTest::newRow("LF-only file") << QStringList{"--check"} << QList<QByteArray>{"DEC 1P\nDEC 2P\n"}
                                  << 1
                                  << QByteArray("FILE:1:7: error: the file's lines end in LF alone")
                                  << QByteArray();
    QTest::newRow("every file is read")
        << QStringList{"--check"} << QList<QByteArray>{"DEC 1P", "SLEEP x"} << 1
        << QByteArray(".kmp:1:7: error: \"x\" is not a number") << QByteArray();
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
        const QString path = dir.filePath(QStringLiteral("script %1.kmp").arg(i + 1));
        files << path;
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
    if (out.isEmpty())
        QCOMPARE(stdOut, QByteArray());
    else
        QVERIFY2(stdOut.contains(out), stdOut.constData());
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

QTEST_GUILESS_MAIN(TstVelumor)
#include "tst_velumor.moc"
