// Script runs on the simulated port, headless: SLEEP accuracy, CPU while waiting, line
// throughput against bare port writes, and memory over many {LOOP} passes. One run prints
// every figure side by side.

#include "app/panelscripthost.h"
#include "app/portpanel.h"
#include "base/notifier.h"
#include "base/realtime.h"
#include "base/rtkitclient.h"
#include "base/settingsstore.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"
#include "script/scriptinterpreter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// One complete headless client per measurement: a temporary directory holding the settings file
// and the simulated port, the port, a panel over it, and an interpreter driving the panel through
// the host. Members are destroyed in reverse order, so the interpreter, host and panel go before
// the port and settings they hold references to; reordering the fields would leave them dangling
// during destruction.
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Port> port;
    ConsoleNotifier notifier;
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<PanelScriptHost> host;
    std::unique_ptr<ScriptInterpreter> interpreter;

    Window() {
        notifier.quiet = true;
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        QString error;
        auto sim = SimBackend::open(dir.filePath(QStringLiteral("sim-port")), &error);
        // Without the simulated port no figure can be measured, so the whole benchmark stops here.
        if (!sim)
            qFatal("simulated port: %s", qPrintable(error));
        port = std::make_unique<Port>(std::move(sim));
        // The panel keeps references to the port, settings and notifier, which is why those fields
        // are declared above it.
        panel = std::make_unique<PortPanel>(PortPanel::Role::Client, *port, *settings, notifier);
        panel->selectPort();
        panel->setAutoCheck(false);
        panel->refresh();
        host = std::make_unique<PanelScriptHost>(*panel);
        interpreter = std::make_unique<ScriptInterpreter>(*host, notifier);
    }

    // Runs the script to its end (or until stopped from a handler).
    void run(const QString& script) {
        // The quit connection is made before the run starts, so the runEnded signal is not missed;
        // loop.exec() then blocks until the interpreter reports the end, or a handler stops it.
        interpreter->setScript(script);
        QEventLoop loop;
        QObject::connect(interpreter.get(), &ScriptInterpreter::runEnded, &loop, &QEventLoop::quit);
        interpreter->startOrStop();
        loop.exec();
    }
};

// User plus system CPU time of the whole process, all threads, in seconds; divided by wall time it
// gives the share of one core used, e.g. 0.02 s over 2 s is 1 %.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ru_maxrss is a high-water mark in KiB on Linux: it never falls, so later readings show only
// growth past the earlier peak.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// All times are in milliseconds of lateness, negative when a wait ended early; early counts those,
// and cpuShare is filled only by measureSleep.
struct Lateness {
    int count = 0;
    double minMs = 0, medianMs = 0, p95Ms = 0, p99Ms = 0, maxMs = 0;
    int early = 0;
    double cpuShare = 0;
};

// Works on a sorted copy; an empty list gives count 0 and all figures 0. The median is the upper
// middle value for even counts.
Lateness summarize(QList<double> late) {
    Lateness result;
    std::sort(late.begin(), late.end());
    result.count = int(late.size());
    if (late.isEmpty())
        return result;
    result.minMs = late.first();
    result.maxMs = late.last();
    result.medianMs = late[late.size() / 2];
    // Nearest-rank percentile, index ceil(n*p/100)-1, capped at the last element: with 150 samples
    // p95 is index (14250+99)/100-1 = 142 and p99 is index 148; with 100 samples p99 is index 98.
    result.p95Ms = late[std::min<qsizetype>(late.size() - 1, (late.size() * 95 + 99) / 100 - 1)];
    result.p99Ms = late[std::min<qsizetype>(late.size() - 1, (late.size() * 99 + 99) / 100 - 1)];
    result.early = int(std::count_if(late.begin(), late.end(), [](double d) { return d < 0; }));
    return result;
}

