#include "remote/clientsession.h"
#include "remote/wireprotocol.h"
#include "remotefixture.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

namespace {
constexpr int kWait = 5000; // upper bound for QTRY; passing runs take milliseconds

QString connectReply() {
    return QStringLiteral("Connected --") + QHostInfo::localHostName() +
           QStringLiteral(" - 127.0.0.1");
}

// Sends text and returns once the server has handled it.
void deliver(ServerFixture& f, RawClient& client, const QString& text) {
    QSignalSpy arrived(f.session.get(), &ServerSession::dataArrived);
    client.send(text);
    QTRY_VERIFY_WITH_TIMEOUT(arrived.count() > 0, kWait);
}

// "#text": stored hashed, as the settings window saves it; "raw:" + file content: the
// settings file as a hand or a fault left it; anything else: plain text, edited by hand.
void storePassword(ServerFixture& f, const QString& stored) {
    if (stored.startsWith(QLatin1Char('#'))) {
        f.setPassword(stored.mid(1));
    } else if (stored.startsWith(QLatin1String("raw:"))) {
        QFile file(f.settings->fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored.mid(4).toLatin1());
    } else if (!stored.isEmpty()) {
        f.set(QStringLiteral("ServerPwd"), stored);
    }
}

void logIn(ServerFixture& f, RawClient& client, const QString& password, bool connectFirst = true,
           const QString& from = QString()) {
    if (connectFirst)
        QVERIFY(client.connectTo(f.tcpPort(), QStringLiteral("127.0.0.1"), from));
    client.send(wire::passwordRequest(password));
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(QString::fromLatin1(client.socket.readAll()), connectReply());
    QVERIFY(f.session->connected());
}
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Bytes the server has taken in, as its reads report them.
qint64 bytesRead(const QSignalSpy& arrivals) {
    qint64 sum = 0;
    for (const QList<QVariant>& arrival : arrivals)
        sum += arrival.at(0).toLongLong();
    return sum;
}

// Connects and leaves, one attempt after the other, each as soon as the previous one
// has ended: every other one closes cleanly, the rest abort. An attempt the server's
// queue drops is given up after a while.
class ConnectStorm : public QObject {
public:
    ConnectStorm(quint16 port, int total) : m_port(port), m_total(total) {
        m_giveUp.setSingleShot(true);
        m_giveUp.setInterval(2000);
        connect(&m_giveUp, &QTimer::timeout, this, [this] {
            ++timedOut;
            finish();
        });
    }
    int done = 0;
    int accepted = 0;
    int refused = 0;
    int timedOut = 0;
    bool finished() const { return done == m_total; }
    // Runs the attempts to their end, or until the time limit.
    void run(int limitMs) {
        QEventLoop loop;
        m_finished = [&loop] { loop.quit(); };
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, this, [this] { next(); });
        loop.exec();
        m_finished = nullptr;
    }

private:
    void next() {
        if (finished()) {
            if (m_finished)
                m_finished();
            return;
        }
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, [this] {
            ++accepted;
            if (done % 2)
                m_socket->abort();
            else
                m_socket->disconnectFromHost();
            finish();
        });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            ++refused;
            finish();
        });
        m_giveUp.start();
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
    }
    void finish() {
        m_giveUp.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
        ++done;
        QTimer::singleShot(0, this, [this] { next(); });
    }
    quint16 m_port;
    int m_total;
    QTcpSocket* m_socket = nullptr;
    QTimer m_giveUp;
    std::function<void()> m_finished;
};
} // namespace

#define LOG_IN(f, client, ...)                                                                     \
    do {                                                                                           \
        logIn(f, client, __VA_ARGS__);                                                             \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

// A connection the server has taken, logged in or not yet.
void takeConnection(ServerFixture& f, RawClient& client, bool loggedIn) {
    if (loggedIn) {
        logIn(f, client, QString());
        return;
    }
    QVERIFY(client.connectTo(f.tcpPort()));
    QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1, kWait);
}

