// Soak: a headless server on loopback under a client that logs in, asks for the status,
// sets output values, throws garbage at it and leaves, over and over, for a given time.
// It prints what was served, what went wrong, and the server's peak memory and open
// descriptors at the start and the end. bench/soak.sh runs the pieces together:
//
//   soak free-port                          a free loopback port, for a server to take
//   soak setup SETTINGS PASSWORD            stores the password as the settings window does
//   soak server SETTINGS SIM-STATE PORT     a headless server station on 127.0.0.1:PORT
//   soak client PORT SERVER-PID PASSWORD SECONDS
//   soak attack PORT SECONDS                wrong passwords, a silent peer and a flood from
//                                           127.0.0.2 to 127.0.0.6

#include "app/headlessrunner.h"
#include "app/station.h"
#include "base/notifier.h"
#include "base/settingsstore.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"
#include "remote/passwordhash.h"
#include "remote/serversession.h"
#include "remote/wireprotocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

template <typename... Values> void say(const char* format, Values... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// --- the server's figures, read from outside ----------------------------------------

struct ProcessFigures {
    qint64 peakKb = -1; // VmHWM
    qint64 rssKb = -1;  // VmRSS
    int descriptors = -1;
};

ProcessFigures figuresOf(qint64 pid) {
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmHWM:")
                figures.peakKb = parts[1].toLongLong();
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                figures.rssKb = parts[1].toLongLong();
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (fds.exists())
        figures.descriptors =
            int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return figures;
}

// --- the client ------------------------------------------------------------------------

// One visit: what the client does between connecting and leaving.
enum class Step { Query, Value, Garbage };
enum class Leave { Close, Vanish };

class SoakClient : public QObject {
public:
    SoakClient(quint16 port, qint64 serverPid, const QString& password, int seconds)
        : m_port(port), m_pid(serverPid), m_password(password), m_seconds(seconds) {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            if (socketHadNews())
                return;
            if (m_state == State::Querying)
                onQueryTimeout();
            else
                fail(m_state == State::LoggingIn ? "no answer to the password in time"
                                                 : "no answer to Close in time");
        });
        // A visit that neither ends nor fails (a lost callback) is an error, not a hang.
        m_stall.setSingleShot(true);
        m_stall.setInterval(45000);
        connect(&m_stall, &QTimer::timeout, this, [this] { fail("visit stalled for 45 s"); });
        m_report.setInterval(60000);
        connect(&m_report, &QTimer::timeout, this, [this] { progress(); });
    }

    int run() {
        // The server may still be starting: wait until it listens, then take its figures.
        QElapsedTimer waited;
        waited.start();
        while (!listening()) {
            if (waited.elapsed() > 60000) {
                say("soak: no server listening on port %u\n", unsigned(m_port));
                return 2;
            }
            QThread::msleep(50);
        }
        m_start = figuresOf(m_pid);
        say("server pid %lld on 127.0.0.1:%u, password record in its settings\n", (long long)m_pid,
            unsigned(m_port));
        say("start: peak memory (VmHWM) %lld KB, resident %lld KB, open descriptors %d\n",
            (long long)m_start.peakKb, (long long)m_start.rssKb, m_start.descriptors);
        m_clock.start();
        m_report.start();
        QTimer::singleShot(0, this, [this] { visit(); });
        return QCoreApplication::exec();
    }

