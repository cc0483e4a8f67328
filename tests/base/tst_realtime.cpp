// Real-time waits where the system permits them: the probe tells the truth, raising and
// lowering change the calling thread's policy, and it can be turned off.

#include "base/realtime.h"
#include "base/rtkitclient.h"

#include <QTest>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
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

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

} // namespace

class TstRealtime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void probeMatchesWhatTheThreadGets();
    void turnedOffByTheEnvironment();
    void rtkitDecides_data();
    void rtkitDecides();
    void rtkitLendsOnlyWhileRaised();
    void rtkitLoanEndsAfterItsCpuBound();
};

void TstRealtime::probeMatchesWhatTheThreadGets() {
    const TimingMode mode = realtime::probe();
    QVERIFY(!realtime::isRaised()); // probing leaves the thread as it was
    QVERIFY(!mode.reason.isEmpty());
    if (!mode.realTime) {
        QVERIFY(mode.statusText().startsWith("Timing: normal (real-time not permitted"));
        QVERIFY(!realtime::raise(mode));
        QSKIP(qPrintable(mode.statusText()));
    }
    QVERIFY(mode.statusText().startsWith("Timing: real-time (SCHED_FIFO"));
    QVERIFY(mode.priority >= 1 && mode.priority <= realtime::kPriority);
    QVERIFY(realtime::raise(mode));
    QVERIFY(realtime::isRaised());
    realtime::lower();
    QVERIFY(!realtime::isRaised());
}

void TstRealtime::turnedOffByTheEnvironment() {
    qputenv("VELUMOR_REALTIME", "0");
    const TimingMode mode = realtime::probe();
    qunsetenv("VELUMOR_REALTIME");
    QVERIFY(!mode.realTime);
    QVERIFY(!realtime::raise(mode));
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
    QCOMPARE(realtime::raise(mode), mode.realTime);
    QCOMPARE(realtime::isRaised(), mode.realTime);
    realtime::lower();
    QVERIFY(!realtime::isRaised());
}

void TstRealtime::rtkitLendsOnlyWhileRaised() {
    if (geteuid() != 0)
        QSKIP("needs a process that may set another thread's policy, as rtkit does");
    KitDouble kit;
    const TimingMode mode = realtime::probeRtkit(kit, kNotPermitted);
    QVERIFY(mode.rtkit);
    const auto hook = realtime::onTimeHook(mode);
    for (int round = 0; round < 3; ++round) {
        hook(true);
        QVERIFY(realtime::isRaised());
        // A loan: the thread's own policy is untouched, so nothing outlives lower().
        QCOMPARE(sched_getscheduler(0), SCHED_OTHER);
        hook(false);
        QVERIFY(!realtime::isRaised());
    }
}

void TstRealtime::rtkitLoanEndsAfterItsCpuBound() {
    if (geteuid() != 0)
        QSKIP("needs a process that may set another thread's policy, as rtkit does");
    KitDouble kit;
    const TimingMode mode = realtime::probeRtkit(kit, kNotPermitted);
    QVERIFY(mode.rtkit);
    realtime::raise(mode);
    QVERIFY(realtime::isRaised());
    // A busy stretch while raised: lent to through the first part of the bound, no longer
    // once the lender has seen it used up (however long the lender waits for a CPU).
    const double start = threadCpuMs();
    volatile quint64 spin = 0;
    bool raisedEarly = true;
    int lowChecks = 0;
    while (lowChecks < 2 && threadCpuMs() - start < 5000) {
        for (int i = 0; i < 20000; ++i)
            spin = spin + 1;
        const bool raised = realtime::isRaised();
        if (threadCpuMs() - start < realtime::kRtkitCpuBoundMs / 2)
            raisedEarly = raisedEarly && raised;
        lowChecks = raised ? 0 : lowChecks + 1;
    }
    const double used = threadCpuMs() - start;
    QVERIFY(raisedEarly);
    QVERIFY2(lowChecks == 2, qPrintable(QString("still raised after %1 ms").arg(used)));
    QVERIFY2(used >= realtime::kRtkitCpuBoundMs * 0.8, qPrintable(QString::number(used)));
    realtime::lower();
    // The next wait is lent to again.
    realtime::raise(mode);
    QVERIFY(realtime::isRaised());
    realtime::lower();
}

QTEST_GUILESS_MAIN(TstRealtime)
#include "tst_realtime.moc"