#define TAKE_CONNECTION(f, client, loggedIn)                                                       \
    do {                                                                                           \
        takeConnection(f, client, loggedIn);                                                       \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

class TstServerSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsListening();
    void rightPasswordConnects_data();
    void rightPasswordConnects();
    void wrongPasswordCloses_data();
    void wrongPasswordCloses();
    void requestsBeforePasswordIgnored();
    void loginDeadline();
    void closeReturnsToListening();
    void vanishedPeerReturnsToListening();
    void secondClientNotAccepted();
    void outputValues_data();
    void outputValues();
    void statusReplyReadsPortAfresh();
    void connectionQuery();
    void cannotListenSaysSoAndRetries();
    void burstOfOneMegabyte_data();
    void burstOfOneMegabyte();
    void tenThousandConnects();
    void mergedMessages_data();
    void mergedMessages();
    void peerVanishesMidMessage_data();
    void peerVanishesMidMessage();
    void guessingAddressBacksOff();
    void loginsLogged_data();
    void loginsLogged();
    void repairedSettingsAdmitAgain();
    void nextClientServedAtOnce_data();
    void nextClientServedAtOnce();
    void realClientPastSilentCrowd();
    void oneSourceCrowdsOutOnlyItself();
    void loggedInClientKeptAlive();
};

void TstServerSession::startsListening() {
    ServerFixture f;
    QVERIFY(f.tcpPort() != 0);
    QVERIFY(f.session->listening());
    QCOMPARE(f.session->statusText(), ServerSession::listeningText(f.tcpPort()));
    QCOMPARE(ServerSession::listeningText(692), QStringLiteral("Listening on port TCP 692..."));
    QVERIFY(!f.session->connected());
    QCOMPARE(f.session->connectionCaption(), QStringLiteral("Disconnect"));
    QCOMPARE(f.session->lampColour(), 0xC0C0C0u);
    QVERIFY(!f.session->controlsEnabled());
    QVERIFY(f.session->connectAsClientEnabled());
    QVERIFY(!f.session->localAddress().isEmpty());
    QCOMPARE(f.panel->statusText(), QStringLiteral("127")); // read at start
}

void TstServerSession::rightPasswordConnects_data() {
    QTest::addColumn<QString>("stored"); // see storePassword
    QTest::addColumn<QString>("offered");
    QTest::newRow("unset, bare request") << ""
                                         << "";
    QTest::newRow("hashed") << "#pw12"
                            << "pw12";
    QTest::newRow("hand-edited plain text") << "hand"
                                            << "hand";
    QTest::newRow("compared on 8 characters") << "#12345678"
                                              << "123456789";
    QTest::newRow("hand-edited text with a comma") << "raw:[Settings]\nServerPwd=ab,cd\n"
                                                   << "ab,cd";
}

void TstServerSession::rightPasswordConnects() {
    QFETCH(QString, stored);
    QFETCH(QString, offered);
    ServerFixture f;
    storePassword(f, stored);
    RawClient client;
    LOG_IN(f, client, offered);
    QVERIFY(f.session->loggedIn());
    QCOMPARE(f.session->connectionCaption(), QStringLiteral("Connected"));
    QCOMPARE(f.session->lampColour(), 0x00FF00u);
    QVERIFY(f.session->controlsEnabled());
    QVERIFY(!f.session->connectAsClientEnabled());
    QCOMPARE(f.session->statusText(),
             QStringLiteral("User 127.0.0.1 Accepting Connection request: 1"));
}

void TstServerSession::wrongPasswordCloses_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("offered");
    QTest::newRow("hashed, wrong") << "#pw12"
                                   << "pw13";
    QTest::newRow("hashed, empty offered") << "#pw12"
                                           << "";
    QTest::newRow("unset, text offered") << ""
                                         << "x";
    QTest::newRow("stored longer than 8 never matches") << "#123456789"
                                                        << "123456789";
    const QString tenKb(10 * 1024, QLatin1Char('p'));
    QTest::newRow("hand-edited 10 KB plain text never matches") << tenKb << tenKb.left(8);
    QTest::newRow("hand-edited comma is no empty password") << "raw:[Settings]\nServerPwd=ab,cd\n"
                                                            << "";
    QTest::newRow("damaged settings file admits nobody") << "raw:[Settings\nServerPwd=x\n"
                                                         << "";
    QTest::newRow("hand-edited iteration count beyond reason")
        << "raw:[Settings]\nServerPwd=pbkdf2-sha256$2000000000$AAAAAAAAAAAAAAAAAAAAAA==$"
           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
        << "";
}