private:
    // A first visit, logged in and closed, so the start figures include what the server
    // sets up once (the password check's worker thread and its event descriptor).
    bool listening() {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (!probe.waitForConnected(500))
            return false;
        probe.write(wire::encode(wire::passwordRequest(m_password)));
        probe.waitForReadyRead(5000);
        probe.readAll();
        probe.write(wire::encode(wire::kClose));
        probe.waitForDisconnected(5000);
        QThread::msleep(1200); // settled, whatever became of the probe
        return true;
    }

    // A visit: log in, then a plan of steps, then leave. Every tenth visit throws garbage
    // before the password, every twentieth leaves without a word.
    void visit() {
        if (m_clock.elapsed() >= qint64(m_seconds) * 1000) {
            finish();
            return;
        }
        ++m_visits;
        m_visitStart = m_clock.elapsed();
        m_trail.clear();
        m_stall.start();
        m_plan.clear();
        for (int i = 0; i < 10; ++i) {
            m_plan << Step::Query << Step::Value;
            if (i == 5 && m_visits % 3 == 0)
                m_plan << Step::Garbage;
        }
        m_plan << Step::Query;
        m_leave = m_visits % 20 == 0 ? Leave::Vanish : Leave::Close;
        m_garbageFirst = m_visits % 10 == 0;
        connectToServer();
    }

    void connectToServer() {
        drop(); // two retries may meet: never leave a connection behind
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, [this] {
            mark("connected");
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (!m_garbageFirst) {
                logIn();
                return;
            }
            // Garbage from a peer that never logs in and goes without a word.
            sendGarbage([this] {
                m_garbageFirst = false;
                ++m_vanished;
                drop();
                QTimer::singleShot(0, this, [this] { connectToServer(); });
            });
        });
        connect(m_socket, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    if (m_expectClose && error == QAbstractSocket::RemoteHostClosedError)
                        return;
                    // Accepted by the kernel while the server took another peer (the
                    // connection flood): reset when it stops listening. Not served, not an
                    // error: try again, as a user would.
                    const bool beforeLogin = m_state == State::LoggingIn ||
                                             (m_state == State::Garbage && m_garbageFirst);
                    const bool resetWhileBusy =
                        beforeLogin && error == QAbstractSocket::RemoteHostClosedError;
                    if (resetWhileBusy) {
                        ++m_resetBeforeLogin;
                        mark("reset");
                        drop();
                        QTimer::singleShot(10, this, [this] { connectToServer(); });
                        return;
                    }
                    if (m_state == State::Connecting &&
                        error == QAbstractSocket::ConnectionRefusedError) {
                        // Still busy with the visitor before (a vanished one is noticed
                        // by its one-second watch): come back shortly.
                        ++m_refused;
                        mark("refused");
                        drop();
                        QTimer::singleShot(10, this, [this] { connectToServer(); });
                        return;
                    }
                    fail(qPrintable(m_socket->errorString()));
                });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReply(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            ++m_news;
            mark("disconnected");
            if (m_expectClose) {
                m_expectClose = false;
                m_deadline.stop();
                ++m_served; // "Close" served: the server ended the connection
                drop();
                QTimer::singleShot(0, this, [this] { visit(); });
            }
        });
        m_state = State::Connecting;
        mark("connect");
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
        // A connect that hangs (the server's queue full during a flood) is tried again.
        QTimer::singleShot(3000, m_socket, [this] {
            if (m_state != State::Connecting)
                return;
            ++m_refused;
            mark("hung");
            drop();
            connectToServer();
        });
    }

    void logIn() {
        m_state = State::LoggingIn;
        mark("password");
        send(wire::passwordRequest(m_password));
        m_deadline.start(5000);
    }

    void next() {
        if (!m_socket)
            return; // the visit failed meanwhile; a new one is on its way
        if (m_plan.isEmpty()) {
            leave();
            return;
        }
        const Step step = m_plan.takeFirst();
        switch (step) {
        case Step::Query:
            query();
            break;
        case Step::Value:
            m_previousValue = m_value;
            m_value = int(QRandomGenerator::global()->bounded(256));
            send(QString::number(m_value));
            ++m_served;
            m_mayBeMerged = true;
            // No reply to a value: a pause keeps the next request out of the same read.
            QTimer::singleShot(20, this, [this] { next(); });
            break;
        case Step::Garbage:
            m_previousValue = m_value;
            m_mayBeMerged = true;
            sendGarbage([this] { next(); });
            break;
        }
    }

    void query() {
        m_state = State::Querying;
        send(wire::kStatusQuery);
        m_deadline.start(2000);
    }

    // The wire has no framing: a request that reaches the server in one read with the one
    // before it is one unknown text to it, unanswered and not applied. Asked once more,
    // the reply must then show the value from before.
    void onQueryTimeout() {
        if (!m_mayBeMerged)
            return fail("no answer to a status query in time");
        // Merged, or only slow: then the value was applied and the first query's reply
        // is still on its way. Either value is right, and one reply may come late.
        m_mayBeMerged = false;
        ++m_merged;
        m_sentValue = m_value;
        m_value = m_previousValue;
        m_eitherValue = true;
        m_lateReplyPossible = true;
        query();
    }

    // Bytes no request is made of: no digits, no "C", so no text is taken for a value,
    // a password or "Close". Then a pause, so the next request arrives on its own.
    void sendGarbage(const std::function<void()>& then) {
        QByteArray junk(64 * 1024, Qt::Uninitialized);
        for (char& c : junk) {
            c = char(QRandomGenerator::global()->bounded(256));
            if ((c >= '0' && c <= '9') || c == 'C')
                c = '\0';
        }
        m_state = State::Garbage;
        mark("garbage");
        m_socket->write(junk);
        m_garbageBytes += junk.size();
        ++m_garbageBursts;
        m_socket->waitForBytesWritten(2000);
        // Not after a failure has dropped the socket: the failure starts the next visit.
        QTimer::singleShot(50, m_socket, then);
    }

    void leave() {
        if (m_leave == Leave::Vanish) {
            ++m_vanished;
            drop();
            QTimer::singleShot(0, this, [this] { visit(); });
            return;
        }
        m_expectClose = true;
        m_state = State::Closing;
        mark("close");
        send(wire::kClose);
        m_deadline.start(5000);
    }

    // What happened in the visit, told with its error.
    void mark(const char* what) {
        if (m_trail.size() > 4000)
            m_trail = QStringLiteral(" ...") + m_trail.right(1500);
        m_trail +=
            QStringLiteral(" %1:%2").arg(m_clock.elapsed() - m_visitStart).arg(QLatin1String(what));
    }

    // On a busy machine this process can be starved for seconds; woken, it may see its
    // deadline before the socket's news of the same moment. One look at the socket first,
    // so that only a server that really did not answer counts.
    bool socketHadNews() {
        if (!m_socket)
            return false;
        const qint64 before = m_news;
        m_socket->waitForReadyRead(0); // emits readyRead or disconnected on the spot
        if (m_news == before)
            return false;
        ++m_lateLooks;
        return true;
    }

    void onReply() {
        ++m_news;
        mark("reply");
        const QString text = wire::decode(m_socket->readAll());
        static const QRegularExpression statusReply(QStringLiteral("^\\d{1,3} {7}\\d{1,3}$"));
        if (m_lateReplyPossible && !(m_state == State::Querying && m_deadline.isActive()) &&
            statusReply.match(text).hasMatch()) {
            ++m_lateReplies; // the answer to a query that was asked again
            return;
        }
        switch (m_state) {
        case State::LoggingIn:
            m_deadline.stop();
            if (!text.startsWith(wire::kConnectedPrefix))
                return fail("no connect reply to the password");
            ++m_served;
            ++m_logins;
            m_longestLogin = std::max(m_longestLogin, m_clock.elapsed() - m_visitStart);
            if (m_clock.elapsed() - m_visitStart > 60000)
                return fail("not served for a minute");
            next();
            return;
        case State::Querying: {
            m_deadline.stop();
            static const QRegularExpression reply(QStringLiteral("^(\\d{1,3}) {7}(\\d{1,3})$"));
            const QRegularExpressionMatch m = reply.match(text);
            if (!m.hasMatch())
                return fail("status reply not understood");
            if (m_eitherValue && m.captured(1).toInt() == m_sentValue)
                m_value = m_sentValue;
            m_eitherValue = false;
            if (m.captured(1).toInt() != m_value) {
                m_value = m.captured(1).toInt(); // the next visit starts from what is there
                return fail("status reply shows another data value than was set");
            }
            m_mayBeMerged = false;
            ++m_served;
            ++m_queries;
            next();
            return;
        }
        default:
            return fail("a reply nobody asked for");
        }
    }

    void send(const QString& text) { m_socket->write(wire::encode(text)); }

    void drop() {
        m_deadline.stop(); // a deadline belongs to its connection
        m_lateReplyPossible = false;
        if (!m_socket)
            return;
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    void fail(const char* what) {
        ++m_errors;
        if (m_errors <= 20)
            say("error %d at %.1f s (%s), visit %d: %s\n", m_errors, m_clock.elapsed() / 1000.0,
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)), m_visits,
                what);
        if (m_errors <= 20)
            say("  visit (ms since its start):%s\n", qPrintable(m_trail));
        m_deadline.stop();
        m_expectClose = false;
        drop();
        // The server may hold the broken connection until its watch or login deadline.
        QTimer::singleShot(100, this, [this] { visit(); });
    }

    void progress() {
        const ProcessFigures now = figuresOf(m_pid);
        say("%4lld s: %d visits, %lld requests served, %d errors; server resident %lld KB, "
            "descriptors %d\n",
            m_clock.elapsed() / 1000, m_visits, m_served, m_errors, (long long)now.rssKb,
            now.descriptors);
    }

    void finish() {
        m_report.stop();
        m_stall.stop();
        const double seconds = m_clock.elapsed() / 1000.0;
        // The last visitor's connection is closed; let the server settle before looking.
        QThread::msleep(1500);
        QCoreApplication::processEvents();
        const ProcessFigures end = figuresOf(m_pid);
        say("\nsoak of %.0f s: %d visits\n", seconds, m_visits);
        say("requests served:   %lld (%.0f/s): %d logins, %d status replies, values and "
            "closes\n",
            m_served, m_served / seconds, m_logins, m_queries);
        say("garbage:           %d bursts, %lld KB\n", m_garbageBursts, m_garbageBytes / 1024);
        say("left without Close: %d; connects refused while busy: %d, reset before the login: "
            "%d\n",
            m_vanished, m_refused, m_resetBeforeLogin);
        say("status queries asked again (merged with the request before, or slow): %d; late "
            "replies to them: %d\n",
            m_merged, m_lateReplies);
        say("longest wait from a visit's start to its login: %lld ms\n", m_longestLogin);
        say("deadlines that found the answer waiting (this process starved): %d\n", m_lateLooks);
        say("errors:            %d\n", m_errors);
        say("server peak memory (VmHWM): start %lld KB, end %lld KB\n", (long long)m_start.peakKb,
            (long long)end.peakKb);
        say("server resident (VmRSS):    start %lld KB, end %lld KB\n", (long long)m_start.rssKb,
            (long long)end.rssKb);
        say("server open descriptors:    start %d, end %d\n", m_start.descriptors, end.descriptors);
        QCoreApplication::exit(m_errors == 0 && end.descriptors <= m_start.descriptors ? 0 : 1);
    }

    enum class State { Connecting, LoggingIn, Querying, Garbage, Closing };

    quint16 m_port;
    qint64 m_pid;
    QString m_password;
    int m_seconds;
    QTcpSocket* m_socket = nullptr;
    State m_state = State::Connecting;
    QList<Step> m_plan;
    Leave m_leave = Leave::Close;
    bool m_garbageFirst = false;
    bool m_expectClose = false;
    int m_value = 0; // the data register as last set; a fresh simulated port holds 0
    int m_previousValue = 0;
    bool m_mayBeMerged = false; // the request before had no reply to wait for
    int m_merged = 0;
    QTimer m_deadline;
    QTimer m_report;
    QTimer m_stall;
    QElapsedTimer m_clock;
    ProcessFigures m_start;
    int m_visits = 0;
    qint64 m_visitStart = 0;
    qint64 m_longestLogin = 0;
    qint64 m_served = 0;
    int m_logins = 0;
    int m_queries = 0;
    int m_errors = 0;
    QString m_trail;
    int m_sentValue = 0;
    bool m_eitherValue = false;
    bool m_lateReplyPossible = false;
    int m_lateReplies = 0;
    qint64 m_news = 0;   // replies and disconnects seen
    int m_lateLooks = 0; // deadlines that found the answer already there
    int m_refused = 0;
    int m_resetBeforeLogin = 0;
    int m_vanished = 0;
    int m_garbageBursts = 0;
    qint64 m_garbageBytes = 0;
};

