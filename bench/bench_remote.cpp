// Status queries over loopback: a server session on the simulated port beside a minimal
// echo server, one query after another from a blocking client thread; then the server's
// CPU share while it listens with nobody connected; then the client's requests made in
// one event-loop turn, with several gaps between them, against a reader on another
// thread (how often two reach it in one read); and the cost of one more line in the
// client's log of 20,000 messages, the whole text set again against an append.

#include "app/panellocalport.h"
#include "base/notifier.h"
#include "base/settingsstore.h"
#include "gui/remotebinding.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"
#include "app/portpanel.h"
#include "remote/clientsession.h"
#include "remote/serversession.h"
#include "remote/wireprotocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <future>
#include <thread>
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

// Runs the event loop until done() holds or timeoutMs pass.
template <typename Done> bool waitUntil(Done done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// A peer on its own thread that keeps every read apart, with blocking calls like a
// busy server that reads when it gets round to it.
std::vector<QByteArray> readApart(QTcpServer* listener) {
    std::vector<QByteArray> reads;
    if (!listener->waitForNewConnection(10000))
        return reads;
    QTcpSocket* socket = listener->nextPendingConnection();
    while (socket->state() == QAbstractSocket::ConnectedState) {
        if (socket->waitForReadyRead(2000))
            reads.push_back(socket->readAll());
        else if (socket->state() == QAbstractSocket::ConnectedState)
            break;
    }
    if (socket->bytesAvailable() > 0)
        reads.push_back(socket->readAll());
    delete socket;
    return reads;
}

// readApart on its own thread, listening on a free loopback port.
struct ApartReader {
    ApartReader() {
        std::future<quint16> ready = m_portReady.get_future();
        reads = std::async(std::launch::async, [this] {
            QTcpServer listener;
            listener.listen(QHostAddress::LocalHost, 0);
            m_portReady.set_value(listener.serverPort());
            return readApart(&listener);
        });
        m_port = ready.get();
    }
    quint16 port() const { return m_port; }
    std::future<std::vector<QByteArray>> reads;

private:
    std::promise<quint16> m_portReady;
    quint16 m_port = 0;
};

struct GapFigures {
    int pairs = 0;
    int merged = 0;           // reads that held more than one request
    double secondDelayMs = 0; // mean: the second request's wait before it left
};

// Pairs of requests (a status query and a Set) made in one turn.
GapFigures requestPairs(ClientSession& client, int gapMs, int pairs) {
    GapFigures figures;
    figures.pairs = pairs;
    ApartReader reader;
    auto& reads = reader.reads;
    client.setPort(reader.port());
    client.setServerAddress(QStringLiteral("127.0.0.1"));
    client.connectToServer();
    client.loginDelay().stop(); // no password: a bare reader
    if (!waitUntil([&] { return client.tcp().online(); }, 5000)) {
        figures.merged = -1;
        return figures;
    }
    client.tcp().sendGap().setInterval(gapMs);
    double delaySum = 0;
    for (int i = 0; i < pairs; ++i) {
        QElapsedTimer clock;
        clock.start();
        client.checkRemote();
        client.sendValue();
        waitUntil(
            [&] {
                return client.tcp().requestsWaiting() == 0 &&
                       client.tcp().socket().bytesToWrite() == 0;
            },
            5000);
        delaySum += double(clock.nsecsElapsed()) / 1e6;
        waitUntil([&] { return !client.tcp().sendGap().isActive(); }, 5000);
    }
    client.tcp().drop();
    for (const QByteArray& read : reads.get())
        if (read != wire::encode(wire::kStatusQuery) && read != QByteArray("9"))
            ++figures.merged;
    figures.secondDelayMs = delaySum / pairs;
    client.tcp().sendGap().setInterval(TcpTarget::kSendGap);
    return figures;
}

// Two threads that only spin, as when the machine's cores are busy.
struct CoresBusy {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit CoresBusy(int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                volatile unsigned long n = 0;
                while (!stop.load(std::memory_order_relaxed))
                    n = n + 1;
            });
    }
    ~CoresBusy() {
        stop = true;
        for (std::thread& t : threads)
            t.join();
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One more message in a log of 20,000: the old way set the whole text again; now the
// core keeps the text and the view gets the new line only.
void logFigures() {
    constexpr int kLines = 20000;
    constexpr int kRounds = 10;
    constexpr int kPerRound = 5;
    const QString reply = QStringLiteral("0       127");
    const QString crLf = QStringLiteral("\r\n");
    QString whole;
    for (int i = 0; i < kLines; ++i)
        whole += reply + crLf;
    QPlainTextEdit before;
    QPlainTextEdit after;
    for (QPlainTextEdit* view : {&before, &after}) {
        view->setReadOnly(true);
        view->resize(400, 200);
        view->show();
    }
    before.setUndoRedoEnabled(false);
    remotebinding::setLog(&before, whole);
    after.setUndoRedoEnabled(false);
    remotebinding::setLog(&after, whole);
    QString oldLog = whole;
    ReplyLog newLog; // the core's log, held at its cap
    while (!newLog.append(reply)) {
    }

    std::vector<double> beforeMs;
    std::vector<double> afterMs;
    QElapsedTimer clock;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            clock.start();
            oldLog = oldLog + reply + crLf;
            remotebinding::setLog(&before, oldLog);
            before.viewport()->repaint();
            beforeMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        for (int i = 0; i < kPerRound; ++i) {
            clock.start();
            newLog.append(reply);
            remotebinding::appendToLog(&after, reply + crLf);
            after.viewport()->repaint();
            afterMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    const double b = median(beforeMs);
    const double a = median(afterMs);
    std::printf("one more message in a log of %d (median of %d, alternating):\n", kLines,
                kRounds * kPerRound);
    std::printf("  whole text set again  %9.3f ms\n  appended              %9.3f ms\n"
                "  ratio before/after    %9.1f x\n",
                b, a, b / a);
}

void print(const char* name, const Figures& f) {
    std::printf("%-26s median %8.1f us   p99 %8.1f us   %9.0f queries/s   failures %d\n", name,
                f.medianUs, f.p99Us, f.perSecond, f.failures);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
    PanelLocalPort local(panel);
    ServerSession server(local, settings);
    server.tcp().setListenAddress(QHostAddress::LocalHost);
    server.setPort(0);
    server.start();
    if (!server.listening()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.statusText()));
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
        runAgainst(server.tcp().listeningPort(), login, query, sessionSamples);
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

    // The client's requests: how often two made in one turn reach a reader in one read.
    PortPanel clientPanel(PortPanel::Role::Client, port, settings, notifier);
    clientPanel.selectPort();
    clientPanel.setValueText(QStringLiteral("9"));
    PanelLocalPort clientLocal(clientPanel);
    ClientSession client(clientLocal, notifier);
    client.load();
    constexpr int kPairs = 100;
    std::printf("two requests in one turn, %d pairs per row, reader on another thread:\n", kPairs);
    bool pairsOk = true;
    for (int busy : {0, 2}) {
        std::unique_ptr<CoresBusy> load;
        if (busy)
            load = std::make_unique<CoresBusy>(busy);
        for (int gap : {-1, 0, 1, 5, TcpTarget::kSendGap}) {
            // -1: no gap and no wait for the socket, as before
            GapFigures f;
            if (gap < 0) {
                f.pairs = kPairs;
                ApartReader reader;
                auto& reads = reader.reads;
                TcpEndpoint raw;
                raw.open(QStringLiteral("127.0.0.1"), reader.port());
                waitUntil([&] { return raw.state() == TcpEndpoint::State::Connected; }, 5000);
                for (int i = 0; i < kPairs; ++i) {
                    raw.send(wire::encode(wire::kStatusQuery));
                    raw.send("9");
                    waitUntil([&] { return raw.bytesToWrite() == 0; }, 5000);
                    QEventLoop settle;
                    QTimer::singleShot(TcpTarget::kSendGap, &settle, &QEventLoop::quit);
                    settle.exec();
                }
                raw.close();
                for (const QByteArray& read : reads.get())
                    if (read != wire::encode(wire::kStatusQuery) && read != QByteArray("9"))
                        ++f.merged;
            } else {
                f = requestPairs(client, gap, kPairs);
            }
            pairsOk = pairsOk && f.merged >= 0;
            std::printf("  %s, %-22s merged reads %3d of %d pairs   second request waits %6.2f "
                        "ms\n",
                        busy ? "cores busy" : "idle      ",
                        gap < 0 ? "one write, no pacing"
                                : qPrintable(QStringLiteral("paced, gap %1 ms").arg(gap)),
                        f.merged, f.pairs, f.secondDelayMs);
        }
    }

    logFigures();
    return session.failures == 0 && floor.failures == 0 && pairsOk ? 0 : 1;
}
