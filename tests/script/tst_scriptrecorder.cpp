/*
 * Tests drive a ScriptRecorder through an injected clock: a lambda returns a local variable that
 * each case sets before record, so the gaps between writes are exact. Between start and stop, each
 * recorded byte becomes a 'DEC nP' line and each gap a 'SLEEP nMS' line, all ending in CR LF.
 * Writes recorded outside a recording are dropped. The recorded text is then split and recognised
 * to show it runs as commands without failure.
 */
#include "script/scriptline.h"
#include "script/scriptrecorder.h"

#include <QTest>

class TstScriptRecorder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsWritesWithGaps_data();
    void recordsWritesWithGaps();
    void nothingOutsideARecording();
};

void TstScriptRecorder::recordsWritesWithGaps_data() {
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QList<int>{} << QList<qint64>{} << QString();
    // The first write gets no SLEEP before it, even at 1000 ms after the clock's start.
    QTest::newRow("one") << QList<int>{5} << QList<qint64>{1000} << "DEC 5P\r\n";
    // Gaps are the differences of consecutive times: 350 - 100 = 250 and 1350 - 350 = 1000.
    QTest::newRow("three") << QList<int>{1, 0, 128} << QList<qint64>{100, 350, 1350}
                           << "DEC 1P\r\nSLEEP 250MS\r\nDEC 0P\r\nSLEEP 1000MS\r\nDEC 128P\r\n";
    // A gap shorter than the shortest wait is written as that wait, which the run makes.
    QTest::newRow("faster than a wait")
        << QList<int>{3, 4} << QList<qint64>{10, 12} << "DEC 3P\r\nSLEEP 10MS\r\nDEC 4P\r\n";
}

void TstScriptRecorder::recordsWritesWithGaps() {
    QFETCH(QList<int>, values);
    QFETCH(QList<qint64>, times);
    QFETCH(QString, expected);
    qint64 now = 0;
    // The clock captures now by reference, so now must outlive the recorder.
    ScriptRecorder recorder([&now] { return now; });
    recorder.start();
    QVERIFY(recorder.recording());
    for (int i = 0; i < values.size(); ++i) {
        now = times.at(i);
        recorder.record(quint8(values.at(i)));
    }
    const QString text = recorder.stop();
    QCOMPARE(text, expected);
    QVERIFY(!recorder.recording());
    // What was recorded runs as written: every line a command, no failure.
    for (const QString& line : scriptline::splitScriptLines(text)) {
        // The trailing CR LF leaves an empty last line, which is skipped.
        if (line.isEmpty())
            continue;
        const scriptline::Line r = scriptline::recognizeLine(line, true);
        QVERIFY2(r.kind == scriptline::Kind::Dec || r.kind == scriptline::Kind::Sleep,
                 qPrintable(line));
        QCOMPARE(r.failure, scriptline::Failure::None);
    }
}

void TstScriptRecorder::nothingOutsideARecording() {
    qint64 now = 0;
    ScriptRecorder recorder([&now] { return now; });
    // This write comes before start and is dropped, so the write at 500 is the first one and has
    // no SLEEP.
    recorder.record(1);
    recorder.start();
    now = 500;
    recorder.record(2);
    QCOMPARE(recorder.stop(), QStringLiteral("DEC 2P\r\n"));
    recorder.record(3);
    recorder.start(); // a new recording starts empty
    QCOMPARE(recorder.stop(), QString());
}

QTEST_GUILESS_MAIN(TstScriptRecorder)
#include "tst_scriptrecorder.moc"
