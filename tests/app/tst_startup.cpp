#include "app/startup.h"
#include "base/instanceguard.h"
#include "fixture.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QSysInfo>
#include <unistd.h>

class TstStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startTable_data();
    void startTable();
    void overrideMode();
    void guardRefusesSecondCopy();
    void guardPerSettingsFile();
    void settingsSaveWhileGuardHeld();
    void staleLockIgnored();
    void guardLockCannotBeMade_data();
    void guardLockCannotBeMade();
    void texts();
};

void TstStartup::startTable_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("minimize");
    QTest::addColumn<bool>("serverMode");
    QTest::addColumn<bool>("shown");
    QTest::newRow("fresh store: client shown") << ""
                                               << "" << false << true;
    QTest::newRow("server hidden") << "1"
                                   << "1" << true << false;
    QTest::newRow("server shown") << "1"
                                  << "" << true << true;
    QTest::newRow("client hidden") << "0"
                                   << "1" << false << false;
    QTest::newRow("client shown") << "0"
                                  << "0" << false << true;
    QTest::newRow("only exact 1 counts") << "yes"
                                         << "true" << false << true;
}

void TstStartup::startTable() {
    QFETCH(QString, server);
    QFETCH(QString, minimize);
    Fixture f;
    if (!server.isEmpty())
        f.set("Start Server", server);
    if (!minimize.isEmpty())
        f.set("Start Minimize", minimize);
    const auto choice = startup::showStartWindowChoice(*f.settings);
    QTEST(choice.mode == Station::Mode::Server, "serverMode");
    QTEST(choice.shown, "shown");
}

void TstStartup::overrideMode() {
    Fixture f;
    f.set("Start Server", "1");
    QCOMPARE(startup::showStartWindowChoice(*f.settings, Station::Mode::Client).mode,
             Station::Mode::Client);
    QCOMPARE(f.settings->read("Start Server"), QString("1")); // this run only
}

void TstStartup::guardRefusesSecondCopy() {
    Fixture f;
    InstanceGuard first(f.settings->fileName());
    InstanceGuard second(f.settings->fileName());
    QVERIFY(first.tryAcquire());
    QVERIFY(!second.tryAcquire());
    first.release();
    QVERIFY(second.tryAcquire());
}

void TstStartup::guardPerSettingsFile() {
    Fixture f;
    InstanceGuard a(f.path("a.ini"));
    InstanceGuard b(f.path("b.ini"));
    QVERIFY(a.tryAcquire());
    QVERIFY(b.tryAcquire()); // another installation may run beside it
}

void TstStartup::settingsSaveWhileGuardHeld() {
    // The guard and the store's own write lock must never be the same file: the first
    // save of a running copy would wait on itself for ever.
    Fixture f;
    InstanceGuard guard(f.settings->fileName());
    QVERIFY(guard.tryAcquire());
    QVERIFY(guard.lockFileName() != f.settings->fileName() + ".lock");
    f.set("PromptExit", "0");
    SettingsStore reread(f.settings->fileName());
    QCOMPARE(reread.read("PromptExit"), QString("0"));
    QVERIFY(f.settings->problem().isEmpty());
}

void TstStartup::staleLockIgnored() {
    Fixture f;
    // A lock left by a process that is gone, as a crash leaves it (highest pid: unused).
    InstanceGuard guard(f.settings->fileName());
    QFile lock(guard.lockFileName());
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("4194303\nvelumor\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    QVERIFY(guard.tryAcquire());
}

void TstStartup::guardLockCannotBeMade_data() {
    QTest::addColumn<QString>("folder"); // where the settings file is, under the fixture
    QTest::addColumn<bool>("readOnly");  // the folder made read-only (not for root)
    QTest::addColumn<QString>("why");
    QTest::newRow("read-only folder") << "ro" << true << "is read-only";
    QTest::newRow("a file where the folder should be") << "file" << false << "not a folder";
}

// Another copy is the only reason for "already running": a lock file that cannot be made
// is said as such, with its path.
void TstStartup::guardLockCannotBeMade() {
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
    if (readOnly && ::geteuid() == 0)
        QSKIP("root writes in a read-only folder");
    Fixture f;
    const QString dir = f.path(folder);
    if (readOnly) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QFile file(dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    InstanceGuard guard(dir + "/settings.ini");
    QVERIFY(!guard.tryAcquire());
    QFETCH(QString, why);
    QVERIFY2(guard.problem().contains(guard.lockFileName()) && guard.problem().contains(why),
             qPrintable(guard.problem()));
    QVERIFY(!guard.problem().contains("already running"));
    if (readOnly)
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Held by another copy: no problem with the file, the copy is the reason.
    InstanceGuard first(f.settings->fileName());
    InstanceGuard second(f.settings->fileName());
    QVERIFY(first.tryAcquire());
    QVERIFY(!second.tryAcquire());
    QVERIFY(second.problem().isEmpty());
}

void TstStartup::texts() {
    QCOMPARE(startup::alreadyRunningText(),
             QString("This program is already running\n\nCheck the system tray or your taskbar"));
    QCOMPARE(startup::failureText(13, "Main", "Type mismatch"),
             QString("13:Error in Main.  Error Message: Type mismatch"));
}

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