void TstServerSession::wrongPasswordCloses() {
    QFETCH(QString, stored);
    QFETCH(QString, offered);
    ServerFixture f;
    storePassword(f, stored);
    RawClient client;
    QVERIFY(client.connectTo(f.tcpPort()));
    QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1, kWait);
    client.send(wire::passwordRequest(offered));
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(client.socket.bytesAvailable(), 0); // nothing on the wire
    QVERIFY(f.session->listening());
    QVERIFY(!f.session->connected());
    QCOMPARE(f.session->statusText(), ServerSession::listeningText(f.tcpPort()));

    RawClient next; // the server takes the next client
    QVERIFY(next.connectTo(f.tcpPort()));
    QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1, kWait);
}

void TstServerSession::requestsBeforePasswordIgnored() {
    ServerFixture f;
    f.setPassword(QStringLiteral("pw"));
    RawClient client;
    QVERIFY(client.connectTo(f.tcpPort()));
    for (const QString& text : {wire::kStatusQuery, wire::kConnectionQuery, QStringLiteral("128")})
        deliver(f, client, text);
    QCOMPARE(client.socket.bytesAvailable(), 0);
    QCOMPARE(f.data(), quint8(0));
    QVERIFY(!f.session->connected());
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);

    client.send(wire::passwordRequest(QStringLiteral("pw")));
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(QString::fromLatin1(client.socket.readAll()), connectReply());
    client.send(wire::kStatusQuery);
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(client.socket.readAll(), QByteArray("0       127"));
}

void TstServerSession::loginDeadline() {
    // The client program offers its password 3 s after connecting: in time.
    QVERIFY(Admission::Limits().loginDeadlineMs > ClientSession::kLoginDelay + 1000);
    ServerFixture f;
    f.setLoginDeadline(100);
    QSignalSpy lost(f.session.get(), &ServerSession::clientLost);
    RawClient silent;
    QVERIFY(silent.connectTo(f.tcpPort()));
    QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1, kWait);
    deliver(f, silent, wire::kStatusQuery); // not a login: the clock keeps running
    QTRY_COMPARE_WITH_TIMEOUT(silent.socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QVERIFY(f.session->listening());
    QCOMPARE(f.session->waitingConnections(), 0);
    QCOMPARE(lost.count(), 0); // nobody had logged in: no client is lost

    RawClient prompt; // a client that logs in at once is not cut off
    LOG_IN(f, prompt, QString());
    QTest::qWait(200);
    QCOMPARE(prompt.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(f.session->connected());
}

void TstServerSession::closeReturnsToListening() {
    ServerFixture f;
    QSignalSpy status(f.session.get(), &ServerSession::statusTextChanged);
    QSignalSpy lost(f.session.get(), &ServerSession::clientLost);
    RawClient client;
    LOG_IN(f, client, QString());
    deliver(f, client, wire::kClose);
    QVERIFY(!f.session->connected()); // at once, not at the next watch
    QVERIFY(f.session->listening());
    QCOMPARE(f.session->statusText(), ServerSession::listeningText(f.tcpPort()));
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, kWait);
    RawClient again;
    LOG_IN(f, again, QString());
    QCOMPARE(lost.count(), 0); // said goodbye: not lost
}

void TstServerSession::vanishedPeerReturnsToListening() {
    ServerFixture f;
    QSignalSpy lost(f.session.get(), &ServerSession::clientLost);
    RawClient client;
    LOG_IN(f, client, QString());
    client.socket.abort();
    QTRY_VERIFY_WITH_TIMEOUT(f.session->listening(), kWait);
    QVERIFY(!f.session->connected());
    QCOMPARE(lost.count(), 1);
    RawClient again;
    LOG_IN(f, again, QString());
}