// Alternating writes around each wait; lateness is the gap between the two traced writes
// minus the wait, so it includes the lines' own cost.
Lateness measureSleep(const QString& sleepLine, int waitMs, int waits,
                      const TimingMode* realTime = nullptr, Scheduling* scheduling = nullptr) {
    Window w;
    // Real-time timing applies to the interpreter only when a mode is given; the scheduling then
    // defaults to the system's.
    if (realTime)
        w.interpreter->setTimingMode(*realTime,
                                     scheduling ? *scheduling : realtime::systemScheduling());
    const QString trace = w.dir.filePath(QStringLiteral("trace"));
    QString error;
    // The timestamps of the measurement come only from this trace, so a trace that cannot be
    // opened ends the benchmark.
    if (!w.port->setTraceFile(trace, &error))
        qFatal("%s", qPrintable(error));
    QString script;
    // waits+1 DEC lines alternating 1P and 2P with the sleep line between each pair, so each wait
    // is bracketed by two writes with different values; waits=2 gives DEC 1P, SLEEP, DEC 2P,
    // SLEEP, DEC 1P.
    for (int i = 0; i <= waits; ++i) {
        script += QStringLiteral("DEC %1P\r\n").arg(i % 2 + 1);
        if (i < waits)
            script += sleepLine + QLatin1String("\r\n");
    }
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    w.run(script);
    Lateness result;
    // CPU share covers only the script run, not building the Window or reading the trace.
    result.cpuShare = (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);

    QFile file(trace);
    file.open(QIODevice::ReadOnly);
    QList<qint64> at;
    // Only data-register writes count; the first field of a trace line, up to the first space, is
    // the timestamp, divided by 1000 below to give milliseconds.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains(" out 0x378 "))
            at << line.left(line.indexOf(' ')).toLongLong();
    }
    QList<double> late;
    for (qsizetype i = 1; i < at.size(); ++i)
        late << double(at[i] - at[i - 1]) / 1000.0 - waitMs;
    // summarize returns a fresh Lateness, so the CPU share is kept aside and put back.
    const double share = result.cpuShare;
    result = summarize(late);
    result.cpuShare = share;
    return result;
}

// The platform's own precision: a bare precise single-shot timer, no script, no port.
Lateness measureBareTimer(int waitMs, int waits, const TimingMode* realTime = nullptr) {
    sched_param param{};
    param.sched_priority = realTime ? realTime->priority : 0;
    // Switches the calling thread itself to SCHED_FIFO for the whole loop; the code restores
    // SCHED_OTHER afterwards so later measurements on this thread run at normal priority.
    if (realTime) // the whole loop: it only waits
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    QList<double> late;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    // Each timeout records the time since the timer was last armed, then rearms it, so every wait
    // is measured from its own start and the handler's work between waits is not counted; the loop
    // ends after exactly waits samples.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        late << double(clock.nsecsElapsed()) / 1e6 - waitMs;
        if (late.size() == waits) {
            loop.quit();
            return;
        }
        clock.start();
        timer.start(waitMs);
    });
    clock.start();
    timer.start(waitMs);
    loop.exec();
    if (realTime) {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    return summarize(late);
}

// One busy process per core at normal priority, each ending itself after a while even if
// this process dies first.
class Load {
public:
    explicit Load(int seconds) {
        // sysconf returns -1 on failure, which the max turns into one process.
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            // Child: dies with SIGKILL if the parent dies, ends by the default SIGALRM action
            // after the given seconds, and spins on a volatile counter so the loop cannot be
            // optimised away; it never returns into the parent's code.
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                alarm(unsigned(seconds));
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            // A failed fork (-1) is skipped, so processes() reports how many busy children
            // actually run.
            if (pid > 0)
                m_children << pid;
        }
    }
    // Kills every child first, then reaps each one, so none is left as a zombie.
    ~Load() {
        for (pid_t pid : m_children)
            kill(pid, SIGKILL);
        for (pid_t pid : m_children)
            waitpid(pid, nullptr, 0);
    }
    int processes() const { return int(m_children.size()); }

private:
    QList<pid_t> m_children;
};

