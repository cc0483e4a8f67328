#include "base/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class TstSettingsStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void absentKeyReadsEmpty();
    void roundTripAndOtherKeysSurvive();
    void seenAcrossInstances();
    void unwritableFileReportedOnce();
    void badFiles_data();
    void badFiles();
    void repairedFileReadAgain();
};

void TstSettingsStore::absentKeyReadsEmpty() {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    QCOMPARE(store.ReadSetting("Start Server"), QString(""));
    QVERIFY(store.problem().isEmpty());
}

void TstSettingsStore::roundTripAndOtherKeysSurvive() {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    store.WriteSetting("Start Server", "1");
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
    QCOMPARE(spy.count(), 1);
    QVERIFY(store.problem().contains("blocker"));
}

void TstSettingsStore::badFiles_data() {
    QTest::addColumn<QByteArray>("content"); // "<folder>": a folder stands at the path
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("readable");

    const QByteArray password(10 * 1024, 'p');
    QTest::newRow("unclosed section") << QByteArray("[Settings\nStart Server=1\n") << "Start Server"
                                      << "" << false;
    QTest::newRow("binary junk with NUL bytes")
        << QByteArray("\xff\xfe\0[\0S\x01\n=\0\n\0\0\0", 14) << "Start Server"
        << "" << true;
    QTest::newRow("junk after good lines")
        << QByteArray("[Settings]\nStart Server=1\n\0\0\xff garbage\x01\n", 34) << "Start Server"
        << "" << false;
    QTest::newRow("a folder at the path") << QByteArray("<folder>") << "Start Server"
                                          << "" << false;
    QTest::newRow("not 0 or 1: read as written")
        << QByteArray("[Settings]\nStart Server=yes\n") << "Start Server"
        << "yes" << true;
    QTest::newRow("blanks around a value") << QByteArray("[Settings]\nLpt2 =  1 \n") << "Lpt2"
                                           << "1" << true;
    QTest::newRow("hand-edited comma is text, not a list")
        << QByteArray("[Settings]\nServerPwd=ab,cd\n") << "ServerPwd"
        << "ab,cd" << true;
    QTest::newRow("hand-edited comma with blanks")
        << QByteArray("[Settings]\nServerPwd=ab , cd\n") << "ServerPwd"
        << "ab , cd" << true;
    QTest::newRow("hand-edited typed value is text")
        << QByteArray("[Settings]\nServerPwd=@Rect(1 2 3 4)\n") << "ServerPwd"
        << "@Rect(1 2 3 4)" << true;
    QTest::newRow("hand-edited invalid value is text")
        << QByteArray("[Settings]\nServerPwd=@Invalid()\n") << "ServerPwd"
        << "@Invalid()" << true;
    QTest::newRow("the last of two wins")
        << QByteArray("[Settings]\nServerPwd=a,b\nServerPwd=c,d\n") << "ServerPwd"
        << "c,d" << true;
    QTest::newRow("10 KB password edited by hand")
        << QByteArray("[Settings]\nServerPwd=" + password + "\n") << "ServerPwd"
        << QString::fromLatin1(password) << true;
}

// A file edited or damaged by hand: what can be read is read as written, what cannot is
// reported once, and a reader that must not take "" for unset can tell.
void TstSettingsStore::badFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    // Two copies: QSettings shares one parse of a file among the stores of a process, so
    // a first write needs a file no store has read yet.
    const QString path = dir.filePath("s.ini");
    const QString writePath = dir.filePath("w.ini");
    for (const QString& p : {path, writePath}) {
        if (content == "<folder>") {
            QVERIFY(QDir().mkpath(p));
        } else {
            QFile file(p);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    SettingsStore store(path);
    QSignalSpy spy(&store, &SettingsStore::problemFound);
    bool told = !readable; // the call must set it
    QTEST(store.ReadSetting(key, &told), "value");
    QCOMPARE(told, readable);
    QCOMPARE(store.ReadSetting(key), store.ReadSetting(key, nullptr));
    QCOMPARE(spy.count(), readable ? 0 : 1);
    QCOMPARE(store.problem().isEmpty(), readable);
    if (readable)
        return;
    QVERIFY2(store.problem().contains(path), qPrintable(store.problem()));
    // What is left of a damaged file is not written over, also by a first write.
    SettingsStore writer(writePath);
    writer.WriteSetting(key, "1");
    QVERIFY(!writer.problem().isEmpty());
    QFile file(writePath);
    if (file.open(QIODevice::ReadOnly))
        QCOMPARE(file.readAll(), content);
}

// Damaged, then repaired while the program runs: the next read sees the repair (a server
// that had locked every client out admits them again), and a new damage is told again.
void TstSettingsStore::repairedFileReadAgain() {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    const auto put = [&path](const QByteArray& content) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    put("[Settings]\nServerPwd=one\n");
    SettingsStore store(path);
    QSignalSpy spy(&store, &SettingsStore::problemFound);
    QCOMPARE(store.ReadSetting("ServerPwd"), QString("one"));
    for (int round = 1; round <= 2; ++round) {
        put("[Settings\nServerPwd=x\n");
        bool readable = true;
        QCOMPARE(store.ReadSetting("ServerPwd", &readable), QString());
        QVERIFY(!readable);
        QCOMPARE(spy.count(), round);
        put("[Settings]\nServerPwd=two\n");
        QCOMPARE(store.ReadSetting("ServerPwd", &readable), QString("two"));
        QVERIFY(readable);
        QVERIFY(store.problem().isEmpty());
        store.WriteSetting("Lpt2", "1");
        QCOMPARE(SettingsStore(path).ReadSetting("Lpt2"), QString("1"));
    }
}

QTEST_GUILESS_MAIN(TstSettingsStore)
#include "tst_settingsstore.moc"
