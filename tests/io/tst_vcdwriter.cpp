// The timing file as viewers read it: written by VcdWriter, read back by GTKWave's and
// sigrok's own readers, levels and times compared with the samples that went in.

#include "hw/port.h"
#include "io/vcdwriter.h"
#include "vcdread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

TimingSample sample(qint64 us, int data, int status) {
    TimingSample s;
    s.us = us;
    s.data = quint8(data < 0 ? 0 : data);
    s.dataKnown = data >= 0;
    s.status = quint8(status < 0 ? 0 : status);
    s.statusKnown = status >= 0;
    return s;
}

// A run in short: the first reading, power-on 0, two writes in one microsecond, pin 12
// grounded (status 95), pin 10 grounded instead (63), 255 out. Pin 11's register bit is
// 0 throughout.
std::deque<TimingSample> knownTrace() {
    return {sample(120, -1, 127),   sample(150, 0, 127),   sample(1200, 9, 127),
            sample(1200, 129, 127), sample(3400, 129, 95), sample(5000, 129, 63),
            sample(7777, 255, 63)};
}

// The trace to path through the export, or through the live writer sample by sample; both
// finished at 9000 us.
bool writeTrace(const std::deque<TimingSample>& trace, const QString& path, bool live,
                VcdWriter::Vector vector, QString* error) {
    if (!live)
        return VcdWriter::exportSamples(trace, 9000, path, vector, error);
    VcdWriter writer(vector);
    if (!writer.open(path, error))
        return false;
    for (const TimingSample& s : trace)
        writer.write(s);
    return writer.finish(9000, error);
}

} // namespace

class TstVcdWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changesOfOneSample_data();
    void changesOfOneSample();
    void readBackByGtkwave_data();
    void readBackByGtkwave();
    void readBackBySigrok_data();
    void readBackBySigrok();
    void closedWhenTheWriterGoes();
    void writeFailureToldOnce();
    void unwritablePathRefused();
};

void TstVcdWriter::changesOfOneSample_data() {
    QTest::addColumn<int>("previousData"); // -2: no previous sample
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("lastTime");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("first, nothing known")
        << -2 << -1 << -1 << qint64(-1)
        << QByteArray("#500\nx!\nx\"\nx#\nx$\nx%\nx&\nx'\nx(\nx)\nx*\nx+\nx,\nx-\nbxxxxxxxx .\n");
    QTest::newRow("one bit and the byte")
        << 8 << 9 << 127 << qint64(400) << QByteArray("#500\n1!\nb00001001 .\n");
    QTest::newRow("same time: no second stamp")
        << 8 << 9 << 127 << qint64(500) << QByteArray("1!\nb00001001 .\n");
    QTest::newRow("nothing changed") << 9 << 9 << 127 << qint64(400) << QByteArray();
}

void TstVcdWriter::changesOfOneSample() {
    QFETCH(int, previousData);
    QFETCH(int, data);
    QFETCH(int, status);
    QFETCH(qint64, lastTime);
    QFETCH(QByteArray, text);
    const TimingSample before = sample(100, previousData, 127);
    const TimingSample now = sample(500, data, status);
    QCOMPARE(VcdWriter::changes(previousData == -2 ? nullptr : &before, now,
                                VcdWriter::Vector::Include, &lastTime),
             text);
}

void TstVcdWriter::readBackByGtkwave_data() {
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("vector");
    QTest::newRow("live, lines only (the default)") << true << false;
    QTest::newRow("export, lines only") << false << false;
    QTest::newRow("export with the vector") << false << true;
    QTest::newRow("live with the vector") << true << true;
}

void TstVcdWriter::readBackByGtkwave() {
    QFETCH(bool, live);
    QFETCH(bool, vector);
    if (!vcdread::haveGtkwave())
        QSKIP("GTKWave's vcd2fst/fst2vcd are not installed (build.sh test installs gtkwave)");
    QTemporaryDir dir;
    const QString path = dir.filePath("run.vcd");
    QString error;
    QVERIFY2(writeTrace(knownTrace(), path, live,
                        vector ? VcdWriter::Vector::Include : VcdWriter::Vector::Omit, &error),
             qPrintable(error));
    const auto changes = vcdread::throughGtkwave(path, &error);
    QVERIFY2(changes, qPrintable(error));
    auto valueAt = [&](const QString& name, qint64 us) {
        QString value;
        for (const vcdread::Change& c : *changes) {
            if (c.name == name && c.time <= us)
                value = c.value;
        }
        return value;
    };
    // The byte from its lines, D7 first, as the vector would show it.
    auto byteAt = [&](qint64 us) {
        QString bits;
        for (int bit = 7; bit >= 0; --bit)
            bits += valueAt(QStringLiteral("D%1").arg(bit), us);
        return bits;
    };
    QCOMPARE(byteAt(130), QString("xxxxxxxx"));
    QCOMPARE(byteAt(1199), QString("00000000"));
    QCOMPARE(byteAt(1200), QString("10000001"));
    QCOMPARE(byteAt(7777), QString("11111111"));
    QVERIFY(changes->constLast().time <= 9000);
    if (!vector) {
        QVERIFY(valueAt("data", 9000).isEmpty());
    } else {
        QCOMPARE(valueAt("data", 130), QString("xxxxxxxx"));
        QCOMPARE(valueAt("data", 1199), QString("00000000"));
        QCOMPARE(valueAt("data", 1200), QString("10000001"));
        QCOMPARE(valueAt("data", 7777), QString("11111111"));
    }
    // Inputs as on the connector: grounded pin 12 reads 0 at 3400; pin 11 as the register.
    QCOMPARE(valueAt("pin12", 3399), QString("1"));
    QCOMPARE(valueAt("pin12", 3400), QString("0"));
    QCOMPARE(valueAt("pin11", 4999), QString("0"));
    QCOMPARE(valueAt("pin11", 5000), QString("0"));
    QCOMPARE(valueAt("pin10", 5000), QString("0"));
    QCOMPARE(valueAt("pin10", 4999), QString("1"));
    QCOMPARE(valueAt("pin15", 9000), QString("1"));
}

