// Stations on one mosquitto broker (its own on a free loopback port): the time from a
// command's publish to the port write (1,000 commands, median and p99), with one station
// on the broker and again with many beside it, sent by a plain client and by the client
// window's remote panel (Set through the broker); and the idle CPU share per station.

#include "../tests/fixture.h"
#include "../tests/fleet/brokerfixture.h"
#include "app/station.h"
#include "fleet/fleetremote.h"
#include "fleet/fleetstation.h"
#include "app/portpanel.h"
#include "remote/clientsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Number of timed commands per run; each run also sends kWarmUp untimed ones first.
constexpr int kCommands = 1000;
// The first 50 sends of each run are not recorded, so connection set-up and first-use costs stay
// out of the figures.
constexpr int kWarmUp = 50;
constexpr int kIdleMs = 10000;

// A server-role panel on the fixture's port, with a FleetStation on that panel's state joined to
// the broker under the given name. fx is declared first so it is built before and destroyed after
// panel and station, which use its port and settings.
struct BenchStation {
    Fixture fx;
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<FleetStation> station;
    BenchStation(const Broker& broker, const QString& name) {
        panel = std::make_unique<PortPanel>(PortPanel::Role::Server, *fx.port, *fx.settings,
                                            fx.notifier);
        panel->selectPort();
        fleet::Config c;
        c.broker = *fleet::parseBrokerUrl(broker.url(), nullptr);
        c.station = name;
        station = std::make_unique<FleetStation>(panel->state(), c, createMqttLink());
        station->start();
    }
};

// A client station whose remote panel drives one station through the broker.
struct PanelClient {
    Fixture fx;
    fleet::Config config;
    // Built from fx's members, so it must stay declared after fx, which is initialised first.
    AppContext context{*fx.port, *fx.settings, fx.notifier, QString()};
    std::unique_ptr<Station> station;
    PanelClient(const Broker& broker, const QString& target) {
        config.broker = *fleet::parseBrokerUrl(broker.url(), nullptr);
        config.station = QStringLiteral("panel");
        // The context points at this struct's own config, which lives exactly as long as the
        // station using it.
        context.fleet = &config;
        station = std::make_unique<Station>(Station::Mode::Client, context);
        station->create();
        station->client()->useStation(target);
    }
    bool ready() const { return station->client()->connected(); }
    // Goes the way a user would: the value goes into the panel's text, then the client session
    // sends it through the broker.
    void set(int value) {
        station->panel().setValueText(QString::number(value));
        station->client()->sendValue();
    }
};

