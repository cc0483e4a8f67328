// Can a real client still log in while the server is under attack? A headless server
// (the built velumor, loopback only) with a password, a real client that logs in over and
// over from 127.0.0.1, and beside it attackers from many loopback addresses: silent peers
// that connect and say nothing (two connections each from 127.0.0.10..69) and guessers
// that offer wrong passwords from a rotating address (127.0.1.1..200). Printed side by
// side: the real client's login time quiet and under attack (p50, p99, share within 2 s),
// the password checks the server made per second (from its log), and its memory and open
// descriptors before and after.
//   bench_lockout [seconds under attack] [path/to/velumor]

#include "base/settingsstore.h"
#include "remote/passwordhash.h"
#include "remote/wireprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("right123");
constexpr qint64 kGoalMs = 2000;
constexpr qint64 kGiveUpMs = 5000;

struct Figures {
    qint64 rssKb = -1;
    int descriptors = -1;
};

Figures figuresOf(qint64 pid) {
    Figures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                figures.rssKb = parts[1].toLongLong();
        }
    }
    figures.descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                  .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                  .size());
    return figures;
}

// One connection from a given loopback address; done() once it has ended either way.
class Peer : public QObject {
public:
    Peer(const QString& from, quint16 port, QObject* parent) : QObject(parent) {
        socket.bind(QHostAddress(from));
        connect(&socket, &QTcpSocket::disconnected, this, [this] { end(); });
        connect(&socket, &QTcpSocket::errorOccurred, this, [this] { end(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    std::function<void()> done;

private:
    void end() {
        if (ended)
            return;
        ended = true;
        socket.abort();
        if (done)
            QTimer::singleShot(0, this, done);
    }
    bool ended = false;
};

// Attackers: each slot reconnects a little after its connection ends.
class Attack : public QObject {
public:
    explicit Attack(quint16 port) : m_port(port) {}
    void start() {
        for (int a = 10; a < 70; ++a)
            for (int k = 0; k < 2; ++k)
                silent(QStringLiteral("127.0.0.%1").arg(a));
        for (int g = 0; g < 4; ++g)
            guess();
    }
    void stop() {
        m_stopped = true;
        const auto peers = findChildren<Peer*>();
        for (Peer* p : peers) {
            p->done = nullptr;
            p->deleteLater();
        }
    }
    int connections = 0;
    int guesses = 0;

private:
    void silent(const QString& from) {
        if (m_stopped)
            return;
        ++connections;
        auto* p = new Peer(from, m_port, this);
        p->done = [this, p, from] {
            p->deleteLater();
            QTimer::singleShot(20, this, [this, from] { silent(from); });
        };
    }
    void guess() {
        if (m_stopped)
            return;
        ++connections;
        m_next = m_next % 200 + 1;
        auto* p = new Peer(QStringLiteral("127.0.1.%1").arg(m_next), m_port, this);
        connect(&p->socket, &QTcpSocket::connected, p, [this, p] {
            ++guesses;
            p->socket.write(wire::encode(wire::passwordRequest(QStringLiteral("g%1").arg(m_next))));
        });
        // A guesser that gets no answer tries the next address.
        QTimer::singleShot(kGiveUpMs, p, [p] { p->socket.abort(); });
        p->done = [this, p] {
            p->deleteLater();
            QTimer::singleShot(5, this, [this] { guess(); });
        };
    }
    quint16 m_port;
    int m_next = 0;
    bool m_stopped = false;
};

// The real client: connect, password, "Connected --", Close; a refused or reset
// connection is tried again at once until the try gives up.
class RealClient : public QObject {
public:
    explicit RealClient(quint16 port) : m_port(port) {}
    // Runs tries tries (or until until ms on the clock) and then calls then.
    void run(int tries, qint64 untilMs, std::function<void()> then) {
        m_left = tries;
        m_until = untilMs;
        m_then = std::move(then);
        m_times.clear();
        m_clock.start();
        QTimer::singleShot(0, this, [this] { oneTry(); });
    }
    std::vector<qint64> m_times; // -1: not in within kGiveUpMs
    QElapsedTimer m_clock;

private:
    void oneTry() {
        if (m_left-- <= 0 || (m_until > 0 && m_clock.elapsed() >= m_until)) {
            m_then();
            return;
        }
        m_try.start();
        attempt();
    }
    void attempt() {
        auto* s = new QTcpSocket(this);
        m_socket = s;
        connect(s, &QTcpSocket::connected, this,
                [s] { s->write(wire::encode(wire::passwordRequest(kPassword))); });
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            if (!s->readAll().startsWith(wire::kConnectedPrefix.toLatin1()))
                return;
            finish(s, m_try.elapsed());
        });
        const auto retry = [this, s] {
            if (m_socket != s)
                return;
            drop(s);
            if (m_try.elapsed() >= kGiveUpMs)
                return done(-1);
            QTimer::singleShot(10, this, [this] { attempt(); });
        };
        connect(s, &QTcpSocket::disconnected, this, retry);
        connect(s, &QTcpSocket::errorOccurred, this, retry);
        QTimer::singleShot(kGiveUpMs, s, [this, s] {
            if (m_socket != s)
                return;
            drop(s);
            done(-1);
        });
        s->connectToHost(QHostAddress::LocalHost, m_port);
    }
    void finish(QTcpSocket* s, qint64 ms) {
        s->disconnect(this);
        s->write(wire::encode(wire::kClose));
        s->flush();
        s->disconnectFromHost();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(2000, s, &QObject::deleteLater);
        m_socket = nullptr;
        done(ms);
    }
    void drop(QTcpSocket* s) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        m_socket = nullptr;
    }
    void done(qint64 ms) {
        m_times.push_back(ms);
        QTimer::singleShot(300, this, [this] { oneTry(); });
    }
    quint16 m_port;
    int m_left = 0;
    qint64 m_until = 0;
    QElapsedTimer m_try;
    QTcpSocket* m_socket = nullptr;
    std::function<void()> m_then;
};

double percentile(std::vector<qint64> v, double p) {
    // A try that never got in counts as the longest (shown as 50000 ms).
    for (qint64& x : v)
        if (x < 0)
            x = kGiveUpMs * 10;
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))]);
}