void TstServerSession::secondClientNotAccepted() {
    ServerFixture f;
    RawClient first;
    LOG_IN(f, first, QString());
    RawClient second;
    second.socket.connectToHost(QStringLiteral("127.0.0.1"), f.tcpPort());
    QTRY_COMPARE_WITH_TIMEOUT(second.socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(second.socket.error(), QAbstractSocket::ConnectionRefusedError);
    first.send(wire::kStatusQuery); // the first one is still served
    QTRY_VERIFY_WITH_TIMEOUT(first.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(first.socket.readAll(), QByteArray("0       127"));
}

void TstServerSession::outputValues_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("data"); // on the port afterwards, starting from 5
    QTest::newRow("128 sets D7 alone") << "128" << 128;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("256 changes nothing") << "256" << 5;
    QTest::newRow("300 changes nothing") << "300" << 5;
    QTest::newRow("abc changes nothing") << "abc" << 5;
}

void TstServerSession::outputValues() {
    QFETCH(QString, text);
    QFETCH(int, data);
    ServerFixture f;
    f.port->writeRegister(0x378, 5);
    RawClient client;
    LOG_IN(f, client, QString());
    QSignalSpy written(f.port.get(), &Port::written);
    deliver(f, client, text);
    QCOMPARE(int(f.data()), data);
    QCOMPARE(written.count(), data == 5 ? 0 : 1);
    QCOMPARE(f.panel->dataText(), QString::number(data)); // read back, also when skipped
    QCOMPARE(client.socket.bytesAvailable(), 0);          // no reply to a value
}

void TstServerSession::statusReplyReadsPortAfresh() {
    ServerFixture f;
    RawClient client;
    LOG_IN(f, client, QString());
    f.port->writeRegister(0x378, 9);  // behind the panel's back
    f.port->writeRegister(0x379, 95); // pin 12 grounded
    client.send(wire::kStatusQuery);
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(client.socket.readAll(), QByteArray("9       95"));
    QCOMPARE(f.panel->statusText(), QStringLiteral("95"));
}

void TstServerSession::connectionQuery() {
    ServerFixture f;
    RawClient client;
    LOG_IN(f, client, QString());
    client.send(wire::kConnectionQuery);
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(QString::fromLatin1(client.socket.readAll()), connectReply());
    QCOMPARE(f.session->lastRequest(), wire::kConnectionQuery);
}

void TstServerSession::cannotListenSaysSoAndRetries() {
    auto blocker = std::make_unique<QTcpServer>();
    QVERIFY(blocker->listen(QHostAddress::LocalHost, 0));
    const quint16 taken = blocker->serverPort();
    ServerFixture f(QHostAddress::LocalHost, taken);
    QVERIFY(!f.session->listening());
    QVERIFY2(f.session->statusText().startsWith(
                 QStringLiteral("Cannot listen on port TCP %1").arg(taken)),
             qPrintable(f.session->statusText()));
    QVERIFY(f.session->statusText().contains(QStringLiteral("Trying again every second")));
    blocker.reset(); // the port comes free: the watch gets it
    QTRY_VERIFY_WITH_TIMEOUT(f.session->listening(), kWait);
    QCOMPARE(f.session->statusText(), QStringLiteral("Listening on port TCP %1...").arg(taken));
    RawClient client;
    LOG_IN(f, client, QString());
}

void TstServerSession::burstOfOneMegabyte_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("before login") << false;
    QTest::newRow("after login") << true;
}

// 1 MB of junk in one write arrives in many reads; each is one message that means
// nothing. The connection is served on afterwards.
void TstServerSession::burstOfOneMegabyte() {
    QFETCH(bool, loggedIn);
    ServerFixture f;
    f.port->writeRegister(0x378, 5);
    RawClient client;
    TAKE_CONNECTION(f, client, loggedIn);
    QSignalSpy arrivals(f.session.get(), &ServerSession::dataArrived);
    QByteArray burst(1 << 20, '7'); // digits: a value, were it not so long
    for (int i = 0; i < burst.size(); i += 4099)
        burst[i] = char(i % 256); // NUL bytes and all the rest among them
    client.socket.write(burst);
    QTRY_VERIFY_WITH_TIMEOUT(bytesRead(arrivals) >= burst.size(), kWait);
    QCOMPARE(bytesRead(arrivals), burst.size());
    QCOMPARE(client.socket.bytesAvailable(), 0); // no reply
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(f.data(), quint8(5));
    if (!loggedIn)
        LOG_IN(f, client, QString(), false); // the same connection logs in after it
    client.send(wire::kStatusQuery);
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(client.socket.readAll(), QByteArray("5       127"));
}

