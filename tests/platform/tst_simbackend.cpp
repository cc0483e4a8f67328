/*
 * Tests SimBackend, which keeps a simulated port's registers in a 65536-byte file, one byte per
 * 16-bit address. A fresh path gets its folder and file created, holding 0 at 0x378, 127 at 0x379
 * and 255 elsewhere. Two openings of one path see each other's writes, and reopening keeps earlier
 * values. A non-empty file that is not a state file is refused and left byte for byte as it was,
 * while an empty file is taken as a fresh port.
 */
#include "platform/port/sim/simbackend.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstSimBackend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshFile();
    void sharedBetweenOpenings();
    void existingFileKeepsItsState();
    void foreignFileLeftAlone();
};

void TstSimBackend::freshFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("state/sim-port"); // folder made on demand
    QString error;
    auto sim = SimBackend::open(path, &error);
    QVERIFY2(sim, qPrintable(error));
    QVERIFY(sim->isSimulated());
    QVERIFY(sim->description().contains("simulated"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.size(), 65536);
    for (int a = 0; a < 65536; ++a) {
        // Expected defaults are 0 at 0x378, 127 at 0x379 and 255 at every other address; the bytes
        // on disk and read() must both agree with them.
        const int expected = a == 0x378 ? 0 : a == 0x379 ? 127 : 255;
        if (quint8(bytes[a]) != expected || sim->read(quint16(a)) != expected)
            QFAIL(qPrintable(QStringLiteral("address %1h: file %2, read %3, expected %4")
                                 .arg(QString::number(a, 16))
                                 .arg(quint8(bytes[a]))
                                 .arg(sim->read(quint16(a)))
                                 .arg(expected)));
    }
}

void TstSimBackend::sharedBetweenOpenings() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    auto a = SimBackend::open(path, nullptr);
    // These are two independent openings of one path, so a write through one must show through the
    // other without reopening.
    auto b = SimBackend::open(path, nullptr);
    QVERIFY(a && b);
    a->write(0x379, 95);
    QCOMPARE(int(b->read(0x379)), 95);
    b->write(0xFFFF, 7);
    QCOMPARE(int(a->read(0xFFFF)), 7);
}

void TstSimBackend::existingFileKeepsItsState() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    // The first backend is a temporary released at the end of this statement, so the 129 read
    // below must come from the file itself.
    SimBackend::open(path, nullptr)->write(0x378, 129);
    auto again = SimBackend::open(path, nullptr);
    QVERIFY(again);
    QCOMPARE(int(again->read(0x378)), 129);
    QCOMPARE(int(again->read(0x379)), 127);
}

void TstSimBackend::foreignFileLeftAlone() {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me\n");
    file.close();
    QString error;
    QVERIFY(!SimBackend::open(path, &error));
    QVERIFY(error.contains("not a simulated port state file"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    file.close();
    QFile empty(dir.filePath("empty")); // an empty file (mktemp) becomes a fresh port
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY(SimBackend::open(empty.fileName(), &error));
}

QTEST_GUILESS_MAIN(TstSimBackend)
#include "tst_simbackend.moc"
