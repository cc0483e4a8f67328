#include "remote/clientsession.h"
#include "remote/wireprotocol.h"
#include "remotefixture.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr int kWait = 5000; // upper bound for QTRY; passing runs take milliseconds
// The session's timers run this much faster here, all alike, so they fire in the same
// order as they do for a user. The gap between requests keeps its own length.
constexpr int kSpeedUp = 50;

// The members are declared in the order panel, local, session, so destruction runs in reverse: the
// session goes first, before the wrapper and the panel it was built on.
struct ClientFixture : Fixture {
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<PanelLocalPort> local;
    std::unique_ptr<ClientSession> session;
    ClientFixture() {
        panel = std::make_unique<PortPanel>(PortPanel::Role::Client, *port, *settings, notifier);
        panel->selectPort();
        panel->refresh();
        local = std::make_unique<PanelLocalPort>(*panel);
        session = std::make_unique<ClientSession>(*local, notifier);
        // Each interval is divided by kSpeedUp: 3000/50 gives a 60 ms login delay, 1000/50 a 20 ms
        // watch and 4000/50 an 80 ms auto check, so the ratios between them stay the same.
        session->loginDelay().setInterval(ClientSession::kLoginDelay / kSpeedUp);
        session->connectionWatch().setInterval(ClientSession::kWatchInterval / kSpeedUp);
        session->autoCheckTimer().setInterval(ClientSession::kAutoCheckInterval / kSpeedUp);
        // load() runs after the timers have their test intervals and fills the idle captions that
        // loadShowsIdle checks.
        session->load();
    }
    void connectTo(const ServerFixture& server, const QString& address,
                   const QString& password = QString()) {
        // This sets port, address and password and then starts the attempt; the login itself
        // finishes later on the event loop, so callers wait for connected().
        session->setPort(server.tcpPort());
        session->setServerAddress(address);
        session->setPassword(password);
        session->connectToServer();
    }
    // Connects and waits until the server has accepted the password.
    bool logIn(const ServerFixture& server, const QString& address,
               const QString& password = QString()) {
        connectTo(server, address, password);
        // qWaitFor keeps the event loop turning while it polls, which the socket and the timers
        // need in order to progress; false means there was no login within kWait.
        return QTest::qWaitFor([this] { return session->connected(); }, kWait);
    }
};

// A server that goes away at a chosen point: right after taking the connection, or
// after answering the password with a connect reply and then sending tail.
class DyingServer : public QObject {
public:
    // If answers is false, the connection is aborted as soon as it is taken, before any password.
    // If answers is true, the first read, whatever it holds, gets a connect reply, and 30 ms later
    // tail is written and the socket closed.
    DyingServer(bool answers, const QByteArray& tail) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, answers, tail] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            if (!answers) {
                socket->abort();
                return;
            }
            connect(socket, &QTcpSocket::readyRead, this, [socket, tail] {
                socket->readAll();
                socket->write("Connected --dying - 127.0.0.1");
                socket->flush();
                // tail goes out 30 ms later in a write of its own, apart from the connect reply.
                QTimer::singleShot(30, socket, [socket, tail] {
                    socket->write(tail);
                    socket->disconnectFromHost(); // after what is written has gone
                });
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A server that keeps each read apart and answers a password request with a connect
// reply.
class ReadRecorder : public QObject {
public:
    ReadRecorder() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                const QString text = QString::fromLatin1(socket->readAll());
                reads.append(text);
                // Only a read that starts with the password prefix is answered; every other
                // request is recorded but gets no reply.
                if (text.startsWith(wire::kPasswordPrefix))
                    socket->write("Connected --peer - 127.0.0.1");
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QStringList reads;

private:
    QTcpServer m_server;
};

QString entry(const QString& address) {
    return QHostInfo::localHostName() + QStringLiteral(" - ") + address;
}
} // namespace

class TstClientSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadShowsIdle();
    void connectLogsIn();
    void wrongPasswordStaysIdle();
    void refusalsTold();
    void readingsForgottenOnAnotherTarget();
    void remoteButtons();
    void everyReplyIsLogged();
    void requestsInOneTurnArriveApart_data();
    void requestsInOneTurnArriveApart();
    void requestsWaitingGoWithTheConnection();
    void replyLogCap();
    void autoCheckRemote();
    void disconnect();
    void serverGoneIsNoticed();
    void serverDies_data();
    void serverDies();
    void slowConnectSurvivesOldWatch();
    void unusableAddress();
    void connectToListedServer();
    void hotkeyDigits_data();
    void hotkeyDigits();
    void addressFieldRule();
    void passwordFieldHoldsEight();
    void removeDuplicateEntries_data();
    void removeDuplicateEntries();
};