// 10,000 connections in a row, taken or refused while the server is busy with the one
// before: it listens on, its descriptors come back to their level, and a real client
// logs in afterwards.
void TstServerSession::tenThousandConnects() {
    ServerFixture f;
    f.session->watch().setInterval(1); // a peer gone is noticed at once: more are taken
    QTest::qWait(50);
    const int descriptors = openDescriptors();
    ConnectStorm storm(f.tcpPort(), 10000);
    storm.run(240000);
    QVERIFY(storm.finished());
    qInfo("accepted %d, refused %d, given up %d", storm.accepted, storm.refused, storm.timedOut);
    QVERIFY(storm.accepted > 0);
    QTRY_VERIFY_WITH_TIMEOUT(f.session->listening(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, kWait);
    RawClient client;
    LOG_IN(f, client, QString());
    client.send(wire::kStatusQuery);
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(client.socket.readAll(), QByteArray("0       127"));
}

void TstServerSession::mergedMessages_data() {
    QTest::addColumn<bool>("loggedIn"); // before the merged read
    QTest::addColumn<QStringList>("sends");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("data");         // on the port afterwards, starting from 5
    QTest::addColumn<bool>("stillServed"); // the connection goes on

    // One read is one message: what arrives together is read as one text.
    QTest::newRow("status query and value")
        << true << QStringList{"Check server status", "128"} << QByteArray() << 5 << true;
    QTest::newRow("two values read as one")
        << true << QStringList{"12", "8"} << QByteArray() << 128 << true;
    QTest::newRow("two status queries")
        << true << QStringList{"Check server status", "Check server status"} << QByteArray() << 5
        << true;
    QTest::newRow("value and Close is no Close")
        << true << QStringList{"9", "Close"} << QByteArray() << 5 << true;
    QTest::newRow("password and status query")
        << false << QStringList{"Check Password", "Check server status"} << QByteArray() << 5
        << false;
}

void TstServerSession::mergedMessages() {
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, sends);
    QFETCH(QByteArray, reply);
    QFETCH(int, data);
    QFETCH(bool, stillServed);
    ServerFixture f;
    f.port->writeRegister(0x378, 5);
    RawClient client;
    TAKE_CONNECTION(f, client, loggedIn);
    deliver(f, client, sends.join(QString()));
    QTest::qWait(50); // a password check or a reply would come now
    QCOMPARE(client.socket.readAll(), reply);
    QCOMPARE(int(f.data()), data);
    if (!stillServed) {
        QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(f.session->listening(), kWait);
        return;
    }
    client.send(wire::kStatusQuery);
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesAvailable() > 0, kWait);
    QCOMPARE(client.socket.readAll(), QByteArray::number(data) + "       127");
}

void TstServerSession::peerVanishesMidMessage_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("half");
    QTest::newRow("half a password request") << false << "Check Passw";
    QTest::newRow("a password, gone before the answer") << false << "Check Password";
    QTest::newRow("half a status query") << true << "Check serv";
    QTest::newRow("half a value") << true << "2";
}

void TstServerSession::peerVanishesMidMessage() {
    QFETCH(bool, loggedIn);
    QFETCH(QString, half);
    ServerFixture f;
    f.setPassword(QString());
    RawClient client;
    TAKE_CONNECTION(f, client, loggedIn);
    client.send(half);
    client.socket.abort();
    // Gone from the server: neither waiting nor (if its check won the race) logged in.
    QTRY_VERIFY_WITH_TIMEOUT(f.session->listening() && f.session->waitingConnections() == 0 &&
                                 !f.session->loggedIn(),
                             kWait);
    QVERIFY(!f.session->connected());
    QVERIFY(!f.session->loggedIn());
    RawClient next;
    LOG_IN(f, next, QString());
}

namespace {
// Offers password from the address from; true when the server admitted it.
bool tryLogin(ServerFixture& f, const QString& from, const QString& password) {
    RawClient client;
    if (!client.connectTo(f.tcpPort(), QStringLiteral("127.0.0.1"), from))
        return false;
    client.send(wire::passwordRequest(password));
    // The server runs in this thread: wait with the event loop going.
    const bool answered = QTest::qWaitFor(
        [&client] {
            return client.socket.bytesAvailable() > 0 ||
                   client.socket.state() == QAbstractSocket::UnconnectedState;
        },
        kWait);
    if (!answered)
        return false;
    const bool admitted = client.socket.readAll() == connectReply().toLatin1();
    client.socket.abort();
    return QTest::qWaitFor([&f] { return f.session->listening(); }, kWait) && admitted;
}

QString logText(const QSignalSpy& lines) {
    QStringList all;
    for (const QList<QVariant>& line : lines)
        all << line.at(0).toString();
    return all.join(QLatin1Char('\n'));
}
} // namespace

