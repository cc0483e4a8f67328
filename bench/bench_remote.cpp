// Status queries over loopback: a server session on the simulated port beside a minimal
// echo server, one query after another from a blocking client thread; then the server's
// CPU share while it listens with nobody connected.

#include "platform/notifier.h"
#include "platform/port/port.h"
#include "platform/port/sim/simbackend.h"
#include "platform/settingsstore.h"
#include "port/portpanel.h"
#include "remote/serversession.h"
#include "remote/wireprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
constexpr int kWarmUp = 200;
constexpr int kQueries = 1000; // per round
constexpr int kRounds = 5;     // alternating, so machine noise falls on both alike
constexpr int kIdleMs = 3000;

struct Samples {
    std::vector<qint64> ns; // one per query
    qint64 totalNs = 0;
    int failures = 0;
};

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    double perSecond = 0;
    int failures = 0;
};

Figures summarise(Samples samples) {
    Figures figures;
    figures.failures = samples.failures;
    std::sort(samples.ns.begin(), samples.ns.end());
    if (!samples.ns.empty()) {
        figures.medianUs = double(samples.ns[samples.ns.size() / 2]) / 1000.0;
        figures.p99Us = double(samples.ns[samples.ns.size() * 99 / 100]) / 1000.0;
        figures.perSecond = double(samples.ns.size()) / (double(samples.totalNs) / 1e9);
    }
    return figures;
}

// Runs on a worker thread with blocking socket calls, so the server's thread only serves.
Samples queryLoop(quint16 port, QByteArray login, QByteArray query) {
    Samples samples;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        samples.failures = kQueries;
        return samples;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!login.isEmpty()) {
        socket.write(login);
        if (!socket.waitForReadyRead(10000)) {
            samples.failures = kQueries;
            return samples;
        }
        socket.readAll();
    }
    samples.ns.reserve(kQueries);
    QElapsedTimer total;
    for (int i = 0; i < kWarmUp + kQueries; ++i) {
        if (i == kWarmUp)
            total.start();
        QElapsedTimer one;
        one.start();
        socket.write(query);
        socket.flush();
        if (!socket.waitForReadyRead(5000)) {
            ++samples.failures;
            continue;
        }
        socket.readAll();
        if (i >= kWarmUp)
            samples.ns.push_back(one.nsecsElapsed());
    }
    samples.totalNs = total.nsecsElapsed();
    if (!login.isEmpty()) {
        // Like the client's Disconnect: the server closes and listens again at once.
        socket.write(wire::encode(wire::kClose));
        socket.flush();
        if (!socket.waitForDisconnected(5000))
            ++samples.failures;
    }
    return samples;
}

void runAgainst(quint16 port, const QByteArray& login, const QByteArray& query, Samples& into) {
    QFutureWatcher<Samples> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<Samples>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(queryLoop, port, login, query));
    loop.exec(); // the servers live on this thread
    const Samples round = watcher.result();
    into.ns.insert(into.ns.end(), round.ns.begin(), round.ns.end());
    into.totalNs += round.totalNs;
    into.failures += round.failures;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void print(const char* name, const Figures& f) {
    std::printf("%-26s median %8.1f us   p99 %8.1f us   %9.0f queries/s   failures %d\n", name,
                f.medianUs, f.p99Us, f.perSecond, f.failures);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.ini")));
    QString error;
    auto sim = SimBackend::open(dir.filePath(QStringLiteral("sim-port")), &error);
    if (!sim) {
        std::fprintf(stderr, "simulated port: %s\n", qPrintable(error));
        return 1;
    }
    Port port(std::move(sim));
    ConsoleNotifier notifier;
    notifier.quiet = true;
    PortPanel panel(PortPanel::Role::Server, port, settings, notifier);
    panel.selectPort();
    ServerSession server(panel, settings);
    server.wsServer().setListenAddress(QHostAddress::LocalHost);
    server.setPort(0);
    server.start();
    if (!server.listening()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.lblStatus()));
        return 1;
    }

    QTcpServer echo; // the floor: read a message, write it back
    echo.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&echo, &QTcpServer::newConnection, &echo, [&echo] {
        while (QTcpSocket* s = echo.nextPendingConnection()) {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    const QByteArray query = wire::encode(wire::kStatusQuery);
    const QByteArray login = wire::encode(wire::passwordRequest(QString()));
    std::printf("Status queries over loopback, one at a time: %d rounds of %d (after %d warm-up) "
                "against each, alternating\n",
                kRounds, kQueries, kWarmUp);
    Samples sessionSamples;
    Samples echoSamples;
    for (int round = 0; round < kRounds; ++round) {
        runAgainst(server.wsServer().listeningPort(), login, query, sessionSamples);
        runAgainst(echo.serverPort(), QByteArray(), query, echoSamples);
    }
    const Figures session = summarise(sessionSamples);
    const Figures floor = summarise(echoSamples);
    print("server session (sim port)", session);
    print("echo server", floor);
    std::printf("ratio session/echo: median %.2f x, p99 %.2f x, rate %.2f\n",
                session.medianUs / floor.medianUs, session.p99Us / floor.p99Us,
                session.perSecond / floor.perSecond);

    // Idle: listening, nobody connected; the watch and the port auto-check keep ticking.
    QEventLoop idle;
    QTimer::singleShot(500, &idle, &QEventLoop::quit); // let the last client go
    idle.exec();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(kIdleMs, &idle, &QEventLoop::quit);
    idle.exec();
    const double cpu = processCpuSeconds() - cpuBefore;
    std::printf("idle server: %.3f ms CPU in %.1f s = %.4f %% of one core (listening: %s)\n",
                cpu * 1000.0, double(wall.elapsed()) / 1000.0,
                100.0 * cpu / (double(wall.elapsed()) / 1000.0), server.listening() ? "yes" : "no");
    return session.failures == 0 && floor.failures == 0 ? 0 : 1;
}