void TstClientSession::loadShowsIdle() {
    ClientFixture c;
    const ClientSession& s = *c.session;
    QVERIFY(s.localAddressCaption().startsWith(QStringLiteral("Local IP   :")));
    // "Local IP   :" is 12 characters long, so a size above 12 means an address follows the
    // caption.
    QVERIFY(s.localAddressCaption().size() > 12);
    QCOMPARE(s.statusText(), QStringLiteral("Idle...."));
    // The idle colours are black status text and a grey lamp (0xC0C0C0).
    QCOMPARE(s.statusColour(), 0x000000u);
    QCOMPARE(s.lampColour(), 0xC0C0C0u);
    QVERIFY(!s.remoteEnabled());
    QVERIFY(s.connectEnabled() && s.loginFieldsEnabled());
    // Before any attempt the target shows the placeholder "IP"; addressFieldRule shows that typing
    // this same value disables Connect.
    QCOMPARE(s.targetAddress(), QStringLiteral("IP"));
    QCOMPARE(s.lastReply(), QStringLiteral("Reply from server"));
    QCOMPARE(s.remoteStatusText(), QString()); // "" until the first status reply
    QCOMPARE(s.autoCheckRemoteCaption(), QStringLiteral("Auto check remote port timer off"));
    QCOMPARE(ClientSession::kLoginDelay, 3000);
    QCOMPARE(ClientSession::kWatchInterval, 1000);
    QCOMPARE(ClientSession::kAutoCheckInterval, 4000);
}

void TstClientSession::connectLogsIn() {
    ServerFixture server;
    server.setPassword(QStringLiteral("pw"));
    ClientFixture c;
    c.connectTo(server, QStringLiteral("127.0.0.1"), QStringLiteral("pw"));
    // Right after connectToServer the session is only connecting, and the password is sent once
    // the login delay fires.
    QCOMPARE(c.session->statusText(), QStringLiteral("Connecting...."));
    QCOMPARE(c.session->targetAddress(), QStringLiteral("127.0.0.1"));
    QVERIFY(c.session->loginDelay().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QVERIFY(server.session->connected());
    QCOMPARE(c.session->statusText(), QStringLiteral("Connected !"));
    QCOMPARE(c.session->statusColour(), 0x000080u);
    QCOMPARE(c.session->lampColour(), 0x00FF00u);
    QVERIFY(c.session->remoteEnabled());
    const QStringList expected{entry(QStringLiteral("127.0.0.1"))};
    QCOMPARE(c.session->servers(), expected);
    // The text after "Connected --" in the connect reply is the entry stored in the list, and it
    // is logged with a CRLF ending.
    QCOMPARE(c.session->replyLog(),
             QStringLiteral("Connected --") + expected.first() + QStringLiteral("\r\n"));
    QVERIFY(!c.session->connectEnabled());
    QVERIFY(!c.session->loginFieldsEnabled());
    QVERIFY(!c.session->loginFieldsEnabled());
    QVERIFY(!c.session->connectAsServerEnabled());
    // The connection watch runs while connected; the disconnect test shows it stopping once the
    // server has closed.
    QVERIFY(c.session->connectionWatch().isActive());
    // After login the panel shows the remote heading.
    QCOMPARE(c.panel->heading(), QStringLiteral("Remote Printer Port"));
    QVERIFY(c.panel->headingRemote());
}

void TstClientSession::wrongPasswordStaysIdle() {
    ServerFixture server;
    server.setPassword(QStringLiteral("pw"));
    ClientFixture c;
    c.connectTo(server, QStringLiteral("127.0.0.1"), QStringLiteral("nope"));
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->loginDelay().isActive(), kWait);
    QCOMPARE(c.session->statusText(), QStringLiteral("Idle...."));
    QTRY_VERIFY_WITH_TIMEOUT(server.session->listening(), kWait); // dropped by the server
    // The client can tell: the connection closed before the password was accepted.
    QTRY_COMPARE_WITH_TIMEOUT(c.session->login(), ClientSession::Login::ClosedBeforeLogin, kWait);
    QVERIFY(!c.session->connected());
    QCOMPARE(c.session->replyLog(), QString());
    QVERIFY(c.session->connectEnabled()); // free for another try
    QVERIFY(c.session->servers().isEmpty());
    // The next attempt starts afresh, and the right password is no failure.
    c.connectTo(server, QStringLiteral("127.0.0.1"), QStringLiteral("pw"));
    // A new attempt resets login to None at once, before any reply arrives.
    QCOMPARE(c.session->login(), ClientSession::Login::None);
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QCOMPARE(c.session->login(), ClientSession::Login::None);
}

