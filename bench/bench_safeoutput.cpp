// How long the outputs stay as they were once the program is gone: a headless server on
// the simulated port with a safe byte, ended by SIGKILL (the watchdog writes) and, side by
// side, by SIGTERM (the program writes itself). The delay runs from the signal to the
// moment the simulated data register holds the safe byte, polled every 50 us.
//   bench_safeoutput [path/to/velumor] [rounds]

#include "hw/sim/simbackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr quint8 kSafe = 0;
constexpr quint8 kPowerOn = 255;
constexpr qint64 kGiveUpNs = 2'000'000'000;

// Nanoseconds from the signal to the safe byte; -1 when it never came.
qint64 oneRound(const QString& velumor, int signal) {
    QTemporaryDir dir;
    const QString sim = dir.filePath(QStringLiteral("sim-port"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELUMOR_TCP_PORT"), QStringLiteral("0"));
    p.setProcessEnvironment(env);
    p.start(velumor, {"--headless", "--server", "--port-backend", "sim", "--sim-state", sim,
                      "--settings", dir.filePath(QStringLiteral("settings.ini")), "--safe-output",
                      QString::number(kSafe), "--power-on-output", QString::number(kPowerOn)});
    if (!p.waitForStarted(10000))
        return -1;
    QByteArray said;
    QElapsedTimer wait;
    wait.start();
    while (!(said.contains("outputs fall to") && said.contains("Listening")) &&
           wait.elapsed() < 10000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        said += p.readAllStandardError();
    }
    auto port = SimBackend::open(sim, nullptr);
    if (!port || port->read(0x378) != kPowerOn) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.processId()), signal);
    const timespec pause{0, 50'000};
    while (port->read(0x378) != kSafe && clock.nsecsElapsed() < kGiveUpNs)
        ::nanosleep(&pause, nullptr);
    const qint64 ns = port->read(0x378) == kSafe ? clock.nsecsElapsed() : -1;
    p.waitForFinished(10000);
    return ns;
}

void report(const char* what, std::vector<qint64> ns, int missed) {
    std::sort(ns.begin(), ns.end());
    if (ns.empty()) {
        std::printf("%-28s no safe byte in %d rounds\n", what, missed);
        return;
    }
    const auto ms = [](qint64 v) { return double(v) / 1e6; };
    std::printf("%-28s median %7.2f ms   min %7.2f ms   max %7.2f ms   (%zu rounds, %d missed)\n",
                what, ms(ns[ns.size() / 2]), ms(ns.front()), ms(ns.back()), ns.size(), missed);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString velumor =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELUMOR_APP_PATH);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::vector<qint64> killed, terminated;
    int killedMissed = 0, terminatedMissed = 0;
    for (int i = 0; i < rounds; ++i) {
        // Alternating, so machine noise falls on both alike.
        if (const qint64 k = oneRound(velumor, SIGKILL); k >= 0)
            killed.push_back(k);
        else
            ++killedMissed;
        if (const qint64 t = oneRound(velumor, SIGTERM); t >= 0)
            terminated.push_back(t);
        else
            ++terminatedMissed;
    }
    std::printf("Signal to safe byte on the simulated port:\n");
    report("SIGKILL (watchdog writes)", killed, killedMissed);
    report("SIGTERM (program writes)", terminated, terminatedMissed);
    return killedMissed + terminatedMissed == 0 ? 0 : 1;
}
