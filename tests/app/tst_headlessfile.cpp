// A headless run reads its script file a line at a time, through the real start-up path:
// memory stays bounded whatever the file's size, and a file that gives out in the middle
// of a pass ends the run as a failure, outputs at the safe byte.

#include "hw/sim/simbackend.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>

namespace {

QString app() {
    return qEnvironmentVariable("VELUMOR_APP");
}

struct AppFixture {
    QTemporaryDir dir;
    QString script() const { return dir.filePath("run.kmp"); }
    QStringList headlessClient() const {
        return {"--settings",     dir.filePath("settings.ini"),
                "--sim-state",    dir.filePath("sim-port"),
                "--port-backend", "sim",
                "--headless",     "--client"};
    }
    int portData() const {
        auto backend = SimBackend::open(dir.filePath("sim-port"), nullptr);
        return backend ? backend->read(0x378) : -1;
    }
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TstHeadlessFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // First: it reads the peak of this process's children, and no child came before.
    void memoryBoundedOnALargeScript();
    void shortenedFileFailsToTheSafeByte();
};

void TstHeadlessFile::initTestCase() {
    QVERIFY2(QFile::exists(app()), "VELUMOR_APP must name the velumor executable");
}

// 24 MiB of comments, then END (the whole text held, twice over as lines, took over
// four times the file's size).
void TstHeadlessFile::memoryBoundedOnALargeScript() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow memory and quarantine say nothing of the program's own");
#endif
    AppFixture f;
    {
        QFile file(f.script());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("DEC 3P\r\n") == 8);
        const QByteArray block = ("#" + QByteArray(1021, 'c') + "\r\n").repeated(1024);
        for (int i = 0; i < 24; ++i)
            QVERIFY(file.write(block) == block.size());
        QVERIFY(file.write("DEC 4P\r\nEND\r\nDEC 5P") > 0);
    }
    const qint64 size = QFileInfo(f.script()).size();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(app(), f.headlessClient() << f.script());
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0); // END
    QCOMPARE(f.portData(), 4);
    struct rusage usage {};
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long peakMiB = usage.ru_maxrss / 1024;
    qInfo("peak resident memory of the run: %ld MiB for %lld MiB of script", peakMiB,
          size / (1024 * 1024));
    QVERIFY2(peakMiB < 48, qPrintable(QString::number(peakMiB)));
}

// The file loses its tail while the run waits at a PAUSE: the run says so and fails, and the
// outputs fall to the safe byte as on any end.
void TstHeadlessFile::shortenedFileFailsToTheSafeByte() {
    AppFixture f;
    // More than the run reads at once, so the tail is still to be read at the pause.
    const QByteArray filler = QByteArray("# " + QByteArray(60, 'f') + "\r\n").repeated(2000);
    writeFile(f.script(), "DEC 129P\r\nPAUSE\r\n" + filler + "DEC 3P");
    QProcess p;
    p.start(app(), f.headlessClient() << "--safe-output"
                                      << "7" << f.script());
    QVERIFY(p.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("Script paused") ||
                                 p.state() != QProcess::Running,
                             20000);
    QVERIFY2(said.contains("Script paused at line 2"), said.constData());
    QCOMPARE(f.portData(), 129);
    writeFile(f.script(), "DEC 129P\r\nPAUSE");
    p.write("\n");
    QVERIFY(p.waitForFinished(20000));
    said += p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 1, said.constData());
    const QByteArray message =
        f.script().toLocal8Bit() + " could not be read to its end: it ended after ";
    QVERIFY2(said.contains(message), said.constData());
    QVERIFY2(said.contains(" of the 2003 lines it had when the pass began."), said.constData());
    QCOMPARE(f.portData(), 7);
}

QTEST_GUILESS_MAIN(TstHeadlessFile)
#include "tst_headlessfile.moc"
