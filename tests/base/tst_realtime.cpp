// Real-time timing threads where the system permits them: the probe tells the truth, a
// timing thread is raised with RLIMIT_RTTIME in place first on both ways (direct and
// rtkit), the caller's thread never, and it can be turned off.

#include "base/realtime.h"
#include "base/rtkitclient.h"

#include <QTest>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// rtkit as the tests want it: it answers with the given limits, refuses, or grants (and
// then, where this process may, really puts the thread under SCHED_RR, as rtkit does).
class KitDouble : public RealtimeKit {
public:
    QString limitsError;
    QString callError;
    int maxPriority = 20;
    qint64 rttimeMax = 5000000;
    bool actuallyRaises = true;
    // What the call saw.
    int calls = 0;
    quint64 thread = 0;
    int priority = 0;
    rlim_t rttimeAtCall = 0;

    bool limits(Limits* limits, QString* error) override {
        if (!limitsError.isEmpty()) {
            *error = limitsError;
            return false;
        }
        limits->maxRealtimePriority = maxPriority;
        limits->rttimeUSecMax = rttimeMax;
        return true;
    }
    bool makeThreadRealtime(quint64 tid, int prio, QString* error) override {
        ++calls;
        thread = tid;
        priority = prio;
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        rttimeAtCall = limit.rlim_max;
        if (!callError.isEmpty()) {
            *error = callError;
            return false;
        }
        if (actuallyRaises) {
            sched_param param{};
            param.sched_priority = prio;
            sched_setscheduler(pid_t(tid), SCHED_RR | SCHED_RESET_ON_FORK, &param);
        }
        return true;
    }
};

const QString kNotPermitted = QStringLiteral("real-time not permitted: Operation not permitted");

// Raises a fresh thread as a timing thread; whether it took, and whether it then ran
// under a real-time policy.
std::pair<bool, bool> raiseOnAThread(const TimingMode& mode, Scheduling& scheduling) {
    bool took = false;
    bool raised = false;
    std::thread thread([&] {
        took = realtime::raiseTimingThread(mode, scheduling);
        raised = realtime::isRaised();
    });
    thread.join();
    return {took, raised};
}

// The system's scheduling with rtkit's part played by a kit double; records what was
// asked, in order.
class RecordingScheduling : public Scheduling {
public:
    explicit RecordingScheduling(RealtimeKit* kit = nullptr, bool act = false)
        : m_kit(kit), m_act(act) {}
    QStringList calls;
    bool refuseLimit = false;

    bool limitRealtimeCpu(qint64 microseconds, QString* error) override {
        calls << QStringLiteral("rttime %1").arg(microseconds);
        if (refuseLimit)
            return false;
        return !m_act || realtime::systemScheduling().limitRealtimeCpu(microseconds, error);
    }
    bool takeFifo(int priority, QString* error) override {
        calls << QStringLiteral("fifo %1").arg(priority);
        return !m_act || realtime::systemScheduling().takeFifo(priority, error);
    }
    bool askRtkit(int priority, QString* error) override {
        calls << QStringLiteral("rtkit %1").arg(priority);
        return !m_kit || m_kit->makeThreadRealtime(quint64(gettid()), priority, error);
    }

private:
    RealtimeKit* m_kit;
    bool m_act;
};

} // namespace

class TstRealtime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void probeMatchesWhatTheThreadGets();
    void turnedOffByTheEnvironment();
    void rtkitDecides_data();
    void rtkitDecides();
    void boundBeforePriority_data();
    void boundBeforePriority();
};

void TstRealtime::probeMatchesWhatTheThreadGets() {
    const TimingMode mode = realtime::probe();
    QVERIFY(!realtime::isRaised()); // probing leaves the thread as it was
    QVERIFY(!mode.reason.isEmpty());
    if (!mode.realTime) {
        QVERIFY(mode.statusText().startsWith("Timing: normal (real-time not permitted"));
        QCOMPARE(raiseOnAThread(mode, realtime::systemScheduling()), std::make_pair(false, false));
        QSKIP(qPrintable(mode.statusText()));
    }
    QVERIFY(mode.statusText().startsWith("Timing: real-time (SCHED_FIFO"));
    QVERIFY(mode.priority >= 1 && mode.priority <= realtime::kPriority);
    QCOMPARE(raiseOnAThread(mode, realtime::systemScheduling()), std::make_pair(true, true));
    QVERIFY(!realtime::isRaised()); // only the timing thread
    // Bounded: a runaway at real-time priority cannot hold a CPU for long.
    rlimit rttime{};
    QCOMPARE(getrlimit(RLIMIT_RTTIME, &rttime), 0);
    QVERIFY(rttime.rlim_max != RLIM_INFINITY && rttime.rlim_cur != RLIM_INFINITY);
    QVERIFY(rttime.rlim_max <= rlim_t(realtime::kRealtimeCpuBoundUs));
    QVERIFY(rttime.rlim_cur <= rttime.rlim_max);
}

void TstRealtime::turnedOffByTheEnvironment() {
    qputenv("VELUMOR_REALTIME", "0");
    const TimingMode mode = realtime::probe();
    qunsetenv("VELUMOR_REALTIME");
    QVERIFY(!mode.realTime);
    RecordingScheduling scheduling;
    QCOMPARE(raiseOnAThread(mode, scheduling), std::make_pair(false, false));
    QVERIFY(scheduling.calls.isEmpty());
    QCOMPARE(mode.statusText(), QString("Timing: normal (real-time turned off by "
                                        "VELUMOR_REALTIME=0)"));
}

