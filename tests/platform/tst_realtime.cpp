// Real-time waits where the system permits them: the probe tells the truth, raising and
// lowering change the calling thread's policy, and it can be turned off.

#include "platform/realtime.h"

#include <QTest>

class TstRealtime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void probeMatchesWhatTheThreadGets();
    void turnedOffByTheEnvironment();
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

QTEST_GUILESS_MAIN(TstRealtime)
#include "tst_realtime.moc"