void TstVcdWriter::readBackBySigrok_data() {
    QTest::addColumn<bool>("live");
    QTest::newRow("live writer") << true;
    QTest::newRow("export") << false;
}

// The default form as sigrok reads it, every change to the last one.
void TstVcdWriter::readBackBySigrok() {
    QFETCH(bool, live);
    if (!vcdread::haveSigrok())
        QSKIP("sigrok-cli is not installed (build.sh test installs it)");
    QTemporaryDir dir;
    const QString path = dir.filePath("run.vcd");
    QString error;
    std::deque<TimingSample> trace = knownTrace();
    trace.pop_front(); // sigrok knows no "x"
    QVERIFY2(writeTrace(trace, path, live, VcdWriter::Vector::Omit, &error), qPrintable(error));
    const auto samples = vcdread::throughSigrok(path, &error);
    QVERIFY2(samples, qPrintable(error));
    QCOMPARE(samples->channels, (QStringList{"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
                                             "pin10", "pin11", "pin12", "pin13", "pin15"}));
    QVERIFY(samples->rows.size() >= 9000);
    // Each sample's levels hold from its time to the next one's, to the microsecond.
    for (size_t i = 0; i < trace.size(); ++i) {
        const TimingSample& s = trace[i];
        if (i + 1 < trace.size() && trace[i + 1].us == s.us)
            continue; // overwritten in the same microsecond
        const qint64 until = i + 1 < trace.size() ? trace[i + 1].us - 1 : 8999;
        for (qint64 us : {s.us, until}) {
            for (int bit = 0; bit < 8; ++bit)
                QCOMPARE(samples->level(us, QStringLiteral("D%1").arg(bit)),
                         int((s.data >> bit) & 1));
            for (int pin : TimingRecorder::kInputPins)
                QCOMPARE(samples->level(us, QStringLiteral("pin%1").arg(pin)),
                         int((s.status >> TimingRecorder::statusBitOfPin(pin)) & 1));
        }
    }
    QCOMPARE(samples->level(1199, "D7"), 0);
    QCOMPARE(samples->level(1200, "D7"), 1);
    QCOMPARE(samples->level(7777, "D1"), 1); // the last change
}

// A live file closed by the program's end (the writer going) ends with a timestamp after
// its last change, so the last change is not lost to readers.
void TstVcdWriter::closedWhenTheWriterGoes() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.vcd");
    QString error;
    {
        VcdWriter writer;
        QVERIFY2(writer.open(path, &error), qPrintable(error));
        writer.write(sample(0, 5, 127));
        while (Port::processMicroseconds() < 1) {
        } // the end is after the change
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QVERIFY(!lines.contains("$var wire 8 . data [7:0] $end")); // lines only by default
    QVERIFY(lines.constLast().startsWith('#'));
    qint64 stamps = 0;
    for (const QByteArray& line : lines)
        stamps += line.startsWith('#') ? 1 : 0;
    QCOMPARE(stamps, 2);
}

void TstVcdWriter::writeFailureToldOnce() {
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full to stand for a full disk");
    VcdWriter writer;
    QSignalSpy problems(&writer, &VcdWriter::problem);
    QString error;
    QVERIFY2(writer.open("/dev/full", &error), qPrintable(error));
    for (const TimingSample& s : knownTrace())
        writer.write(s);
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems.first().first().toString().contains("the run goes on"));
}

void TstVcdWriter::unwritablePathRefused() {
    QTemporaryDir dir;
    VcdWriter writer;
    QString error;
    QVERIFY(!writer.open(dir.filePath("no/such/folder/run.vcd"), &error));
    QVERIFY2(error.startsWith("Cannot write the timing file"), qPrintable(error));
    QVERIFY(
        !VcdWriter::exportSamples(knownTrace(), 0, dir.path(), VcdWriter::Vector::Include, &error));
    // A full disk in an export says so.
    if (QFile::exists("/dev/full")) {
        error.clear();
        QVERIFY(!VcdWriter::exportSamples(knownTrace(), 9000, "/dev/full", VcdWriter::Vector::Omit,
                                          &error));
        QVERIFY2(error.startsWith("Writing the timing file"), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(TstVcdWriter)
#include "tst_vcdwriter.moc"
