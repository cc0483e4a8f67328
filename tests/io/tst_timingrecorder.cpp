// The timing record as the program feeds it: the port's own writes and readings, one
// sample per change, on the --port-log time line, bounded.

#include "app/portpanel.h"
#include "fixture.h"
#include "io/timingrecorder.h"

#include <QSignalSpy>
#include <QTest>

class TstTimingRecorder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsWhatThePanelDoes();
    void timesAreThoseOfThePortLog();
    void otherAddressesAndUnchangedReadingsLeaveNoSample();
    void boundedHistoryKeepsTheNewest();
    void levelsAtATime();
};

void TstTimingRecorder::recordsWhatThePanelDoes() {
    Fixture f;
    TimingRecorder recorder;
    recorder.attach(*f.port);
    PortPanel panel(PortPanel::Role::Client, *f.port, *f.settings, f.notifier);
    panel.selectPort(); // its probe readings come before any address is known
    QVERIFY(recorder.samples().empty());
    recorder.setDataAddress(panel.dataAddress());
    panel.refresh(); // the first readings: data, then status become known
    QCOMPARE(recorder.samples().size(), size_t(2));
    QVERIFY(recorder.current().dataKnown && recorder.current().statusKnown);
    panel.setValueText("9");
    panel.set();
    QCOMPARE(recorder.current().data, quint8(9));
    QVERIFY(panel.toggleSimulatedInput(12)); // a write to the status register, then a reading
    QCOMPARE(recorder.current().status & 0x20, 0);
    panel.reset();
    QCOMPARE(recorder.current().data, quint8(0));
    QCOMPARE(recorder.samples().size(), size_t(5));
}

void TstTimingRecorder::timesAreThoseOfThePortLog() {
    Fixture f;
    QString error;
    QVERIFY(f.port->setTraceFile(f.path("trace.log"), &error));
    TimingRecorder recorder;
    recorder.attach(*f.port);
    recorder.setDataAddress(0x378);
    for (int v : {1, 2, 4, 8})
        f.port->writeRegister(0x378, quint8(v));
    QFile trace(f.path("trace.log"));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = trace.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(recorder.samples()[size_t(i)].us, lines[i].split(' ').first().toLongLong());
        QCOMPARE(int(recorder.samples()[size_t(i)].data), int(lines[i].split(' ').last().toInt()));
    }
}

void TstTimingRecorder::otherAddressesAndUnchangedReadingsLeaveNoSample() {
    Fixture f;
    TimingRecorder recorder;
    recorder.attach(*f.port);
    QSignalSpy added(&recorder, &TimingRecorder::sampleAdded);
    f.port->writeRegister(0x378, 5); // no address yet
    recorder.setDataAddress(0x378);
    f.port->readRegister(0x379);
    f.port->readRegister(0x379); // the same reading again
    f.port->writeRegister(0x278, 7);
    f.port->writeRegister(0x379, 7); // the status register is read, never written, on hardware
    f.port->readRegister(0x378);     // data known now by the reading...
    f.port->writeRegister(0x378, 5); // ...and a write of the same byte changes nothing
    f.port->readRegister(0x37A);
    QCOMPARE(added.size(), 2);
    // Another port: nothing known of it, said by one sample.
    recorder.setDataAddress(0x278);
    QCOMPARE(added.size(), 3);
    QVERIFY(!recorder.current().dataKnown && !recorder.current().statusKnown);
}

void TstTimingRecorder::boundedHistoryKeepsTheNewest() {
    TimingRecorder recorder;
    recorder.setDataAddress(0x378);
    recorder.setCapacity(100);
    for (int i = 0; i < 250; ++i)
        recorder.access(0x378, quint8(i), true, 1000 + i);
    QCOMPARE(recorder.samples().size(), size_t(100));
    QCOMPARE(recorder.dropped(), qint64(150));
    QCOMPARE(recorder.samples().front().us, qint64(1150));
    QCOMPARE(int(recorder.samples().back().data), 249);
    // Line marks are held to the same bound.
    for (int i = 0; i < 250; ++i)
        recorder.markLine(i % 7 + 1, 1000 + i);
    QCOMPARE(recorder.lineMarks().size(), size_t(100));
    QCOMPARE(recorder.lineMarks().front().us, qint64(1150));
    QCOMPARE(recorder.lineMarks().back().line, 249 % 7 + 1);
}

void TstTimingRecorder::levelsAtATime() {
    TimingRecorder recorder;
    recorder.setDataAddress(0x378);
    recorder.access(0x378, 3, true, 100);
    recorder.access(0x379, 127, false, 200);
    recorder.access(0x378, 4, true, 300);
    QVERIFY(!recorder.at(99).dataKnown);
    QCOMPARE(int(recorder.at(100).data), 3);
    QCOMPARE(int(recorder.at(299).data), 3);
    QVERIFY(!recorder.at(199).statusKnown);
    QCOMPARE(int(recorder.at(250).status), 127);
    QCOMPARE(int(recorder.at(5000).data), 4);
}

QTEST_GUILESS_MAIN(TstTimingRecorder)
#include "tst_timingrecorder.moc"