// A server that answers the password with its disconnect notice has refused it; one
// that was never reached has refused nothing.
void TstClientSession::refusalsTold() {
    QTcpServer refusing;
    QVERIFY(refusing.listen(QHostAddress::LocalHost, 0));
    connect(&refusing, &QTcpServer::newConnection, &refusing, [&refusing] {
        QTcpSocket* socket = refusing.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // This server answers any read with the disconnect notice and closes, which the client
            // must report as Refused rather than ClosedBeforeLogin.
            socket->write("Disconect --refusing - 127.0.0.1");
            socket->disconnectFromHost();
        });
    });
    ClientFixture c;
    c.session->setPort(refusing.serverPort());
    c.session->setServerAddress(QStringLiteral("127.0.0.1"));
    c.session->connectToServer();
    // Refused comes from the server's notice, while connected() never became true.
    QTRY_COMPARE_WITH_TIMEOUT(c.session->login(), ClientSession::Login::Refused, kWait);
    QVERIFY(!c.session->connected());

    const quint16 closed = refusing.serverPort();
    // Closing the listener leaves a loopback port nobody listens on, so the next attempt never
    // connects at all.
    refusing.close();
    ClientFixture nobody;
    nobody.session->setPort(closed);
    nobody.session->setServerAddress(QStringLiteral("127.0.0.1"));
    nobody.session->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(!nobody.session->loginDelay().isActive(), kWait);
    QCOMPARE(nobody.session->login(), ClientSession::Login::None);
}

// Another remote port: nothing read from the last one stays in the remote views.
void TstClientSession::readingsForgottenOnAnotherTarget() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    c.panel->setValueText(QStringLiteral("9"));
    c.session->sendValue();
    c.session->checkRemote();
    QTRY_COMPARE_WITH_TIMEOUT(c.session->remoteDataText(), QStringLiteral("9"), kWait);
    c.session->disconnectFromServer(); // the same server again keeps what it showed
    c.session->setServerAddress(QStringLiteral("127.0.0.1"));
    c.session->connectToServer();
    QCOMPARE(c.session->remoteDataText(), QStringLiteral("9"));
    c.session->disconnectFromServer();
    c.session->setServerAddress(QStringLiteral("127.0.0.2"));
    c.session->connectToServer();
    QCOMPARE(c.session->remoteDataText(), QString());
    QCOMPARE(c.session->remoteStatusText(), QString());
    QCOMPARE(c.session->remoteDataBits(), QString());
    QVERIFY(!c.session->remoteData());
    QVERIFY(!c.session->remoteStatus()); // IF INR no longer matches the old byte
}

void TstClientSession::remoteButtons() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));

    c.panel->setValueText(QStringLiteral("9"));
    c.session->sendValue();
    // The panel's value text, 9, reaches the server's data register 0x378.
    QTRY_COMPARE_WITH_TIMEOUT(server.data(), quint8(9), kWait);
    QCOMPARE(c.port->readRegister(0x378), quint8(0)); // the client's own port is untouched

    c.panel->refresh(); // local heading again
    c.session->checkRemote();
    QVERIFY(c.panel->headingRemote());
    QTRY_COMPARE_WITH_TIMEOUT(c.session->remoteDataText(), QStringLiteral("9"), kWait);
    QCOMPARE(c.session->remoteStatusText(), QStringLiteral("127"));
    QCOMPARE(c.session->remoteStatus(), std::optional<quint8>(127)); // what IF INR compares
    QCOMPARE(c.session->remoteData(), std::optional<quint8>(9));
    // 9 is shown as eight bits, most significant first, 00001001, and the panel picture shows the
    // same bits.
    QCOMPARE(c.session->remoteDataBits(), QStringLiteral("00001001"));
    QCOMPARE(c.panel->pictureBits(), QStringLiteral("00001001"));

    c.session->resetRemote();
    // resetRemote drives the server's data register back to 0.
    QTRY_COMPARE_WITH_TIMEOUT(server.data(), quint8(0), kWait);
}

