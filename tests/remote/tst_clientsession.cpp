#include "remote/clientsession.h"
#include "remote/wireprotocol.h"
#include "remotefixture.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

namespace {
constexpr int kWait = 5000; // upper bound for QTRY; passing runs take milliseconds
// The session's timers run this much faster here, all alike, so they fire in the same
// order as they do for a user. The gap between requests keeps its own length.
constexpr int kSpeedUp = 50;

struct ClientFixture : Fixture {
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<ClientSession> session;
    ClientFixture() {
        panel = std::make_unique<PortPanel>(PortPanel::Role::Client, *port, *settings, notifier);
        panel->selectPort();
        panel->refresh();
        session = std::make_unique<ClientSession>(*panel, notifier);
        session->tmrCheckPwd().setInterval(ClientSession::kCheckPwdInterval / kSpeedUp);
        session->tmrCONN().setInterval(ClientSession::kConnInterval / kSpeedUp);
        session->tmrAutoCheckRemote().setInterval(ClientSession::kAutoCheckRemoteInterval /
                                                  kSpeedUp);
        session->load();
    }
    void connectTo(const ServerFixture& server, const QString& address,
                   const QString& password = QString()) {
        session->setPort(server.tcpPort());
        session->setTxtip(address);
        session->setTxtPassword(password);
        session->Connect();
    }
    // Connects and waits until the server has accepted the password.
    bool logIn(const ServerFixture& server, const QString& address,
               const QString& password = QString()) {
        connectTo(server, address, password);
        return QTest::qWaitFor([this] { return session->connected(); }, kWait);
    }
};

// A server that goes away at a chosen point: right after taking the connection, or
// after answering the password with a connect reply and then sending tail.
class DyingServer : public QObject {
public:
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
    QVERIFY(s.Frame1().startsWith(QStringLiteral("Local IP   :")));
    QVERIFY(s.Frame1().size() > 12);
    QCOMPARE(s.Lblstatus(), QStringLiteral("Idle...."));
    QCOMPARE(s.LblstatusColor(), 0x000000u);
    QCOMPARE(s.ConnStatusColor(), 0xC0C0C0u);
    QVERIFY(!s.remoteEnabled());
    QVERIFY(s.CmdconnectEnabled() && s.TxtipEnabled() && s.txtPasswordEnabled());
    QCOMPARE(s.lblIPaddress(), QStringLiteral("IP"));
    QCOMPARE(s.TxtReply(), QStringLiteral("Reply from server"));
    QCOMPARE(s.lblRemoteStatusPort(), QString()); // "" until the first status reply
    QCOMPARE(s.chkAutoCheckRemoteCaption(), QStringLiteral("Auto check remote port timer off"));
    QCOMPARE(ClientSession::kCheckPwdInterval, 3000);
    QCOMPARE(ClientSession::kConnInterval, 1000);
    QCOMPARE(ClientSession::kAutoCheckRemoteInterval, 4000);
}

void TstClientSession::connectLogsIn() {
    ServerFixture server;
    server.setPassword(QStringLiteral("pw"));
    ClientFixture c;
    c.connectTo(server, QStringLiteral("127.0.0.1"), QStringLiteral("pw"));
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Connecting...."));
    QCOMPARE(c.session->lblIPaddress(), QStringLiteral("127.0.0.1"));
    QVERIFY(c.session->tmrCheckPwd().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QVERIFY(server.session->connected());
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Connected !"));
    QCOMPARE(c.session->LblstatusColor(), 0x000080u);
    QCOMPARE(c.session->ConnStatusColor(), 0x00FF00u);
    QVERIFY(c.session->remoteEnabled());
    const QStringList expected{entry(QStringLiteral("127.0.0.1"))};
    QCOMPARE(c.session->lstPeople(), expected);
    QCOMPARE(c.session->TxtReply2(),
             QStringLiteral("Connected --") + expected.first() + QStringLiteral("\r\n"));
    QVERIFY(!c.session->CmdconnectEnabled());
    QVERIFY(!c.session->TxtipEnabled());
    QVERIFY(!c.session->txtPasswordEnabled());
    QVERIFY(!c.session->connectAsServerEnabled());
    QVERIFY(c.session->tmrCONN().isActive());
    QCOMPARE(c.panel->heading(), QStringLiteral("Remote Printer Port"));
    QVERIFY(c.panel->headingRemote());
}

void TstClientSession::wrongPasswordStaysIdle() {
    ServerFixture server;
    server.setPassword(QStringLiteral("pw"));
    ClientFixture c;
    c.connectTo(server, QStringLiteral("127.0.0.1"), QStringLiteral("nope"));
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->tmrCheckPwd().isActive(), kWait);
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Idle...."));
    QTRY_VERIFY_WITH_TIMEOUT(server.session->listening(), kWait); // dropped by the server
    QVERIFY(!c.session->connected());
    QCOMPARE(c.session->TxtReply2(), QString());
    QVERIFY(c.session->CmdconnectEnabled()); // free for another try
    QVERIFY(c.session->lstPeople().isEmpty());
}

void TstClientSession::remoteButtons() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));

    c.panel->setValueText(QStringLiteral("9"));
    c.session->CmdSendcommand();
    QTRY_COMPARE_WITH_TIMEOUT(server.data(), quint8(9), kWait);
    QCOMPARE(c.port->PortIn(0x378), quint8(0)); // the client's own port is untouched

    c.panel->refresh(); // local heading again
    c.session->Cmdcheckserverport();
    QVERIFY(c.panel->headingRemote());
    QTRY_COMPARE_WITH_TIMEOUT(c.session->lblGetinput2(), QStringLiteral("9"), kWait);
    QCOMPARE(c.session->lblRemoteStatusPort(), QStringLiteral("127"));
    QCOMPARE(c.session->LblBinary2(), QStringLiteral("00001001"));
    QCOMPARE(c.panel->pictureBits(), QStringLiteral("00001001"));

    c.session->Cmdresetserver();
    QTRY_COMPARE_WITH_TIMEOUT(server.data(), quint8(0), kWait);
}

