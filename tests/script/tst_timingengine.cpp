// The timing engine's contract as a window sees it: a wait ends at once on Stop, a client's
// writes land between the script's, edits reach the next pass only, a script without waits
// never asks for real-time (and one with waits asks on the engine's thread, bounded first),
// and the views follow every write in order.

#include "base/realtime.h"
#include "scriptrun.h"

#include <QElapsedTimer>
#include <QLocale>
#include <thread>

using RunEnd = ScriptInterpreter::RunEnd;

namespace {
constexpr int kTimeout = 10000;

// Records what the engine asked of the system and from which thread; changes nothing, so
// it runs unprivileged.
class RecordingScheduling : public Scheduling {
public:
    bool limitRealtimeCpu(qint64 microseconds, QString*) override {
        record(QStringLiteral("rttime %1").arg(microseconds));
        return true;
    }
    bool takeFifo(int priority, QString*) override {
        record(QStringLiteral("fifo %1").arg(priority));
        return true;
    }
    bool askRtkit(int priority, QString*) override {
        record(QStringLiteral("rtkit %1").arg(priority));
        return true;
    }
    QStringList calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    bool onlyOffThread(std::thread::id gui) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& id : m_threads) {
            if (id == gui)
                return false;
        }
        return true;
    }

private:
    void record(const QString& call) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls << call;
        m_threads.push_back(std::this_thread::get_id());
    }
    std::mutex m_lock; // the engine's thread records, the test reads
    QStringList m_calls;
    std::vector<std::thread::id> m_threads;
};

TimingMode realTimeMode(bool rtkit) {
    TimingMode mode;
    mode.realTime = true;
    mode.rtkit = rtkit;
    mode.priority = 10;
    mode.rttimeUSec = rtkit ? 100000 : 0;
    return mode;
}

QString series(const QList<int>& values, const QString& wait) {
    QString script;
    for (int v : values)
        script += QStringLiteral("DEC %1P\r\n%2\r\n").arg(v).arg(wait);
    return script;
}
} // namespace

class TstTimingEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void stopEndsAWaitAtOnce();
    void clientWritesLandBetween();
    void editsReachTheNextPassOnly();
    void realTimeOnlyWithWaits_data();
    void realTimeOnlyWithWaits();
    void viewsFollowEveryWriteInOrder();
    void waitsCountFromTheWriteBefore();
};

// Stop during a long wait: the run ends, the engine's thread is gone (its wait woken, not
// run out), and the line after the wait never runs.
void TstTimingEngine::stopEndsAWaitAtOnce() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nSLEEP 600\r\nDEC 2P"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.interpreter->status(),
                              QStringLiteral("Executing line 2 of 3 (sleep 600 s)"), kTimeout);
    QVERIFY(run.interpreter->engine().threadRunning());
    QElapsedTimer stopping;
    stopping.start();
    run.interpreter->startOrStop();
    // Ten minutes had the wait run out; far less than that is "at once".
    QVERIFY(stopping.elapsed() < 60000);
    QVERIFY(!run.interpreter->engine().threadRunning());
    QVERIFY(!run.interpreter->isRunning());
    QVERIFY(!run.interpreter->sleepTimerActive());
    QCOMPARE(run.lastEnd(), RunEnd::Stopped);
    QCOMPARE(run.interpreter->status(), QStringLiteral("Editing"));
    QCoreApplication::processEvents();
    QCOMPARE(run.writes, QList<int>{1});
}

