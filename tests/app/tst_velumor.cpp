// The velumor executable as a user runs it: headless, over a plain socket.

#include "platform/port/sim/simbackend.h"

#include <QFile>
#include <QProcess>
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
    void setPassword_data();
    void setPassword();
    void listenAddress_data();
    void listenAddress();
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
    QTest::newRow("bad listen address")
        << QStringList{"--server", "--listen", "localhost:1"} << QByteArray("Bad --listen");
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

namespace {
// A headless server on port; returns once it listens (its stderr so far in said).
bool startServer(QProcess& server, const AppFixture& f, quint16 port, QByteArray* said,
                 const QStringList& extra = {}) {
    server.start(app(), f.common() << "--headless"
                                   << "--server"
                                   << "--tcp-port" << QString::number(port) << extra);
    if (!server.waitForStarted())
        return false;
    const QByteArray listening = "Listening on port TCP " + QByteArray::number(port) + "...";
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
        if (!from.isEmpty())
            client.bind(QHostAddress(from));
        client.connectToHost(host, port);
        if (client.waitForConnected(5000))
            return exchange(client, "Check Password" + password);
        QTest::qWait(100);
    }
    return "<no connection>";
}
} // namespace

void TstVelumor::setPassword_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("sent"); // a client's password that must then log in
    QTest::newRow("piped") << QByteArray("p\xc3\xa4ss1\n") << 0 << QByteArray("p\xe4ss1");
    QTest::newRow("too long") << QByteArray("123456789\n") << 2 << QByteArray();
    QTest::newRow("euro sign") << QByteArray("p\xc3\xa4ss\xe2\x82\xac\n") << 2 << QByteArray();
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
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    set.setProcessEnvironment(env);
    set.start(app(), {"--settings", f.settings(), "--set-password"});
    QVERIFY(set.waitForStarted());
    set.write(input);
    set.closeWriteChannel();
    QVERIFY(set.waitForFinished(20000));
    QTEST(set.exitCode(), "exitCode");
    QFile file(f.settings());
    const QByteArray stored = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (sent.isEmpty()) {
        QVERIFY(!stored.contains("ServerPwd"));
        return;
    }
    QVERIFY2(stored.contains("pbkdf2-sha256$600000$"), stored.constData());
    QVERIFY(!stored.contains("p\xc3\xa4ss1"));

    const quint16 port = freePort();
    QProcess server;
    QByteArray said;
    QVERIFY(startServer(server, f, port, &said));
    QVERIFY2(!said.contains("warning"), said.constData());
    QCOMPARE(logInFrom(port, "127.0.0.1", "127.0.0.8", "wrong").size(), 0);
    QVERIFY(logInFrom(port, "127.0.0.1", "127.0.0.9", sent).startsWith("Connected --"));
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += server.readAllStandardError()).contains("login accepted from 127.0.0.9"), 5000);
    QVERIFY(said.contains("login failed from 127.0.0.8"));
    QVERIFY(!said.contains("wrong"));
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

void TstVelumor::listenAddress_data() {
    QTest::addColumn<QStringList>("extra");  // options
    QTest::addColumn<QByteArray>("setting"); // "ListenAddress"
    QTest::addColumn<bool>("otherServed");   // 127.0.0.1 served as well as ::1 / 127.0.0.2
    QTest::addColumn<QString>("reached");    // the address the other client uses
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
        file.write("[Settings]\nListenAddress=" + setting + "\n");
    }
    const quint16 port = freePort();
    QProcess server;
    QByteArray said;
    QVERIFY(startServer(server, f, port, &said, extra));
    QCOMPARE(server.state(), QProcess::Running);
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

QTEST_GUILESS_MAIN(TstVelumor)
#include "tst_velumor.moc"