void TstRealtime::rtkitDecides_data() {
    QTest::addColumn<QString>("limitsError");
    QTest::addColumn<QString>("callError");
    QTest::addColumn<int>("maxPriority");
    QTest::addColumn<bool>("actuallyRaises");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("askedPriority");

    const QString normal = "Timing: normal (" + kNotPermitted + "; rtkit: ";
    QTest::newRow("no rtkit on the bus")
        << "The name org.freedesktop.RealtimeKit1 was not provided by any .service files"
        << "" << 20 << true
        << normal + "The name org.freedesktop.RealtimeKit1 was not provided by any .service files)"
        << 0;
    QTest::newRow("no system bus") << "no system bus"
                                   << "" << 20 << true << normal + "no system bus)" << 0;
    QTest::newRow("no priority offered")
        << ""
        << "" << 0 << true << normal + "no real-time priority offered)" << 0;
    QTest::newRow("refused") << ""
                             << "Operation not permitted" << 20 << true
                             << normal + "Operation not permitted)" << 10;
    QTest::newRow("yes, but the thread stays normal")
        << ""
        << "" << 20 << false << normal + "the thread did not become real-time)" << 10;
    QTest::newRow("granted") << ""
                             << "" << 20 << true << "Timing: real-time (SCHED_RR 10, rtkit)" << 10;
    QTest::newRow("granted below our priority")
        << ""
        << "" << 5 << true << "Timing: real-time (SCHED_RR 5, rtkit)" << 5;
}

void TstRealtime::rtkitDecides() {
    QFETCH(QString, limitsError);
    QFETCH(QString, callError);
    QFETCH(int, maxPriority);
    QFETCH(bool, actuallyRaises);
    QFETCH(QString, status);
    QFETCH(int, askedPriority);
    if (actuallyRaises && callError.isEmpty() && limitsError.isEmpty() && maxPriority > 0 &&
        geteuid() != 0)
        QSKIP("granting needs a process that may set another thread's policy, as rtkit does");
    KitDouble kit;
    kit.limitsError = limitsError;
    kit.callError = callError;
    kit.maxPriority = maxPriority;
    kit.rttimeMax = 4000000;
    kit.actuallyRaises = actuallyRaises;
    const TimingMode mode = realtime::probeRtkit(kit, kNotPermitted);
    QCOMPARE(mode.statusText(), status);
    QCOMPARE(mode.realTime, status.startsWith("Timing: real-time"));
    QCOMPARE(kit.priority, askedPriority);
    if (kit.calls) {
        // A helper thread of this process is asked for, never the caller, and rtkit's
        // bound on real-time CPU time is in place before it is asked.
        QVERIFY(kit.thread != quint64(gettid()));
        QVERIFY(kit.rttimeAtCall <= 4000000);
    }
    QVERIFY(!realtime::isRaised());
    if (mode.realTime) {
        QCOMPARE(mode.rttimeUSec, qint64(4000000) < realtime::kRealtimeCpuBoundUs
                                      ? qint64(4000000)
                                      : realtime::kRealtimeCpuBoundUs);
        RecordingScheduling scheduling(&kit);
        QCOMPARE(raiseOnAThread(mode, scheduling), std::make_pair(true, true));
        QVERIFY(!realtime::isRaised());
    }
}

void TstRealtime::boundBeforePriority_data() {
    QTest::addColumn<bool>("rtkit");
    QTest::addColumn<qint64>("rttime");
    QTest::addColumn<bool>("refuseLimit");
    QTest::addColumn<QStringList>("calls");
    const QString bound = QStringLiteral("rttime %1").arg(realtime::kRealtimeCpuBoundUs);
    QTest::newRow("SCHED_FIFO") << false << qint64(0) << false << QStringList{bound, "fifo 7"};
    QTest::newRow("rtkit") << true << qint64(5000000) << false << QStringList{bound, "rtkit 7"};
    QTest::newRow("rtkit allowing less")
        << true << qint64(50000) << false << QStringList{"rttime 50000", "rtkit 7"};
    QTest::newRow("bound refused: no real-time")
        << false << qint64(0) << true << QStringList{bound};
    QTest::newRow("bound refused, rtkit: no real-time")
        << true << qint64(5000000) << true << QStringList{bound};
}

// Wherever real-time is taken, directly or through rtkit, RLIMIT_RTTIME (soft and hard) is
// set first; without it no priority is asked. Runs unprivileged: the facility is a double.
void TstRealtime::boundBeforePriority() {
    QFETCH(bool, rtkit);
    QFETCH(qint64, rttime);
    QFETCH(bool, refuseLimit);
    QFETCH(QStringList, calls);
    TimingMode mode;
    mode.realTime = true;
    mode.rtkit = rtkit;
    mode.priority = 7;
    mode.rttimeUSec = rttime;
    RecordingScheduling scheduling;
    scheduling.refuseLimit = refuseLimit;
    const auto [took, raised] = raiseOnAThread(mode, scheduling);
    QCOMPARE(took, !refuseLimit);
    QVERIFY(!raised); // the double changes nothing
    QCOMPARE(scheduling.calls, calls);
}

QTEST_GUILESS_MAIN(TstRealtime)
#include "tst_realtime.moc"
