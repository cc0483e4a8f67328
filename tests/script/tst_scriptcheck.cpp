// velumor --check on files far larger than a script is: memory stays bounded by the
// longest line, and what is found is printed while the file is still being read.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QString app() {
    return qEnvironmentVariable("VELUMOR_APP");
}

// A line that runs as nothing for its trailing space: one warning each.
const QByteArray kTrap = "DEC 1P \r\n";
const QByteArray kClean = "DEC 1P\r\n";

QProcessEnvironment noDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

// The whole output, read as it comes (the check writes far more than a pipe holds).
QByteArray finish(QProcess& p) {
    QByteArray out;
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
    }
    return out + p.readAllStandardOutput();
}

} // namespace

class TstScriptCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // First: it reads the peak of this process's children, and no child came before.
    void memoryBoundedOnALargeFile();
    void printsBeforeTheFileEnds();
};

void TstScriptCheck::initTestCase() {
    QVERIFY2(QFile::exists(app()), "VELUMOR_APP must name the velumor executable");
}

// 8 MiB with a trap on every line (the whole text held took 48 times its size).
void TstScriptCheck::memoryBoundedOnALargeFile() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow memory and quarantine say nothing of the program's own");
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath("large.kmp");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qint64 lines = 8 * 1024 * 1024 / kTrap.size();
    const QByteArray block = kTrap.repeated(4096);
    for (qint64 written = 0; written < lines; written += 4096)
        QVERIFY(file.write(block) == block.size());
    file.close();
    const qint64 total = (lines + 4095) / 4096 * 4096;

    QProcess p;
    p.setProcessEnvironment(noDisplay());
    p.start(app(), {"--check", path});
    QVERIFY(p.waitForStarted());
    const QByteArray out = finish(p);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0); // warnings only
    QCOMPARE(out.count('\n'), total);
    QVERIFY(out.endsWith(QStringLiteral("%1:%2:7: warning: a trailing space makes this line no "
                                        "command, so the line is passed over without a word; "
                                        "write \"DEC 1P\" (it outputs 1)\n")
                             .arg(path)
                             .arg(total)
                             .toLocal8Bit()));
    struct rusage usage {};
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long peakMiB = usage.ru_maxrss / 1024;
    qInfo("peak resident memory of the check: %ld MiB for %lld MiB of script", peakMiB,
          qint64(file.size() / (1024 * 1024)));
    QVERIFY2(peakMiB < 64, qPrintable(QString::number(peakMiB)));
}

// Through a named pipe: the first line's warning is out while the writer still holds the
// rest of the file back.
void TstScriptCheck::printsBeforeTheFileEnds() {
    QTemporaryDir dir;
    const QString path = dir.filePath("script.kmp");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    QProcess p;
    p.setProcessEnvironment(noDisplay());
    p.start(app(), {"--check", path});
    QVERIFY(p.waitForStarted());
    // Read and write: the open does not wait for a reader, should the check never open it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QFile pipe;
    QVERIFY(
        pipe.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle));
    // A trap, then clean lines: less than a pipe holds, so the write never waits.
    QVERIFY(pipe.write(kTrap + kClean.repeated(4 * 1024)) > 0);
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains('\n') && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
    }
    QVERIFY2(
        out.startsWith((path + QStringLiteral(":1:7: warning: a trailing space")).toLocal8Bit()),
        out.constData());
    QCOMPARE(p.state(), QProcess::Running); // still waiting for the rest
    QVERIFY(pipe.write(kClean.repeated(1024) + kTrap) > 0);
    pipe.close();
    out += finish(p);
    QCOMPARE(p.exitCode(), 0);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(
                 QStringLiteral("%1:%2:7: warning").arg(path).arg(4 * 1024 + 1026).toLocal8Bit()),
             lines[1].constData());
}

QTEST_GUILESS_MAIN(TstScriptCheck)
#include "tst_scriptcheck.moc"