// A client's write (the panel's Set, as the server session makes it) during the engine's
// wait lands between the script's writes; the script's next write wins after it.
void TstTimingEngine::clientWritesLandBetween() {
    ScriptRun run(false);
    run.interpreter->setScript(
        QStringLiteral("DEC 1P\r\nSLEEP 10MS\r\nDEC 2P\r\nSLEEP 1\r\nDEC 3P\r\nSLEEP 10MS"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.writes.contains(2), kTimeout);
    QVERIFY(run.interpreter->status().endsWith(QLatin1String("(sleep 1 s)")));
    run.panel->setValueText(QStringLiteral("77"));
    QCOMPARE(run.panel->set(false), SetResult::Written);
    QCOMPARE(run.port->readRegister(run.panel->dataAddress()), quint8(77));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    QCOMPARE(run.writes, (QList<int>{1, 2, 77, 3}));
    QCOMPARE(run.port->readRegister(run.panel->dataAddress()), quint8(3));
    QTRY_COMPARE_WITH_TIMEOUT(run.panel->dataText(), QStringLiteral("3"), kTimeout);
}

// The engine's stretch is planned from the pass's own lines: an edit during a wait reaches
// the next pass, whole.
void TstTimingEngine::editsReachTheNextPassOnly() {
    ScriptRun run;
    run.interpreter->setStartWait(0);
    run.interpreter->setScript(
        QStringLiteral("DEC 1P\r\nSLEEP 10MS\r\nDEC 2P\r\nSLEEP 10MS\r\nDEC 3P\r\n{LOOP}"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.writes.contains(2), kTimeout);
    run.interpreter->setScript(
        QStringLiteral("DEC 7P\r\nSLEEP 10MS\r\nDEC 8P\r\nSLEEP 10MS\r\nDEC 9P\r\n{LOOP}"));
    QTRY_VERIFY_WITH_TIMEOUT(run.writes.count(9) >= 2, kTimeout);
    run.interpreter->stop();
    QCoreApplication::processEvents();
    const int firstNew = int(run.writes.indexOf(7));
    QVERIFY(firstNew >= 3);
    // Whole passes of the old lines, then whole passes of the new ones.
    for (int i = 0; i < firstNew; ++i)
        QCOMPARE(run.writes.at(i), 1 + i % 3);
    QCOMPARE(firstNew % 3, 0);
    for (int i = firstNew; i < run.writes.size(); ++i)
        QCOMPARE(run.writes.at(i), 7 + (i - firstNew) % 3);
}

void TstTimingEngine::realTimeOnlyWithWaits_data() {
    QTest::addColumn<bool>("rtkit");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("calls");
    const QString bound = QStringLiteral("rttime %1").arg(realtime::kRealtimeCpuBoundUs);
    QTest::newRow("no waits, SCHED_FIFO permitted")
        << false << series({1, 2, 3}, QStringLiteral("# no wait")) << QStringList();
    QTest::newRow("no waits, rtkit")
        << true << series({1, 2, 3}, QStringLiteral("# no wait")) << QStringList();
    QTest::newRow("waits, SCHED_FIFO permitted")
        << false << series({1, 2, 3}, QStringLiteral("SLEEP 10MS"))
        << QStringList{bound, "fifo 10"};
    QTest::newRow("waits, rtkit") << true << series({1, 2, 3}, QStringLiteral("SLEEP 10MS"))
                                  << QStringList{"rttime 100000", "rtkit 10"};
}

// A script without waits never starts the engine, so nothing is raised; one with waits
// raises the engine's thread once for the run, RLIMIT_RTTIME first, never the GUI thread.
void TstTimingEngine::realTimeOnlyWithWaits() {
    QFETCH(bool, rtkit);
    QFETCH(QString, script);
    QFETCH(QStringList, calls);
    ScriptRun run;
    RecordingScheduling scheduling;
    run.interpreter->setTimingMode(realTimeMode(rtkit), scheduling);
    run.interpreter->setScript(script);
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    QCOMPARE(run.writes, (QList<int>{1, 2, 3}));
    QCOMPARE(scheduling.calls(), calls);
    QVERIFY(scheduling.onlyOffThread(std::this_thread::get_id()));
    QVERIFY(!realtime::isRaised());
    QVERIFY(!run.interpreter->engine().threadRunning()); // the run's thread ended with it
}

// Every write of the engine reaches the value box and the data view, a moment later and
// never out of order; the status line and the current line follow the run.
void TstTimingEngine::viewsFollowEveryWriteInOrder() {
    ScriptRun run;
    QList<int> values;
    QList<int> data;
    QList<int> lines;
    QObject::connect(run.panel.get(), &PortPanel::valueTextChanged, run.panel.get(),
                     [&](const QString& text) { values << text.toInt(); });
    QObject::connect(run.panel.get(), &PortPanel::dataTextChanged, run.panel.get(),
                     [&](const QString& text) { data << text.toInt(); });
    QObject::connect(run.interpreter.get(), &ScriptInterpreter::currentLineChanged,
                     run.interpreter.get(), [&](int line) { lines << line; });
    QList<int> written;
    for (int v = 1; v <= 30; ++v)
        written << v;
    run.interpreter->setScript(series(written, QStringLiteral("SLEEP 10MS")));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.writes, written);
    QCOMPARE(values, written); // the box shows each DEC's byte read back, in turn
    QVERIFY(std::is_sorted(data.begin(), data.end()));
    QCOMPARE(data.last(), 30);
    QCOMPARE(run.panel->valueText(), QStringLiteral("30"));
    QList<int> expectedLines;
    for (int line = 1; line <= 61; ++line)
        expectedLines << line;
    expectedLines << 0;
    QCOMPARE(lines, expectedLines);
}

// A wait counts from the write before it, on the port's own time line: no pulse is
// shorter than its wait.
void TstTimingEngine::waitsCountFromTheWriteBefore() {
    ScriptRun run;
    const QString trace = run.path(QStringLiteral("trace"));
    QVERIFY(run.port->setTraceFile(trace, nullptr));
    run.interpreter->setScript(series({1, 2, 1, 2, 1, 2}, QStringLiteral("SLEEP 10MS")) +
                               QStringLiteral("# end"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<qint64> at;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains(" out "))
            at << line.left(line.indexOf(' ')).toLongLong();
    }
    QCOMPARE(at.size(), 6);
    for (qsizetype i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= 10000, qPrintable(QString::number(at[i] - at[i - 1])));
}

QTEST_GUILESS_MAIN(TstTimingEngine)
#include "tst_timingengine.moc"