// What rtkit does for a desktop user, done by this process where it may (root,
// CAP_SYS_NICE): the lender thread under SCHED_RR, so the loan can be measured here.
class SelfGrantingKit : public RealtimeKit {
public:
    bool limits(Limits* limits, QString*) override {
        limits->maxRealtimePriority = 20; // rtkit's shipped MaxRealtimePriority
        // 200000 µs is 0.2 s of real-time CPU before the kernel limit applies.
        limits->rttimeUSecMax = 200000;   // and RTTimeUSecMax
        return true;
    }
    // The thread id is used as a kernel tid; SCHED_RESET_ON_FORK makes anything forked from the
    // thread start under normal scheduling. error must not be null, as it is written on refusal.
    bool makeThreadRealtime(quint64 thread, int priority, QString* error) override {
        sched_param param{};
        param.sched_priority = priority;
        if (sched_setscheduler(pid_t(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
            return true;
        *error = QStringLiteral("SCHED_RR refused");
        return false;
    }
};

// The system's scheduling, with rtkit's grant played by the kit above.
class SelfGrantingScheduling : public Scheduling {
public:
    // Only the rtkit request differs from the system's scheduling; the CPU limit and FIFO take are
    // passed straight through.
    bool limitRealtimeCpu(qint64 microseconds, QString* error) override {
        return realtime::systemScheduling().limitRealtimeCpu(microseconds, error);
    }
    bool takeFifo(int priority, QString* error) override {
        return realtime::systemScheduling().takeFifo(priority, error);
    }
    bool askRtkit(int priority, QString* error) override {
        // Grants SCHED_RR to whichever thread calls this, identified by gettid.
        return m_kit.makeThreadRealtime(quint64(gettid()), priority, error);
    }

private:
    SelfGrantingKit m_kit;
};

// Prints p99, not p95, in the fourth figure column.
void printLatenessRow(const char* name, const Lateness& l) {
    std::printf("  %-30s %5d %8.3f %8.3f %8.3f %8.3f %6d\n", name, l.count, l.minMs, l.medianMs,
                l.p99Ms, l.maxMs, l.early);
}

// SLEEP 20MS and a bare 20 ms timer, at rest and with every core busy, each with and
// without real-time priority where the system permits it.
void underLoad() {
    const int waitMs = 20;
    const int waits = 150;
    // Probed once; every real-time row below uses this mode.
    const TimingMode mode = realtime::probe();
    // The rtkit way, measured where this process can play rtkit's part (last: it sets
    // RLIMIT_RTTIME for the process, as rtkit demands).
    TimingMode loan;
    // The rtkit loan is probed only when plain real-time is available, since the self-granting kit
    // needs the same rights.
    if (mode.realTime) {
        SelfGrantingKit kit;
        loan = realtime::probeRtkit(kit, QStringLiteral("measured"));
    }
    std::printf("\nUnder load: SLEEP %dMS lateness (ms; SLEEP from the port trace, write to write "
                "minus the wait), %d waits each;\n%s\n",
                waitMs, waits, qPrintable(mode.statusText()));
    std::printf("  %-30s %5s %8s %8s %8s %8s %6s\n", "", "waits", "min", "median", "p99", "max",
                "early");
    // First at rest, then under load; the unique_ptr destroys Load at the end of each pass,
    // killing its children before the next pass or function return.
    for (bool loaded : {false, true}) {
        std::unique_ptr<Load> load;
        if (loaded) {
            // Children also end on their own after 120 s.
            load = std::make_unique<Load>(120);
            QThread::msleep(200); // let them take the cores
        }
        const char* where = loaded ? "load" : "rest";
        const QByteArray sleepName = QByteArray("SLEEP, ") + where;
        const QByteArray bareName = QByteArray("bare QTimer, ") + where;
        const QString sleepLine = QStringLiteral("SLEEP %1MS").arg(waitMs);
        printLatenessRow(sleepName.constData(), measureSleep(sleepLine, waitMs, waits));
        printLatenessRow(bareName.constData(), measureBareTimer(waitMs, waits));
        // Real-time rows appear only when the probe reported real-time priority.
        if (mode.realTime) {
            printLatenessRow((sleepName + ", real-time").constData(),
                             measureSleep(sleepLine, waitMs, waits, &mode));
            printLatenessRow((bareName + ", real-time").constData(),
                             measureBareTimer(waitMs, waits, &mode));
        }
        if (loan.realTime) {
            SelfGrantingScheduling granting;
            printLatenessRow((sleepName + ", rtkit grant").constData(),
                             measureSleep(sleepLine, waitMs, waits, &loan, &granting));
        }
        if (load)
            std::printf("  (%d busy processes)\n", load->processes());
    }
}

// Pulse widths as the port shows them: the gap between consecutive traced writes of a
// DEC / SLEEP series minus the wait, so everything between two writes counts.
Lateness measurePulses(int waitMs, int waits, const TimingMode& mode) {
    // Same measurement as SLEEP lateness, always with the given timing mode and the system's
    // scheduling.
    return measureSleep(QStringLiteral("SLEEP %1MS").arg(waitMs), waitMs, waits, &mode);
}

// The machine's own limit: a bare real-time thread sleeping to absolute deadlines, each
// from the previous wake-up, measured the same way.
Lateness measureBareNanosleep(int waitMs, int waits, const TimingMode& mode) {
    QList<double> late;
    // late is written only inside the thread and read after join, so no locking is needed.
    std::thread thread([&] {
        sched_param param{};
        param.sched_priority = mode.priority;
        // With rtkit the thread stays at normal priority; FIFO is taken only for a direct
        // real-time mode.
        if (mode.realTime && !mode.rtkit)
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        timespec last{};
        clock_gettime(CLOCK_MONOTONIC, &last);
        for (int i = 0; i < waits; ++i) {
            // Each deadline is the previous actual wake-up plus the wait, not the previous
            // deadline, so lateness does not accumulate. Normalising: tv_nsec 995,000,000 plus 10
            // ms is 1,005,000,000, giving one more second and 5,000,000 ns.
            timespec until = last;
            until.tv_nsec += long(waitMs) * 1000000;
            until.tv_sec += until.tv_nsec / 1000000000;
            until.tv_nsec %= 1000000000;
            // clock_nanosleep returns the error number itself; on EINTR the same absolute deadline
            // is simply retried.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            late << double((now.tv_sec - last.tv_sec) * 1000000000LL +
                           (now.tv_nsec - last.tv_nsec)) /
                            1e6 -
                        waitMs;
            last = now;
        }
    });
    thread.join();
    return summarize(late);
}

// Ratio is the row's p95 over the bare loop's p95, so the bare row itself shows 1.00; 0 is printed
// when the bare p95 is not positive, avoiding a division by zero.
void printPulseRow(const char* name, const Lateness& l, const Lateness& bare) {
    std::printf("  %-34s %5d %8.3f %8.3f %8.3f %8.3f %6d %8.2f\n", name, l.count, l.minMs,
                l.medianMs, l.p95Ms, l.maxMs, l.early, bare.p95Ms > 0 ? l.p95Ms / bare.p95Ms : 0.0);
}

// SLEEP 20MS and SLEEP 10MS pulse trains from the port trace, at rest and with one busy
// process per core, beside a bare real-time nanosleep loop in the same conditions.
void pulseWidths() {
    const int waits = 150;
    const TimingMode mode = realtime::probe();
    std::printf("\nPulse widths from the port trace: lateness (ms; write to write minus the wait),"
                " %d pulses each;\n%s; ratio: p95 over the bare loop's p95\n",
                waits, qPrintable(mode.statusText()));
    std::printf("  %-34s %5s %8s %8s %8s %8s %6s %8s\n", "", "waits", "min", "p50", "p95", "max",
                "early", "ratio");
    for (bool loaded : {false, true}) {
        std::unique_ptr<Load> load;
        if (loaded) {
            load = std::make_unique<Load>(120);
            QThread::msleep(200);
        }
        const char* where = loaded ? "load" : "rest";
        for (int waitMs : {20, 10}) {
            // The bare loop runs first, in the same rest or load condition as the script row
            // beside it.
            const Lateness bare = measureBareNanosleep(waitMs, waits, mode);
            const Lateness script = measurePulses(waitMs, waits, mode);
            const QByteArray bareName =
                QByteArray("bare nanosleep ") + QByteArray::number(waitMs) + " ms, " + where;
            const QByteArray scriptName =
                QByteArray("SLEEP ") + QByteArray::number(waitMs) + "MS pulses, " + where;
            printPulseRow(bareName.constData(), bare, bare);
            printPulseRow(scriptName.constData(), script, bare);
        }
        if (load)
            std::printf("  (%d busy processes)\n", load->processes());
    }
}

double waitingCpuShare(int seconds) {
    Window w;
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    w.run(QStringLiteral("SLEEP %1").arg(seconds));
    return (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

// Writes straight to the port, bypassing panel and interpreter: the baseline the other throughput
// rows are divided by. i is truncated to 8 bits, so values cycle 0 to 255.
double barePortOutPerSecond(int count) {
    Window w;
    const quint16 address = w.panel->dataAddress();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        w.port->writeRegister(address, quint8(i));
    return count / (double(timer.nsecsElapsed()) / 1e9);
}

double panelSetPerSecond(int count) {
    Window w;
    QList<QString> values;
    // Value strings are built before the timer starts, so formatting is not timed.
    for (int i = 0; i < 256; ++i)
        values << QString::number(i);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        w.panel->setValueText(values[i % 256]);
        w.panel->set(false);
    }
    return count / (double(timer.nsecsElapsed()) / 1e9);
}

// From the first line's write to the end of the run.
double scriptLinesPerSecond(int count) {
    Window w;
    QString script;
    // count lines with values 0 to 255 repeating; chopping the last CR LF leaves exactly count
    // lines with no empty line at the end.
    for (int i = 0; i < count; ++i)
        script += QStringLiteral("DEC %1P\r\n").arg(i % 256);
    script.chop(2);
    QElapsedTimer timer;
    bool started = false;
    // Timing starts at the first write, so setting the script and starting the run are excluded;
    // count writes span count-1 intervals, hence the count-1 below.
    QObject::connect(w.port.get(), &Port::written, w.interpreter.get(), [&] {
        if (!started) {
            timer.start();
            started = true;
        }
    });
    w.run(script);
    return (count - 1) / (double(timer.nsecsElapsed()) / 1e9);
}

struct LoopMemory {
    long afterFirstKiB = 0;
    long afterAllKiB = 0;
    double seconds = 0;
};

// Each pass of the script writes once, so counting written signals counts passes; at pass first
// the peak RSS is taken, at pass all the run is stopped and run() returns.
LoopMemory loopMemory(int first, int all) {
    Window w;
    w.interpreter->setStartWait(0); // the 100 ms before each pass would take hours
    LoopMemory result;
    int passes = 0;
    QObject::connect(w.port.get(), &Port::written, w.interpreter.get(), [&] {
        ++passes;
        if (passes == first)
            result.afterFirstKiB = peakRssKiB();
        if (passes == all)
            w.interpreter->stop();
    });
    QElapsedTimer timer;
    timer.start();
    w.run(QStringLiteral("# pass\r\nDEC 1P\r\n{LOOP}\r\n"));
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    // Since peak RSS never falls, the difference to afterFirstKiB is growth beyond the peak
    // reached by the first passes.
    result.afterAllKiB = peakRssKiB();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const int waits = 100;
    const int lines = 100000;

    std::printf("Velumor script benchmark (simulated port, headless, one process)\n\n");

    // Each series uses 100 waits; the cpuShare of the two SLEEP series is reused in the CPU table
    // below.
    const Lateness slow = measureSleep(QStringLiteral("SLEEP 100MS"), 100, waits);
    const Lateness fast = measureSleep(QStringLiteral("SLEEP 10MS"), 10, waits);
    const Lateness bareSlow = measureBareTimer(100, waits);
    const Lateness bareFast = measureBareTimer(10, waits);
    std::printf("SLEEP lateness from the port trace (ms; write to write minus the wait),\n"
                "beside a bare precise QTimer (the platform's own precision on this machine)\n");
    std::printf("  %-18s %5s %8s %8s %8s %8s %6s\n", "", "waits", "min", "median", "p99", "max",
                "early");
    for (const auto& [name, l] :
         {std::pair{"SLEEP 100MS", slow}, std::pair{"bare QTimer 100 ms", bareSlow},
          std::pair{"SLEEP 10MS", fast}, std::pair{"bare QTimer 10 ms", bareFast}})
        std::printf("  %-18s %5d %8.3f %8.3f %8.3f %8.3f %6d\n", name, l.count, l.minMs, l.medianMs,
                    l.p99Ms, l.maxMs, l.early);

    underLoad();
    pulseWidths();

    // A two-second plain SLEEP with no writes, for the CPU share while only waiting.
    const double idle = waitingCpuShare(2);
    std::printf("\nCPU time / wall time while a script waits\n");
    std::printf("  SLEEP 2 alone            %7.3f %%\n", idle * 100);
    std::printf("  SLEEP 100MS series       %7.3f %%\n", slow.cpuShare * 100);
    std::printf("  SLEEP 10MS series        %7.3f %%\n", fast.cpuShare * 100);

    // All three rows use the same number of writes, and the set and script rows are shown as
    // fractions of the bare rate.
    const double bare = barePortOutPerSecond(lines);
    const double set = panelSetPerSecond(lines);
    const double script = scriptLinesPerSecond(lines);
    std::printf("\nThroughput, %d writes each (per second)\n", lines);
    std::printf("  bare Port::writeRegister       %12.0f   1.000\n", bare);
    std::printf("  value box + Set          %12.0f   %.3f of bare\n", set, set / bare);
    std::printf("  script DEC lines         %12.0f   %.3f of bare, %.3f of Set\n", script,
                script / bare, script / set);

    // Peak RSS after 1000 passes against after 100000 passes.
    const LoopMemory memory = loopMemory(1000, 100000);
    std::printf("\nPeak RSS over {LOOP} passes (start wait 0 ms, %.1f s for all passes)\n",
                memory.seconds);
    std::printf("  after   1000 passes      %8ld KiB\n", memory.afterFirstKiB);
    std::printf("  after 100000 passes      %8ld KiB   difference %ld KiB\n", memory.afterAllKiB,
                memory.afterAllKiB - memory.afterFirstKiB);
    return 0;
}
