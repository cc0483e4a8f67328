/*
 * Checks SystemInfoLauncher against a temporary folder given as its only search path: from an
 * ordered list of programs with their arguments, it starts the first one found there with that
 * program's arguments and none after it, and start() returns false when none is present.
 */
#include "base/sysinfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstSysInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstInstalledProgramStarts();
    void noneInstalled();
};

void TstSysInfo::firstInstalledProgramStarts() {
    QTemporaryDir dir;
    // Each stand-in leaves a file named after itself, holding its arguments.
    for (const char* name : {"second-choice", "third-choice"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\necho \"$@\" > \"$0.ran\"\n"));
        file.close();
        // The owner's execute bit lets the shell script run when it is started.
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    const SystemInfoLauncher launcher(
        {{"velumor-missing-program", {}}, {"second-choice", {"--summary"}}, {"third-choice", {}}},
        {dir.path()});
    QVERIFY(launcher.start());
    const auto ran = [&dir](const char* name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Polled, since the script runs on its own; echo adds the trailing newline.
    QTRY_COMPARE(ran("second-choice.ran"), QByteArray("--summary\n"));
    QVERIFY(!QFile::exists(dir.filePath("third-choice.ran")));
}

void TstSysInfo::noneInstalled() {
    QTemporaryDir dir;
    const SystemInfoLauncher launcher({{"velumor-missing-program", {}}, {"hardinfo", {}}},
                                      {dir.path()});
    QVERIFY(!launcher.start());
}

QTEST_GUILESS_MAIN(TstSysInfo)
#include "tst_sysinfo.moc"