// After a few failed logins an address is refused, even with the right password, until
// its wait is over; another address is served meanwhile as before.
void TstServerSession::guessingAddressBacksOff() {
    ServerFixture f;
    f.setPassword(QStringLiteral("right"));
    f.session->loginGuard().setWaitsForTesting(5000, 5000);
    QSignalSpy log(f.session.get(), &ServerSession::logLine);
    const QString attacker = QStringLiteral("127.0.0.2");
    for (int i = 0; i < LoginGuard::kFreeFailures; ++i)
        QVERIFY(!tryLogin(f, attacker, QStringLiteral("guess%1").arg(i)));
    QVERIFY(!tryLogin(f, attacker, QStringLiteral("right")));
    QVERIFY(!tryLogin(f, attacker, QStringLiteral("right")));
    QVERIFY2(logText(log).contains(QStringLiteral("connection from 127.0.0.2 refused")),
             qPrintable(logText(log)));
    QVERIFY(tryLogin(f, QStringLiteral("127.0.0.3"), QStringLiteral("right")));
    QTest::qWait(5100); // the wait is over
    QVERIFY(tryLogin(f, attacker, QStringLiteral("right")));
    QVERIFY(logText(log).contains(QStringLiteral("1 more connections refused before")));
    QCOMPARE(f.session->loginGuard().failures(attacker, 0), 0);
}

void TstServerSession::loginsLogged_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("line");
    QTest::newRow("accepted") << "secret"
                              << "login accepted from 127.0.0.4";
    QTest::newRow("failed") << "wrongpw"
                            << "login failed from 127.0.0.4 (1 in a row)";
    QTest::newRow("silent") << "<none>"
                            << "connection from 127.0.0.4 dropped: no password";
    QTest::newRow("left") << "<leave>"
                          << "127.0.0.4 disconnected";
    QTest::newRow("closed before login") << "<close>"
                                         << "connection from 127.0.0.4 closed before login";
}

// Every login and every dropped connection leaves a line with the time and the peer,
// and never the password offered.
void TstServerSession::loginsLogged() {
    QFETCH(QString, offered);
    QFETCH(QString, line);
    ServerFixture f;
    f.setPassword(QStringLiteral("secret"));
    f.setLoginDeadline(100);
    QSignalSpy log(f.session.get(), &ServerSession::logLine);
    RawClient client;
    QVERIFY(
        client.connectTo(f.tcpPort(), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.4")));
    if (offered == QLatin1String("<leave>")) {
        client.send(wire::passwordRequest(QStringLiteral("secret")));
        QTRY_VERIFY_WITH_TIMEOUT(f.session->loggedIn(), kWait);
        client.socket.abort();
    } else if (offered == QLatin1String("<close>")) {
        QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1, kWait);
        client.socket.disconnectFromHost();
    } else if (offered != QLatin1String("<none>")) {
        client.send(wire::passwordRequest(offered));
    }
    QTRY_VERIFY_WITH_TIMEOUT(logText(log).contains(line), kWait);
    const QString last = log.last().at(0).toString();
    QVERIFY2(
        QDateTime::fromString(last.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs).isValid(),
        qPrintable(last));
    QVERIFY(!logText(log).contains(QStringLiteral("secret")));
    QVERIFY(!logText(log).contains(QStringLiteral("wrongpw")));
}

// A settings file damaged and then repaired while the server runs: nobody is admitted
// while it is damaged, and the right password works again once it is repaired.
void TstServerSession::repairedSettingsAdmitAgain() {
    ServerFixture f;
    f.setPassword(QStringLiteral("pw"));
    QFile file(f.settings->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    const auto put = [&file](const QByteArray& content) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
    };
    put("[Settings\nServerPwd=\n");
    QVERIFY(!tryLogin(f, QStringLiteral("127.0.0.5"), QStringLiteral("pw")));
    QVERIFY(!tryLogin(f, QStringLiteral("127.0.0.6"), QString()));
    put(good);
    QVERIFY(tryLogin(f, QStringLiteral("127.0.0.7"), QStringLiteral("pw")));
}

void TstServerSession::nextClientServedAtOnce_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("abort"); // else a clean close
    QTest::newRow("logged in, reset") << true << true;
    QTest::newRow("logged in, closed") << true << false;
    QTest::newRow("not logged in, closed") << false << false;
}