void TstClientSession::everyReplyIsLogged() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    const QString start = c.session->replyLog();
    // There are two spies: an append carries only the new text, while replyLogChanged would signal
    // that the whole log was replaced.
    QSignalSpy appended(c.session.get(), &ClientSession::replyLogAppended);
    QSignalSpy replaced(c.session.get(), &ClientSession::replyLogChanged);
    c.session->checkRemote();
    // A status reply is the data value padded to eight columns followed by the status: "0", seven
    // spaces, then "127".
    QTRY_COMPARE_WITH_TIMEOUT(c.session->replyLog(), start + QStringLiteral("0       127\r\n"),
                              kWait);
    c.session->checkRemote(); // the same reply again
    QTRY_COMPARE_WITH_TIMEOUT(c.session->replyLog(),
                              start + QStringLiteral("0       127\r\n0       127\r\n"), kWait);
    // Each message reaches the view alone; the text before it is not sent again.
    QCOMPARE(appended.count(), 2);
    QCOMPARE(appended.at(1).at(0).toString(), QStringLiteral("0       127\r\n"));
    QCOMPARE(replaced.count(), 0);
}

void TstClientSession::requestsInOneTurnArriveApart_data() {
    QTest::addColumn<QStringList>("actions"); // all in one event-loop turn
    QTest::addColumn<QStringList>("reads");   // what the server reads, one by one
    const QString status = wire::kStatusQuery;
    // The password request reads "Check Password" followed directly by the password, here pw.
    QTest::newRow("password delay and a status query")
        << QStringList{"password", "check"} << QStringList{"Check Passwordpw", status};
    // Hot key 3 selects D2 and so sends 4 (1<<2); Set then sends the panel value 9.
    QTest::newRow("hot key and remote Set")
        << QStringList{"hotkey 3", "set"} << QStringList{"4", "9"};
    QTest::newRow("auto check and a click")
        << QStringList{"check", "check"} << QStringList{status, status};
    QTest::newRow("Set, Reset, Check")
        << QStringList{"set", "reset", "check"} << QStringList{"9", "0", status};
    // The last check finds the previous status query still waiting and sends nothing, so four
    // actions give three reads.
    QTest::newRow("a waiting status query is not asked twice")
        << QStringList{"check", "set", "check", "check"} << QStringList{status, "9", status};
    QTest::newRow("Disconnect behind a Set")
        << QStringList{"set", "disconnect"} << QStringList{"9", "Close"};
}

// The server takes whatever one read returns as one message: requests made together
// must still reach it one read each, in order, byte for byte.
void TstClientSession::requestsInOneTurnArriveApart() {
    QFETCH(QStringList, actions);
    ReadRecorder server;
    ClientFixture c;
    c.panel->setValueText(QStringLiteral("9"));
    c.session->setPort(server.port());
    c.session->setServerAddress(QStringLiteral("127.0.0.1"));
    c.session->setPassword(QStringLiteral("pw"));
    c.session->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    // This waits until the login traffic has left the socket and the send gap is idle, so
    // reads.clear() drops only login traffic and none of the test's own requests.
    QTRY_VERIFY_WITH_TIMEOUT(c.session->tcp().socket().bytesToWrite() == 0 &&
                                 !c.session->tcp().sendGap().isActive(),
                             kWait);
    server.reads.clear();

    for (const QString& action : actions) {
        if (action == QLatin1String("password"))
            c.session->sendPassword();
        else if (action == QLatin1String("check"))
            c.session->checkRemote();
        else if (action == QLatin1String("set"))
            c.session->sendValue();
        else if (action == QLatin1String("reset"))
            c.session->resetRemote();
        else if (action == QLatin1String("hotkey 3"))
            QVERIFY(c.session->sendHotkeyDigit(3));
        else if (action == QLatin1String("disconnect"))
            c.session->disconnectFromServer();
    }
    QFETCH(QStringList, reads);
    // The joined text is compared first, so the wait ends once every byte has arrived; the list
    // comparison then checks that they came in separate reads.
    QTRY_COMPARE_WITH_TIMEOUT(server.reads.join(QString()), reads.join(QString()), kWait);
    QCOMPARE(server.reads, reads);
}