// --- the attacker ----------------------------------------------------------------------

// Peers beside the real client, each from its own loopback address: guessers that send a
// wrong password as fast as they are let in, a silent peer that connects and says
// nothing, and a flood of connections that go at once. The server's log tells how many
// guesses it actually checked.
class Attacker : public QObject {
public:
    enum class Kind { Guess, Silent, Flood };
    Attacker(quint16 port, const QString& from, Kind kind, int seconds)
        : m_port(port), m_from(from), m_kind(kind), m_seconds(seconds) {}

    void start() {
        m_clock.start();
        attempt();
    }
    int attempts = 0;
    QString from() const { return m_from; }
    const char* kindName() const {
        return m_kind == Kind::Guess    ? "wrong passwords"
               : m_kind == Kind::Silent ? "silent"
                                        : "flood";
    }

private:
    void attempt() {
        if (m_clock.elapsed() >= qint64(m_seconds) * 1000)
            return;
        auto* socket = new QTcpSocket(this);
        socket->bind(QHostAddress(m_from));
        ++attempts;
        const auto again = [this, socket] {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            // The flood comes back after 2 ms, the others pause a little, like a script.
            QTimer::singleShot(m_kind == Kind::Flood ? 2 : 5, this, [this] { attempt(); });
        };
        connect(socket, &QTcpSocket::connected, this, [this, socket, again] {
            if (m_kind == Kind::Flood)
                return again();
            if (m_kind == Kind::Guess)
                socket->write(wire::encode(wire::passwordRequest(
                    QStringLiteral("g%1").arg(QRandomGenerator::global()->bounded(1000000)))));
        });
        connect(socket, &QTcpSocket::disconnected, this, again);
        connect(socket, &QTcpSocket::errorOccurred, this, [socket, again] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                again();
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    QString m_from;
    Kind m_kind;
    int m_seconds;
    QElapsedTimer m_clock;
};

int attack(quint16 port, int seconds) {
    QList<Attacker*> attackers;
    for (const QString& from :
         {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")})
        attackers << new Attacker(port, from, Attacker::Kind::Guess, seconds);
    attackers << new Attacker(port, QStringLiteral("127.0.0.5"), Attacker::Kind::Silent, seconds);
    attackers << new Attacker(port, QStringLiteral("127.0.0.6"), Attacker::Kind::Flood, seconds);
    for (Attacker* a : attackers)
        a->start();
    QTimer::singleShot(seconds * 1000 + 500, qApp, [&attackers, seconds] {
        for (Attacker* a : attackers)
            say("attacker %s (%s): %d connections, %.1f/s\n", qPrintable(a->from()), a->kindName(),
                a->attempts, a->attempts / double(seconds));
        QCoreApplication::exit(0);
    });
    const int code = QCoreApplication::exec();
    qDeleteAll(attackers);
    return code;
}

// --- the other commands ----------------------------------------------------------------

int freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 2;
    say("%u\n", unsigned(server.serverPort()));
    return 0;
}

int setup(const QString& settingsFile, const QString& password) {
    // A record of few rounds: the soak is about the server, not about PBKDF2.
    passwordhash::setIterationsForTesting(1000);
    SettingsStore settings(settingsFile);
    storeServerPassword(settings, password);
    return settings.problem().isEmpty() ? 0 : 2;
}

// What "velumor --headless --server" runs, on loopback only.
int server(const QString& settingsFile, const QString& simState, quint16 port) {
    QString error;
    auto backend = SimBackend::open(simState, &error);
    if (!backend) {
        say("soak: %s\n", qPrintable(error));
        return 2;
    }
    Port simulated(std::move(backend));
    SettingsStore settings(settingsFile);
    ConsoleNotifier notifier;
    AppContext context{simulated, settings, notifier, QString(), nullptr, QString()};
    Station station(Station::Mode::Server, context);
    station.server()->tcp().setListenAddress(QHostAddress::LocalHost);
    station.server()->setPort(port);
    HeadlessRunner runner(station);
    QObject::connect(&runner, &HeadlessRunner::finished, &runner,
                     [](int code) { QCoreApplication::exit(code); });
    runner.start();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == QLatin1String("free-port") && args.size() == 1)
        return freePort();
    if (command == QLatin1String("setup") && args.size() == 3)
        return setup(args[1], args[2]);
    if (command == QLatin1String("server") && args.size() == 4)
        return server(args[1], args[2], quint16(args[3].toUInt()));
    if (command == QLatin1String("attack") && args.size() == 3)
        return attack(quint16(args[1].toUInt()), args[2].toInt());
    if (command == QLatin1String("client") && args.size() == 5) {
        SoakClient client(quint16(args[1].toUInt()), args[2].toLongLong(), args[3],
                          args[4].toInt());
        return client.run();
    }
    std::fprintf(stderr,
                 "usage: soak free-port | setup SETTINGS PASSWORD | server SETTINGS SIM-STATE "
                 "PORT | client PORT SERVER-PID PASSWORD SECONDS | attack PORT SECONDS\n");
    return 2;
}