void report(const char* what, const std::vector<qint64>& times) {
    const auto in =
        std::count_if(times.begin(), times.end(), [](qint64 t) { return t >= 0 && t <= kGoalMs; });
    std::printf("%-14s %5zu tries  in within 2 s %6.1f %%  p50 %7.0f ms  p99 %7.0f ms\n", what,
                times.size(), times.empty() ? 0.0 : 100.0 * in / times.size(),
                percentile(times, 0.5), percentile(times, 0.99));
}

int countLines(const QString& file, const QByteArray& needle) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        n += line.contains(needle) ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 60;
    const QString velumor = args.size() > 2 ? args[2] : QStringLiteral(VELUMOR_APP_PATH);
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(QStringLiteral("settings.ini"));
    {
        // Few rounds: the figure is the server's pacing of checks, not PBKDF2's cost.
        passwordhash::setIterationsForTesting(1000);
        SettingsStore settings(settingsFile);
        storeServerPassword(settings, kPassword);
    }
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const QString log = dir.filePath(QStringLiteral("server.log"));
    QProcess server;
    server.setStandardErrorFile(log);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(velumor,
                 {"--headless", "--server", "--tcp-port", QString::number(port), "--port-backend",
                  "sim", "--sim-state", dir.filePath("sim-port"), "--settings", settingsFile});
    if (!server.waitForStarted(10000))
        return 2;
    QElapsedTimer wait;
    wait.start();
    while (countLines(log, "Listening on port") == 0 && wait.elapsed() < 20000)
        server.waitForFinished(50);
    if (server.state() != QProcess::Running) {
        std::printf("server did not start\n");
        return 2;
    }
    std::printf("server: %s on port %u; attack %d s: 120 silent connections from "
                "127.0.0.10-69, 4 guessers rotating over 127.0.1.1-200\n",
                qPrintable(velumor), unsigned(port), seconds);

    RealClient client(port);
    Attack attack(port);
    Figures start;
    Figures end;
    int checksBefore = 0;
    std::vector<qint64> quiet;
    std::vector<qint64> attacked;
    QElapsedTimer attackClock;
    // Quiet first: the machine's own login time; then the same under attack.
    client.run(20, 0, [&] {
        quiet = client.m_times;
        start = figuresOf(server.processId());
        checksBefore = countLines(log, "login failed") + countLines(log, "login accepted");
        attack.start();
        attackClock.start();
        client.run(1 << 30, qint64(seconds) * 1000, [&] {
            attacked = client.m_times;
            const double attackSeconds = attackClock.elapsed() / 1000.0;
            attack.stop();
            QTimer::singleShot(8000, &app, [&, attackSeconds] {
                end = figuresOf(server.processId());
                const int checks = countLines(log, "login failed") +
                                   countLines(log, "login accepted") - checksBefore;
                report("quiet", quiet);
                report("under attack", attacked);
                std::printf("attack: %d connections, %d wrong passwords offered\n",
                            attack.connections, attack.guesses);
                std::printf("password checks by the server under attack: %d in %.0f s = %.2f/s "
                            "(goal at most 5/s)\n",
                            checks, attackSeconds, checks / attackSeconds);
                std::printf("server resident memory: start %lld KB, end %lld KB\n",
                            (long long)start.rssKb, (long long)end.rssKb);
                std::printf("server open descriptors: start %d, end %d\n", start.descriptors,
                            end.descriptors);
                std::printf("server log lines: %d (dropped: %d)\n", countLines(log, ""),
                            countLines(log, "dropped"));
                QCoreApplication::quit();
            });
        });
    });
    const int code = app.exec();
    server.terminate();
    server.waitForFinished(10000);
    return code;
}