// A request still waiting when the connection ends is not sent on the next one; a
// waiting "Close" goes out before a new connection replaces the old.
void TstClientSession::requestsWaitingGoWithTheConnection() {
    ReadRecorder first;
    ReadRecorder second;
    ClientFixture c;
    c.panel->setValueText(QStringLiteral("9"));
    c.session->setPort(first.port());
    c.session->setServerAddress(QStringLiteral("127.0.0.1"));
    c.session->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->tcp().sendGap().isActive(), kWait);
    c.session->checkRemote();
    c.session->sendValue();            // waits behind the query
    c.session->disconnectFromServer(); // "Close" waits behind both
    // With the query already sent, the Set and the Close are the two requests waiting.
    QCOMPARE(c.session->tcp().requestsWaiting(), 2);
    c.session->setPort(second.port());
    c.session->connectToServer();
    // Connecting elsewhere drops the waiting Set at once; the Close still reaches the first
    // server, as checked below, but the 9 never does.
    QCOMPARE(c.session->tcp().requestsWaiting(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(first.reads.join(QString()).endsWith(QStringLiteral("Close")), kWait);
    QVERIFY(!first.reads.join(QString()).contains(QStringLiteral("9")));
    // Waiting three send gaps gives any leftover request time to reach the second server, which
    // must have read only the password request, with no password set.
    QTest::qWait(3 * TcpTarget::kSendGap);
    QCOMPARE(second.reads, QStringList{QStringLiteral("Check Password")});
}

void TstClientSession::replyLogCap() {
    ReplyLog log;
    for (int i = 0; i < ReplyLog::kMaxLines; ++i)
        QVERIFY(!log.append(QStringLiteral("line %1").arg(i)));
    QVERIFY(log.text().startsWith(QStringLiteral("line 0\r\n")));
    QCOMPARE(log.dropped(), 0);

    // One more: the oldest go at once, a marker line says how many.
    QVERIFY(log.append(QStringLiteral("line %1").arg(ReplyLog::kMaxLines)));
    // Once the cap is passed, kept = kMaxLines - kTrimLines lines remain, and gone is the
    // kMaxLines + 1 lines appended minus those kept; with a cap of 10 and a trim of 4, that is 6
    // kept and 5 gone.
    const qsizetype kept = ReplyLog::kMaxLines - ReplyLog::kTrimLines;
    const qsizetype gone = ReplyLog::kMaxLines + 1 - kept;
    QCOMPARE(log.lines(), kept);
    QCOMPARE(log.dropped(), gone);
    QVERIFY(log.text().startsWith(
        QStringLiteral("... %1 older lines dropped ...\r\nline %1\r\n").arg(gone)));
    QVERIFY(log.text().endsWith(QStringLiteral("line %1\r\n").arg(ReplyLog::kMaxLines)));
    // The marker is an extra first line that lines() does not count, hence kept + 1 CRLFs.
    QCOMPARE(log.text().count(QStringLiteral("\r\n")), kept + 1);

    // Up to the cap again: still one marker, counting every line gone.
    qsizetype next = ReplyLog::kMaxLines + 1;
    // append returns true only when it trims, so the loop runs until the second trim, which again
    // drops gone lines.
    while (!log.append(QStringLiteral("line %1").arg(next++))) {
    }
    // dropped() accumulates across trims, and the single marker is rewritten with the running
    // total.
    QCOMPARE(log.dropped(), 2 * gone);
    QCOMPARE(log.text().count(QStringLiteral("older lines dropped")), 1);
    QVERIFY(log.text().startsWith(ReplyLog::marker(2 * gone)));

    log.clear();
    QCOMPARE(log.text(), QString());
    QCOMPARE(log.dropped(), 0);

    // Long messages: the size cap; the newest is kept however long.
    const QString mega(1024 * 1024, QLatin1Char('x'));
    int trims = 0;
    for (int i = 0; i < 4; ++i) // the fourth passes the cap
        trims += log.append(mega);
    // Three 1 MiB lines fit under kMaxChars; the fourth causes one trim that leaves three lines,
    // and the marker stays within the size limit.
    QCOMPARE(trims, 1);
    QCOMPARE(log.lines(), 3);
    QVERIFY(log.text().size() <= ReplyLog::kMaxChars);
    QVERIFY(log.text().startsWith(ReplyLog::marker(log.dropped())));
    // A single line longer than kMaxChars still trims everything else and is kept alone, so the
    // text then exceeds the cap.
    QVERIFY(log.append(QString(ReplyLog::kMaxChars + 10, QLatin1Char('y'))));
    QCOMPARE(log.lines(), 1);
    QVERIFY(log.text().endsWith(QStringLiteral("yy\r\n")));
}

void TstClientSession::autoCheckRemote() {
    ServerFixture server;
    ClientFixture c;
    QSignalSpy toggled(c.session.get(), &ClientSession::autoCheckRemoteChanged);
    c.session->setAutoCheckRemote(true);
    QCOMPARE(c.session->autoCheckRemoteCaption(),
             QStringLiteral("Auto check remote port timer on"));
    QCOMPARE(toggled.count(), 1);
    QTest::qWait(60); // ticks while not connected only show idle
    QCOMPARE(c.session->statusText(), QStringLiteral("Idle...."));

    c.connectTo(server, QStringLiteral("127.0.0.1"));
    // After login the timer's queries alone fill in the remote status; no checkRemote call is made
    // here.
    QTRY_COMPARE_WITH_TIMEOUT(c.session->remoteStatusText(), QStringLiteral("127"), kWait);
    // Writing 95 to the server's register 0x379 changes what the next automatic query reports.
    server.port->writeRegister(0x379, 95); // a contact closes on the server
    QTRY_COMPARE_WITH_TIMEOUT(c.session->remoteStatusText(), QStringLiteral("95"), kWait);

    c.session->setAutoCheckRemote(false);
    QCOMPARE(c.session->autoCheckRemoteCaption(),
             QStringLiteral("Auto check remote port timer off"));
    // Switching the auto check off stops the timer at once, not on its next tick.
    QVERIFY(!c.session->autoCheckTimer().isActive());
}

void TstClientSession::disconnect() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    c.session->checkRemote();
    QTRY_COMPARE_WITH_TIMEOUT(c.session->remoteStatusText(), QStringLiteral("127"), kWait);

    c.session->disconnectFromServer();
    QCOMPARE(c.session->replyLog(), QString()); // cleared by Disconnect
    QCOMPARE(c.session->lastReply(), QStringLiteral("Disconect --"));
    QCOMPARE(c.session->statusText(), QStringLiteral("Idle...."));
    QVERIFY(!c.session->remoteEnabled());
    QVERIFY(c.session->connectEnabled() && c.session->loginFieldsEnabled());
    QVERIFY(c.session->connectAsServerEnabled());
    QCOMPARE(c.session->servers().size(), 1); // kept; the selection rests on the last entry
    QCOMPARE(c.session->serverIndex(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(server.session->listening(), kWait); // "Close" arrived
    // The log was cleared at Disconnect, so once the server closes it holds only "Disconnected !".
    QTRY_COMPARE_WITH_TIMEOUT(c.session->replyLog(), QStringLiteral("Disconnected !\r\n"), kWait);
    QVERIFY(!c.session->connectionWatch().isActive());
    QCOMPARE(c.session->remoteStatusText(), QStringLiteral("127")); // kept after the end
}

void TstClientSession::serverGoneIsNoticed() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    const QString log = c.session->replyLog();
    // Stopping the server ends the connection from the far side, and the client must notice
    // without sending any request of its own.
    server.session->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->connected(), kWait);
    QCOMPARE(c.session->replyLog(), log + QStringLiteral("Disconnected !\r\n")); // not cleared
    QVERIFY(c.session->connectEnabled() && c.session->loginFieldsEnabled());
    QVERIFY(c.session->connectAsServerEnabled());
    QVERIFY(!c.session->connectionWatch().isActive());
    QVERIFY(!c.session->requestRemoteStatus());
}