bool waitFor(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

// User plus system CPU of this whole process, so every station living here is counted together.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Publish, wait for the write, next: the latencies in microseconds.
std::vector<double> latencies(BenchStation& target, const std::function<void(int)>& send) {
    std::vector<double> result;
    QElapsedTimer clock;
    qint64 sentAt = 0;
    qint64 lastAt = -1;
    // This connection is made before the per-command loop's, so on the same thread lastAt is set
    // before the loop quits.
    QObject::connect(target.station.get(), &FleetStation::commandApplied, target.station.get(),
                     [&](quint8) { lastAt = clock.nsecsElapsed(); });
    clock.start();
    for (int i = 0; i < kWarmUp + kCommands; ++i) {
        // Reset before each send, so a 5 s timeout with no commandApplied shows up as lastAt < 0.
        lastAt = -1;
        sentAt = clock.nsecsElapsed();
        // i % 256 keeps each value in 0..255, the range of the quint8 that commandApplied carries.
        send(i % 256);
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(target.station.get(), &FleetStation::commandApplied, &loop,
                         &QEventLoop::quit);
        guard.start(5000);
        loop.exec();
        if (lastAt < 0) {
            std::fprintf(stderr, "command %d was not applied\n", i);
            // An empty result makes report print nothing for that row.
            return {};
        }
        if (i >= kWarmUp)
            result.push_back(double(lastAt - sentAt) / 1000.0);
    }
    std::sort(result.begin(), result.end());
    return result;
}

void report(const char* what, const std::vector<double>& us) {
    if (us.empty())
        return;
    // For 1,000 sorted samples this is index 500, the upper of the two middle values.
    const double median = us[us.size() / 2];
    // 1,000 × 0.99 gives index 990, always below size() for any non-empty vector.
    const double p99 = us[size_t(double(us.size()) * 0.99)];
    std::printf("%-34s median %7.0f us   p99 %7.0f us   max %7.0f us\n", what, median, p99,
                us.back());
}

// CPU seconds over wall seconds, as a percentage, shared out per station: 0.05 s of CPU in 10 s is
// 0.5 %, or 0.01 % each for 50 stations.
double idleCpuPercentPerStation(int stations) {
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A plain event loop: QTest::qWait would wake a hundred times a second itself.
    QEventLoop loop;
    QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0) * 100.0 / stations;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int many = argc > 1 ? QByteArray(argv[1]).toInt() : 50;
    if (Broker::binary().isEmpty()) {
        std::fprintf(stderr, "no mosquitto broker here (Debian package mosquitto)\n");
        // 77 is the exit status that test harnesses such as Automake's count as skipped rather
        // than failed.
        return 77;
    }
    Broker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "the broker did not start\n");
        return 1;
    }
    // A plain broker client that publishes raw commands to a station's data-set topic.
    Watcher commander;
    if (!commander.open(broker))
        return 1;

    std::vector<std::unique_ptr<BenchStation>> fleetOf;
    fleetOf.push_back(std::make_unique<BenchStation>(broker, QStringLiteral("s0")));
    if (!waitFor([&] { return fleetOf[0]->station->isConnected(); }, 20000))
        return 1;
    // Half a second to settle after the connection, before timing starts.
    QTest::qWait(500);
    std::printf("command to port write over loopback, %d commands:\n", kCommands);
    auto byCommander = [&commander](const QString& name) {
        return [&commander, name](int value) {
            commander.send(fleet::dataSetTopic(name), QByteArray::number(value));
        };
    };
    report("one station on the broker", latencies(*fleetOf[0], byCommander(QStringLiteral("s0"))));
    {
        // A client station of its own: not there while the idle share is measured.
        PanelClient panel(broker, QStringLiteral("s0"));
        if (!waitFor([&] { return panel.ready(); }, 20000))
            return 1;
        report("remote panel Set, one station",
               latencies(*fleetOf[0], [&panel](int value) { panel.set(value); }));
    }
    std::printf("idle CPU, one station: %.3f %% of one core\n", idleCpuPercentPerStation(1));

    // Stations s1 to s(many-1) join s0, so fleetOf[i] is always named s{i}.
    for (int i = 1; i < many; ++i)
        fleetOf.push_back(std::make_unique<BenchStation>(broker, QStringLiteral("s%1").arg(i)));
    const bool allOnline = waitFor(
        [&] {
            return std::all_of(fleetOf.begin(), fleetOf.end(),
                               [](const auto& s) { return s->station->isConnected(); });
        },
        60000);
    if (!allOnline) {
        std::fprintf(stderr, "not every station came online\n");
        return 1;
    }
    QTest::qWait(1000);
    const QByteArray label = QByteArray::number(many) + " stations on the broker";
    // With the default of 50 this is s25, the same station as fleetOf[25] below.
    const QString middle = QStringLiteral("s%1").arg(many / 2);
    report(label.constData(), latencies(*fleetOf[size_t(many / 2)], byCommander(middle)));
    {
        PanelClient panel(broker, middle);
        if (!waitFor([&] { return panel.ready(); }, 20000))
            return 1;
        const QByteArray panelLabel = "remote panel Set, " + QByteArray::number(many) + " stations";
        report(panelLabel.constData(),
               latencies(*fleetOf[size_t(many / 2)], [&panel](int value) { panel.set(value); }));
    }
    // Every station is idle here, and any panel client was destroyed when its scope ended, so the
    // process's CPU is split evenly over many.
    std::printf("idle CPU, %d stations in this process: %.3f %% of one core per station\n", many,
                idleCpuPercentPerStation(many));
    return 0;
}
