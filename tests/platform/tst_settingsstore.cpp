/*
 * Tests SettingsStore against a file in a temporary folder. A missing key reads as an empty
 * string, and a write replaces one key without touching the others. Values land under a [Settings]
 * section, and a second store on the same path sees a write at once. A file that cannot be created
 * is reported through problemFound a single time, while reads keep returning empty.
 */
#include "platform/settingsstore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TstSettingsStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void absentKeyReadsEmpty();
    void roundTripAndOtherKeysSurvive();
    void seenAcrossInstances();
    void unwritableFileReportedOnce();
};

void TstSettingsStore::absentKeyReadsEmpty() {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    // An absent file and an absent key look the same: an empty string, with no problem recorded.
    QCOMPARE(store.ReadSetting("Start Server"), QString(""));
    QVERIFY(store.problem().isEmpty());
}

void TstSettingsStore::roundTripAndOtherKeysSurvive() {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    store.WriteSetting("Start Server", "1");
    // The value holds a space, '=' and ';', so the round trip checks that such characters come
    // back unchanged.
    store.WriteSetting("ServerPwd", "a b=c;d");
    store.WriteSetting("Start Server", "0");
    QCOMPARE(store.ReadSetting("Start Server"), QString("0"));
    QCOMPARE(store.ReadSetting("ServerPwd"), QString("a b=c;d"));
    QVERIFY(store.problem().isEmpty());
    QFile file(dir.filePath("s.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("[Settings]"));
}

void TstSettingsStore::seenAcrossInstances() {
    QTemporaryDir dir;
    SettingsStore a(dir.filePath("s.ini"));
    SettingsStore b(dir.filePath("s.ini"));
    QCOMPARE(b.ReadSetting("Hotkey"), QString(""));
    a.WriteSetting("Hotkey", "1");
    QCOMPARE(b.ReadSetting("Hotkey"), QString("1")); // nothing cached
}

void TstSettingsStore::unwritableFileReportedOnce() {
    // A plain file where the folder should be: unwritable even for root.
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath("blocker/s.ini");
    SettingsStore store(path);
    QSignalSpy spy(&store, &SettingsStore::problemFound);
    store.WriteSetting("Lpt2", "1");
    store.WriteSetting("Lpt3", "1");
    QCOMPARE(store.ReadSetting("Lpt2"), QString(""));
    // Two failed writes and one read produce a single signal, and the text of problem() names the
    // blocking path.
    QCOMPARE(spy.count(), 1);
    QVERIFY(store.problem().contains("blocker"));
}

QTEST_GUILESS_MAIN(TstSettingsStore)
#include "tst_settingsstore.moc"