void TstClientSession::serverDies_data() {
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("remoteStatus"); // lblRemoteStatusPort at the end
    QTest::newRow("before the password") << false << QByteArray() << "";
    QTest::newRow("after the connect reply") << true << QByteArray() << "";
    QTest::newRow("after a whole status reply") << true << QByteArray("9       95") << "95";
    // A reply cut off in the middle of a field leaves the status view empty.
    QTest::newRow("in the middle of a reply") << true << QByteArray("12   ") << "";
    // The burst is 1 MiB of 'x' with four NUL bytes at offset 1000, so the stream carries bytes
    // that are not text.
    QByteArray burst(1 << 20, 'x');
    burst.replace(1000, 4, "\0\0\0\0");
    QTest::newRow("after a 1 MB burst") << true << burst << "<end of the burst>";
}

// However the server goes, the client ends idle, ready to connect again.
void TstClientSession::serverDies() {
    QFETCH(bool, answers);
    QFETCH(QByteArray, tail);
    DyingServer server(answers, tail);
    ClientFixture c;
    c.session->setPort(server.port());
    // Connected only for a moment: the signal is watched, not the state polled.
    QSignalSpy connectedChanges(c.session.get(), &ClientSession::connectedChanged);
    c.session->setServerAddress(QStringLiteral("127.0.0.1"));
    c.session->connectToServer();
    if (answers) {
        // connectedChanged(true) must have fired at some point, since the server may already be
        // gone before connected() could be polled.
        QTRY_VERIFY_WITH_TIMEOUT(connectedChanges.contains(QVariantList{true}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!c.session->connected(), kWait);
        QVERIFY(c.session->replyLog().endsWith(QStringLiteral("Disconnected !\r\n")));
        QVERIFY(!c.session->connectionWatch().isActive());
    } else {
        // Nothing ever arrives, so no watch runs: the password delay finds it gone.
        QTRY_VERIFY_WITH_TIMEOUT(!c.session->loginDelay().isActive(), kWait);
        QVERIFY(!c.session->tcp().online());
    }
    // Whether the server died before the password or after replies, every path ends in the same
    // idle state.
    QCOMPARE(c.session->statusText(), QStringLiteral("Idle...."));
    QCOMPARE(c.session->lampColour(), 0xC0C0C0u);
    QVERIFY(!c.session->remoteEnabled());
    QVERIFY(c.session->connectEnabled() && c.session->loginFieldsEnabled());
    QVERIFY(c.session->connectAsServerEnabled());
    QFETCH(QString, remoteStatus);
    if (remoteStatus == QLatin1String("<end of the burst>")) {
        // Each read is one reply: the last one's status field, the rest in the log.
        const QString status = c.session->remoteStatusText();
        // Reads split the burst at arbitrary points; whichever read came last supplies the status
        // text, which must be a non-empty tail of the burst.
        QVERIFY(!status.isEmpty() && tail.endsWith(status.toLatin1()));
        QVERIFY(!c.session->remoteStatus()); // shown as it came, but no byte
        // The log is longer than the burst itself, because every read was logged.
        QVERIFY(c.session->replyLog().size() > tail.size());
    } else {
        QCOMPARE(c.session->remoteStatusText(), remoteStatus);
    }
    QVERIFY(!c.session->requestRemoteStatus());
}

void TstClientSession::slowConnectSurvivesOldWatch() {
    // A listener whose one-place queue is taken drops further attempts: they stay
    // "connecting" for seconds, like a slow network.
    QTcpServer slow;
    // With a backlog of 0 and accepting paused, the filler takes the one place, so the session's
    // later connect stays pending.
    slow.setListenBacklogSize(0);
    QVERIFY(slow.listen(QHostAddress::LocalHost, 0));
    slow.pauseAccepting();
    RawClient filler;
    QVERIFY(filler.connectTo(slow.serverPort()));

    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    c.session->disconnectFromServer(); // the old watch still runs until the server has closed
    QVERIFY(c.session->connectionWatch().isActive());
    c.session->setPort(slow.serverPort());
    c.session->connectToServer();
    // 100 ms is five 20 ms watch intervals, and the old watch must not end the new attempt, which
    // is still connecting.
    QTest::qWait(100); // several watch intervals
    QCOMPARE(c.session->tcp().connection(), RemoteTarget::Connection::Connecting);
    QVERIFY(!c.session->replyLog().contains(QStringLiteral("Disconnected !")));
}

void TstClientSession::unusableAddress() {
    ClientFixture c;
    c.session->setServerAddress(QStringLiteral("10.0.0.300"));
    c.session->connectToServer();
    QCOMPARE(c.notifier.said,
             QStringList{QStringLiteral("Address is not available: Could not connect to server. "
                                        "Please enter a valid IP address !!")});
    QCOMPARE(c.session->statusText(), QStringLiteral("Idle...."));
    QVERIFY(!c.session->loginDelay().isActive());
}

void TstClientSession::connectToListedServer() {
    ServerFixture first(QHostAddress(QStringLiteral("127.0.0.1")));
    ServerFixture second(QHostAddress(QStringLiteral("127.0.0.2")), first.tcpPort());
    QVERIFY(second.session->listening());
    ClientFixture c;

    c.session->connectToSelected(); // nothing selected
    QCOMPARE(c.notifier.said.takeLast(),
             QStringLiteral("Error: Please select a server to connect !."));

    QVERIFY(c.logIn(second, QStringLiteral("127.0.0.2")));
    c.session->disconnectFromServer();
    // Waiting for the watch to stop means the server has closed before the client connects to the
    // other one.
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->connectionWatch().isActive(), kWait);
    QVERIFY(c.logIn(first, QStringLiteral("127.0.0.1")));
    const QStringList both{entry(QStringLiteral("127.0.0.2")), entry(QStringLiteral("127.0.0.1"))};
    QCOMPARE(c.session->servers(), both);

    c.session->setServerIndex(1); // the server we are on
    c.session->connectToSelected();
    QCOMPARE(c.notifier.said.takeLast(), QStringLiteral("Info: You already connect to this pc !!"));
    QVERIFY(first.session->connected());

    c.session->setServerIndex(0); // the other one: leave, fill in, connect
    c.session->connectToSelected();
    // Choosing an entry copies its address into the address field before connecting.
    QCOMPARE(c.session->serverAddress(), QStringLiteral("127.0.0.2"));
    QTRY_VERIFY_WITH_TIMEOUT(first.session->listening(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(second.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QCOMPARE(c.session->servers(), both); // no second copy
}

void TstClientSession::hotkeyDigits_data() {
    QTest::addColumn<int>("digit");
    QTest::addColumn<int>("sent"); // -1: nothing
    // Digits 1 to 8 each set the single bit D(digit-1), so 3 sends 1<<2 = 4 and 8 sends 128; 0
    // sends 0, and 9 sends nothing and returns false.
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1: D0") << 1 << 1;
    QTest::newRow("3: D2") << 3 << 4;
    QTest::newRow("8: D7") << 8 << 128;
    QTest::newRow("9: nothing") << 9 << -1;
}

void TstClientSession::hotkeyDigits() {
    QFETCH(int, digit);
    QFETCH(int, sent);
    ServerFixture server;
    // 77 is a marker value that stays in place whenever no digit is sent.
    server.port->writeRegister(0x378, 77);
    ClientFixture c;
    QVERIFY(!c.session->sendHotkeyDigit(digit)); // remote panel disabled
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    // Once logged in, the return value tells whether a digit was sent.
    QCOMPARE(c.session->sendHotkeyDigit(digit), sent >= 0);
    if (sent >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(int(server.data()), sent, kWait);
    else
        QCOMPARE(int(server.data()), 77);
}

void TstClientSession::addressFieldRule() {
    ClientFixture c;
    c.session->setServerAddress(QStringLiteral("127.0.0.9"));
    QVERIFY(c.session->connectEnabled());
    c.session->setServerAddress(QStringLiteral("IP")); // equal to the last attempt's address
    QVERIFY(!c.session->connectEnabled());
    c.session->setServerAddress(QStringLiteral("127.0.0.9"));
    QVERIFY(c.session->connectEnabled());
}

void TstClientSession::passwordFieldHoldsEight() {
    ClientFixture c;
    c.session->setPassword(QStringLiteral("123456789"));
    QCOMPARE(c.session->password(), QStringLiteral("12345678"));
}

void TstClientSession::removeDuplicateEntries_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    // Duplicates match by exact text, with case and trailing spaces included, and the first copy
    // keeps its place.
    QTest::newRow("first copy stays, order kept")
        << QStringList{"b", "a", "b", "c", "a"} << QStringList{"b", "a", "c"};
    QTest::newRow("exact text only") << QStringList{"a", "A", "a "} << QStringList{"a", "A", "a "};
}

void TstClientSession::removeDuplicateEntries() {
    QFETCH(QStringList, entries);
    QTEST(withoutDuplicates(entries), "kept");
}

QTEST_GUILESS_MAIN(TstClientSession)
#include "tst_clientsession.moc"