void TstClientSession::everyReplyIsLogged() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    const QString start = c.session->TxtReply2();
    QSignalSpy appended(c.session.get(), &ClientSession::TxtReply2Appended);
    QSignalSpy replaced(c.session.get(), &ClientSession::TxtReply2Changed);
    c.session->Cmdcheckserverport();
    QTRY_COMPARE_WITH_TIMEOUT(c.session->TxtReply2(), start + QStringLiteral("0       127\r\n"),
                              kWait);
    c.session->Cmdcheckserverport(); // the same reply again
    QTRY_COMPARE_WITH_TIMEOUT(c.session->TxtReply2(),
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
    QTest::newRow("password delay and a status query")
        << QStringList{"password", "check"} << QStringList{"Check Passwordpw", status};
    QTest::newRow("hot key and remote Set")
        << QStringList{"hotkey 3", "set"} << QStringList{"4", "9"};
    QTest::newRow("auto check and a click")
        << QStringList{"check", "check"} << QStringList{status, status};
    QTest::newRow("Set, Reset, Check")
        << QStringList{"set", "reset", "check"} << QStringList{"9", "0", status};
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
    c.session->setTxtip(QStringLiteral("127.0.0.1"));
    c.session->setTxtPassword(QStringLiteral("pw"));
    c.session->Connect();
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        c.session->wsClient().bytesToWrite() == 0 && !c.session->sendGap().isActive(), kWait);
    server.reads.clear();

    for (const QString& action : actions) {
        if (action == QLatin1String("password"))
            c.session->SendPassword();
        else if (action == QLatin1String("check"))
            c.session->Cmdcheckserverport();
        else if (action == QLatin1String("set"))
            c.session->CmdSendcommand();
        else if (action == QLatin1String("reset"))
            c.session->Cmdresetserver();
        else if (action == QLatin1String("hotkey 3"))
            QVERIFY(c.session->sendHotkeyDigit(3));
        else if (action == QLatin1String("disconnect"))
            c.session->Disconnect();
    }
    QFETCH(QStringList, reads);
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
    c.session->setTxtip(QStringLiteral("127.0.0.1"));
    c.session->Connect();
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->sendGap().isActive(), kWait);
    c.session->Cmdcheckserverport();
    c.session->CmdSendcommand(); // waits behind the query
    c.session->Disconnect();     // "Close" waits behind both
    QCOMPARE(c.session->requestsWaiting(), 2);
    c.session->setPort(second.port());
    c.session->Connect();
    QCOMPARE(c.session->requestsWaiting(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(first.reads.join(QString()).endsWith(QStringLiteral("Close")), kWait);
    QVERIFY(!first.reads.join(QString()).contains(QStringLiteral("9")));
    QTest::qWait(3 * ClientSession::kSendGap);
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
    const qsizetype kept = ReplyLog::kMaxLines - ReplyLog::kTrimLines;
    const qsizetype gone = ReplyLog::kMaxLines + 1 - kept;
    QCOMPARE(log.lines(), kept);
    QCOMPARE(log.dropped(), gone);
    QVERIFY(log.text().startsWith(
        QStringLiteral("... %1 older lines dropped ...\r\nline %1\r\n").arg(gone)));
    QVERIFY(log.text().endsWith(QStringLiteral("line %1\r\n").arg(ReplyLog::kMaxLines)));
    QCOMPARE(log.text().count(QStringLiteral("\r\n")), kept + 1);

    // Up to the cap again: still one marker, counting every line gone.
    qsizetype next = ReplyLog::kMaxLines + 1;
    while (!log.append(QStringLiteral("line %1").arg(next++))) {
    }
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
    QCOMPARE(trims, 1);
    QCOMPARE(log.lines(), 3);
    QVERIFY(log.text().size() <= ReplyLog::kMaxChars);
    QVERIFY(log.text().startsWith(ReplyLog::marker(log.dropped())));
    QVERIFY(log.append(QString(ReplyLog::kMaxChars + 10, QLatin1Char('y'))));
    QCOMPARE(log.lines(), 1);
    QVERIFY(log.text().endsWith(QStringLiteral("yy\r\n")));
}

void TstClientSession::autoCheckRemote() {
    ServerFixture server;
    ClientFixture c;
    QSignalSpy toggled(c.session.get(), &ClientSession::chkAutoCheckRemoteChanged);
    c.session->setChkAutoCheckRemote(true);
    QCOMPARE(c.session->chkAutoCheckRemoteCaption(),
             QStringLiteral("Auto check remote port timer on"));
    QCOMPARE(toggled.count(), 1);
    QTest::qWait(60); // ticks while not connected only show idle
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Idle...."));

    c.connectTo(server, QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(c.session->lblRemoteStatusPort(), QStringLiteral("127"), kWait);
    server.port->PortOut(0x379, 95); // a contact closes on the server
    QTRY_COMPARE_WITH_TIMEOUT(c.session->lblRemoteStatusPort(), QStringLiteral("95"), kWait);

    c.session->setChkAutoCheckRemote(false);
    QCOMPARE(c.session->chkAutoCheckRemoteCaption(),
             QStringLiteral("Auto check remote port timer off"));
    QVERIFY(!c.session->tmrAutoCheckRemote().isActive());
}

void TstClientSession::disconnect() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    c.session->Cmdcheckserverport();
    QTRY_COMPARE_WITH_TIMEOUT(c.session->lblRemoteStatusPort(), QStringLiteral("127"), kWait);

    c.session->Disconnect();
    QCOMPARE(c.session->TxtReply2(), QString()); // cleared by Disconnect
    QCOMPARE(c.session->TxtReply(), QStringLiteral("Disconect --"));
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Idle...."));
    QVERIFY(!c.session->remoteEnabled());
    QVERIFY(c.session->CmdconnectEnabled() && c.session->TxtipEnabled());
    QVERIFY(c.session->connectAsServerEnabled());
    QCOMPARE(c.session->lstPeople().size(), 1); // kept; the selection rests on the last entry
    QCOMPARE(c.session->lstPeopleIndex(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(server.session->listening(), kWait); // "Close" arrived
    QTRY_COMPARE_WITH_TIMEOUT(c.session->TxtReply2(), QStringLiteral("Disconnected !\r\n"), kWait);
    QVERIFY(!c.session->tmrCONN().isActive());
    QCOMPARE(c.session->lblRemoteStatusPort(), QStringLiteral("127")); // kept after the end
}

void TstClientSession::serverGoneIsNoticed() {
    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    const QString log = c.session->TxtReply2();
    server.session->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->connected(), kWait);
    QCOMPARE(c.session->TxtReply2(), log + QStringLiteral("Disconnected !\r\n")); // not cleared
    QVERIFY(c.session->CmdconnectEnabled() && c.session->txtPasswordEnabled());
    QVERIFY(c.session->connectAsServerEnabled());
    QVERIFY(!c.session->tmrCONN().isActive());
    QVERIFY(!c.session->SendToServer(wire::kStatusQuery));
}

void TstClientSession::serverDies_data() {
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("remoteStatus"); // lblRemoteStatusPort at the end
    QTest::newRow("before the password") << false << QByteArray() << "";
    QTest::newRow("after the connect reply") << true << QByteArray() << "";
    QTest::newRow("after a whole status reply") << true << QByteArray("9       95") << "95";
    QTest::newRow("in the middle of a reply") << true << QByteArray("12   ") << "";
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
    c.session->setTxtip(QStringLiteral("127.0.0.1"));
    c.session->Connect();
    if (answers) {
        QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!c.session->connected(), kWait);
        QVERIFY(c.session->TxtReply2().endsWith(QStringLiteral("Disconnected !\r\n")));
        QVERIFY(!c.session->tmrCONN().isActive());
    } else {
        // Nothing ever arrives, so no watch runs: the password delay finds it gone.
        QTRY_VERIFY_WITH_TIMEOUT(!c.session->tmrCheckPwd().isActive(), kWait);
        QVERIFY(c.session->wsClient().State() != TcpControl::Connected);
    }
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Idle...."));
    QCOMPARE(c.session->ConnStatusColor(), 0xC0C0C0u);
    QVERIFY(!c.session->remoteEnabled());
    QVERIFY(c.session->CmdconnectEnabled() && c.session->TxtipEnabled());
    QVERIFY(c.session->connectAsServerEnabled());
    QFETCH(QString, remoteStatus);
    if (remoteStatus == QLatin1String("<end of the burst>")) {
        // Each read is one reply: the last one's status field, the rest in the log.
        const QString status = c.session->lblRemoteStatusPort();
        QVERIFY(!status.isEmpty() && tail.endsWith(status.toLatin1()));
        QVERIFY(c.session->TxtReply2().size() > tail.size());
    } else {
        QCOMPARE(c.session->lblRemoteStatusPort(), remoteStatus);
    }
    QVERIFY(!c.session->SendToServer(wire::kStatusQuery));
}

void TstClientSession::slowConnectSurvivesOldWatch() {
    // A listener whose one-place queue is taken drops further attempts: they stay
    // "connecting" for seconds, like a slow network.
    QTcpServer slow;
    slow.setListenBacklogSize(0);
    QVERIFY(slow.listen(QHostAddress::LocalHost, 0));
    slow.pauseAccepting();
    RawClient filler;
    QVERIFY(filler.connectTo(slow.serverPort()));

    ServerFixture server;
    ClientFixture c;
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    c.session->Disconnect(); // the old watch still runs until the server has closed
    QVERIFY(c.session->tmrCONN().isActive());
    c.session->setPort(slow.serverPort());
    c.session->Connect();
    QTest::qWait(100); // several watch intervals
    QCOMPARE(c.session->wsClient().State(), int(TcpControl::Connecting));
    QVERIFY(!c.session->TxtReply2().contains(QStringLiteral("Disconnected !")));
}

void TstClientSession::unusableAddress() {
    ClientFixture c;
    c.session->setTxtip(QStringLiteral("10.0.0.300"));
    c.session->Connect();
    QCOMPARE(c.notifier.said,
             QStringList{QStringLiteral("Address is not available: Could not connect to server. "
                                        "Please enter a valid IP address !!")});
    QCOMPARE(c.session->Lblstatus(), QStringLiteral("Idle...."));
    QVERIFY(!c.session->tmrCheckPwd().isActive());
}

void TstClientSession::connectToListedServer() {
    ServerFixture first(QHostAddress(QStringLiteral("127.0.0.1")));
    ServerFixture second(QHostAddress(QStringLiteral("127.0.0.2")), first.tcpPort());
    QVERIFY(second.session->listening());
    ClientFixture c;

    c.session->cmdShowIP(); // nothing selected
    QCOMPARE(c.notifier.said.takeLast(),
             QStringLiteral("Error: Please select a server to connect !."));

    QVERIFY(c.logIn(second, QStringLiteral("127.0.0.2")));
    c.session->Disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!c.session->tmrCONN().isActive(), kWait);
    QVERIFY(c.logIn(first, QStringLiteral("127.0.0.1")));
    const QStringList both{entry(QStringLiteral("127.0.0.2")), entry(QStringLiteral("127.0.0.1"))};
    QCOMPARE(c.session->lstPeople(), both);

    c.session->setLstPeopleIndex(1); // the server we are on
    c.session->cmdShowIP();
    QCOMPARE(c.notifier.said.takeLast(), QStringLiteral("Info: You already connect to this pc !!"));
    QVERIFY(first.session->connected());

    c.session->setLstPeopleIndex(0); // the other one: leave, fill in, connect
    c.session->cmdShowIP();
    QCOMPARE(c.session->Txtip(), QStringLiteral("127.0.0.2"));
    QTRY_VERIFY_WITH_TIMEOUT(first.session->listening(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(second.session->connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(c.session->connected(), kWait);
    QCOMPARE(c.session->lstPeople(), both); // no second copy
}

void TstClientSession::hotkeyDigits_data() {
    QTest::addColumn<int>("digit");
    QTest::addColumn<int>("sent"); // -1: nothing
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
    server.port->PortOut(0x378, 77);
    ClientFixture c;
    QVERIFY(!c.session->sendHotkeyDigit(digit)); // remote panel disabled
    QVERIFY(c.logIn(server, QStringLiteral("127.0.0.1")));
    QCOMPARE(c.session->sendHotkeyDigit(digit), sent >= 0);
    if (sent >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(int(server.data()), sent, kWait);
    else
        QCOMPARE(int(server.data()), 77);
}

void TstClientSession::addressFieldRule() {
    ClientFixture c;
    c.session->setTxtip(QStringLiteral("127.0.0.9"));
    QVERIFY(c.session->CmdconnectEnabled());
    c.session->setTxtip(QStringLiteral("IP")); // equal to the last attempt's address
    QVERIFY(!c.session->CmdconnectEnabled());
    c.session->setTxtip(QStringLiteral("127.0.0.9"));
    QVERIFY(c.session->CmdconnectEnabled());
}

void TstClientSession::passwordFieldHoldsEight() {
    ClientFixture c;
    c.session->setTxtPassword(QStringLiteral("123456789"));
    QCOMPARE(c.session->txtPassword(), QStringLiteral("12345678"));
}

void TstClientSession::removeDuplicateEntries_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    QTest::newRow("first copy stays, order kept")
        << QStringList{"b", "a", "b", "c", "a"} << QStringList{"b", "a", "c"};
    QTest::newRow("exact text only") << QStringList{"a", "A", "a "} << QStringList{"a", "A", "a "};
}

void TstClientSession::removeDuplicateEntries() {
    QFETCH(QStringList, entries);
    QTEST(RemoveDuplicateEntries(entries), "kept");
}

QTEST_GUILESS_MAIN(TstClientSession)
#include "tst_clientsession.moc"