// A peer that leaves frees the server at once, not at the next round of the watch
// (made an hour long here, so only the socket's own signal can do it).
void TstServerSession::nextClientServedAtOnce() {
    QFETCH(bool, loggedIn);
    QFETCH(bool, abort);
    ServerFixture f;
    f.session->watch().setInterval(3600 * 1000);
    RawClient first;
    TAKE_CONNECTION(f, first, loggedIn);
    if (abort)
        first.socket.abort();
    else
        first.socket.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(f.session->listening(), kWait);
    QVERIFY(!f.session->connected());
    RawClient next;
    LOG_IN(f, next, QString());
}

// Silent connections from many addresses, more than the server holds (it once held one
// and stopped listening): a client that offers its password still logs in, and the
// crowd goes once it has.
void TstServerSession::realClientPastSilentCrowd() {
    ServerFixture f;
    f.setPassword(QStringLiteral("right"));
    QSignalSpy log(f.session.get(), &ServerSession::logLine);
    const int full = f.session->admissionLimits().full;
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < full + 10; ++i) {
        crowd.push_back(std::make_unique<RawClient>());
        QVERIFY(crowd.back()->connectTo(f.tcpPort(), QStringLiteral("127.0.0.1"),
                                        QStringLiteral("127.0.0.%1").arg(10 + i)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), full, kWait);
    QVERIFY(f.session->listening());
    // The oldest gave way; each drop left a line or a count.
    QTRY_VERIFY_WITH_TIMEOUT(logText(log).contains(QStringLiteral("gave way")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(crowd.front()->socket.state(), QAbstractSocket::UnconnectedState,
                              kWait);
    RawClient real;
    LOG_IN(f, real, QStringLiteral("right"));
    QCOMPARE(f.session->waitingConnections(), 0);
    QVERIFY(!f.session->listening());
    for (const auto& silent : crowd)
        QTRY_COMPARE_WITH_TIMEOUT(silent->socket.state(), QAbstractSocket::UnconnectedState, kWait);
    // Beyond a few lines per reason, the drops are summed up (at the latest on stop).
    f.session->stop();
    const QString text = logText(log);
    QVERIFY2(text.count(QStringLiteral("gave way to a newer one")) ==
                 ServerSession::kDropLinesPerWindow,
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("more connections dropped (gave way) in the last")),
             qPrintable(text));
}

// One address holds a few connections at most; its own oldest gives way, and another
// address's connection stays.
void TstServerSession::oneSourceCrowdsOutOnlyItself() {
    ServerFixture f;
    const int perAddress = f.session->admissionLimits().perAddress;
    RawClient other;
    QVERIFY(other.connectTo(f.tcpPort(), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")));
    QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1, kWait);
    std::vector<std::unique_ptr<RawClient>> same;
    for (int i = 0; i < perAddress + 2; ++i) {
        same.push_back(std::make_unique<RawClient>());
        QVERIFY(same.back()->connectTo(f.tcpPort(), QStringLiteral("127.0.0.1"),
                                       QStringLiteral("127.0.0.2")));
        QTRY_COMPARE_WITH_TIMEOUT(f.session->waitingConnections(), 1 + std::min(i + 1, perAddress),
                                  kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(same[0]->socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(same[1]->socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(same.back()->socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(other.socket.state(), QAbstractSocket::ConnectedState);
    LOG_IN(f, other, QString(), false);
}

// A logged-in client's connection has keepalive on short timers, so a peer that
// vanishes without a word (no reset, no FIN) ends the session as a lost client; the
// connections that wait for a login have none (their deadline ends them).
void TstServerSession::loggedInClientKeptAlive() {
    ServerFixture f;
    QCOMPARE(f.session->clientKeepAlive(), TcpEndpoint::KeepAlive{});
    RawClient client;
    LOG_IN(f, client, QString());
    const TcpEndpoint::KeepAlive k = f.session->clientKeepAlive();
    QCOMPARE(k, ServerSession::kKeepAlive);
    QVERIFY(k.on);
    // Given up well inside a minute.
    QVERIFY(k.idleS + k.intervalS * k.count <= 15);
    QVERIFY(k.userTimeoutMs > 0 && k.userTimeoutMs <= 15000);
}

QTEST_GUILESS_MAIN(TstServerSession)
#include "tst_serversession.moc"
