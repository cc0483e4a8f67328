/*
 * Tests a store that keeps key/value text in the [Settings] section of an INI file. Each read goes
 * to the file, so other instances and hand repairs are seen at once. A write changes only the
 * key's line, or adds one, and keeps every other byte. Damaged or unreachable files are reported
 * once through problemFound() and problem(), and what is left of them is never written over. Its
 * text matches QSettings IniFormat both ways.
 */
#include "base/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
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
    void sameTextAsQSettings_data();
    void sameTextAsQSettings();
    void fileKeptAroundTheKey_data();
    void fileKeptAroundTheKey();
    void bigFileChangedInPlace();
};

namespace {
// Truncates and writes; a failing QVERIFY here returns only from this helper, not from the calling
// test.
void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that cannot be opened yields "<absent>", which differs from any expected content, so a
// missing file fails the comparison.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}
} // namespace

// No file exists at all: an absent key reads as an empty string and is not a problem.
void TstSettingsStore::absentKeyReadsEmpty() {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    QCOMPARE(store.read("Start Server"), QString(""));
    QVERIFY(store.problem().isEmpty());
}

void TstSettingsStore::roundTripAndOtherKeysSurvive() {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    // The second write of "Start Server" must replace the first, and the password with a blank,
    // '=' and ';' must come back unchanged.
    store.write("Start Server", "1");
    store.write("ServerPwd", "a b=c;d");
    store.write("Start Server", "0");
    QCOMPARE(store.read("Start Server"), QString("0"));
    QCOMPARE(store.read("ServerPwd"), QString("a b=c;d"));
    QVERIFY(store.problem().isEmpty());
    QFile file(dir.filePath("s.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("[Settings]"));
}

void TstSettingsStore::seenAcrossInstances() {
    QTemporaryDir dir;
    SettingsStore a(dir.filePath("s.ini"));
    SettingsStore b(dir.filePath("s.ini"));
    QCOMPARE(b.read("Hotkey"), QString(""));
    a.write("Hotkey", "1");
    // b was built before a wrote, so the value can only come from reading the file again.
    QCOMPARE(b.read("Hotkey"), QString("1")); // nothing cached
}

void TstSettingsStore::unwritableFileReportedOnce() {
    // A plain file where the folder should be: unwritable even for root.
    QTemporaryDir dir;
    // A plain file named blocker means blocker/s.ini can never be created, whatever the
    // permissions.
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath("blocker/s.ini");
    SettingsStore store(path);
    QSignalSpy spy(&store, &SettingsStore::problemFound);
    store.write("Lpt2", "1");
    store.write("Lpt3", "1");
    QCOMPARE(store.read("Lpt2"), QString(""));
    // Two failed writes and a read yield a single signal: the problem is told once, not per call.
    QCOMPARE(spy.count(), 1);
    QVERIFY(store.problem().contains("blocker"));
}

void TstSettingsStore::badFiles_data() {
    // Each row gives raw bytes, the key read, its expected value, whether the file reads whole,
    // and the line number the problem should name.
    QTest::addColumn<QByteArray>("content"); // "<folder>": a folder stands at the path
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("readable"); // read whole
    QTest::addColumn<int>("badLine");   // the line the problem names; 0: none

    // 10 KB of 'p', used in the last row to show a long hand-edited line is read in full.
    const QByteArray password(10 * 1024, 'p');
    // A section name that cannot be told: its keys are not taken for ours.
    QTest::newRow("unclosed section") << QByteArray("[Settings\nStart Server=1\n") << "Start Server"
                                      << "" << false << 1;
    // The explicit lengths keep the embedded NUL bytes; the plain char-pointer constructor would
    // stop at the first one.
    QTest::newRow("binary junk with NUL bytes")
        << QByteArray("\xff\xfe\0[\0S\x01\n=\0\n\0\0\0", 14) << "Start Server"
        << "" << false << 1;
    QTest::newRow("junk after good lines")
        << QByteArray("[Settings]\nStart Server=1\n\0\0\xff garbage\x01\n", 34) << "Start Server"
        << "1" << false << 3;
    // A line without '=' is damage, but keys after it still read.
    QTest::newRow("damaged line among safety keys")
        << QByteArray("[Settings]\nSafeOutput=5\nthis line lost its key\nPowerOnOutput=200\n")
        << "PowerOnOutput"
        << "200" << false << 3;
    QTest::newRow("damaged line in another section")
        << QByteArray("[Other]\nbroken\n[Settings]\nSafeOutput=5\n") << "SafeOutput"
        << "5" << false << 2;
    // A folder cannot be read at all, so no line number is named.
    QTest::newRow("a folder at the path") << QByteArray("<folder>") << "Start Server"
                                          << "" << false << 0;
    // Comment lines and a ';' comment after a value are not damage: these rows read whole.
    QTest::newRow("# comment among safety keys")
        << QByteArray("[Settings]\n# note\nSafeOutput=5\nPowerOnOutput=200\n") << "PowerOnOutput"
        << "200" << true << 0;
    QTest::newRow("; comment, blanks before it, and after a value")
        << QByteArray("; top\n[Settings]\n   ; note\nSafeOutput=5 ; five\n") << "SafeOutput"
        << "5" << true << 0;
    // Values are returned as the text written, with no conversion to booleans, lists or typed
    // values.
    QTest::newRow("not 0 or 1: read as written")
        << QByteArray("[Settings]\nStart Server=yes\n") << "Start Server"
        << "yes" << true << 0;
    QTest::newRow("blanks around a value") << QByteArray("[Settings]\nLpt2 =  1 \n") << "Lpt2"
                                           << "1" << true << 0;
    QTest::newRow("hand-edited comma is text, not a list")
        << QByteArray("[Settings]\nServerPwd=ab,cd\n") << "ServerPwd"
        << "ab,cd" << true << 0;
    QTest::newRow("hand-edited comma with blanks")
        << QByteArray("[Settings]\nServerPwd=ab , cd\n") << "ServerPwd"
        << "ab , cd" << true << 0;
    QTest::newRow("hand-edited typed value is text")
        << QByteArray("[Settings]\nServerPwd=@Rect(1 2 3 4)\n") << "ServerPwd"
        << "@Rect(1 2 3 4)" << true << 0;
    QTest::newRow("hand-edited invalid value is text")
        << QByteArray("[Settings]\nServerPwd=@Invalid()\n") << "ServerPwd"
        << "@Invalid()" << true << 0;
    // With a key given twice, the later line is the one read.
    QTest::newRow("the last of two wins")
        << QByteArray("[Settings]\nServerPwd=a,b\nServerPwd=c,d\n") << "ServerPwd"
        << "c,d" << true << 0;
    QTest::newRow("10 KB password edited by hand")
        << QByteArray("[Settings]\nServerPwd=" + password + "\n") << "ServerPwd"
        << QString::fromLatin1(password) << true << 0;
}

// A file edited or damaged by hand: what can be read is read as written, what cannot is
// reported once, and a reader that must not take "" for unset can tell.
void TstSettingsStore::badFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    // Two copies: a first write needs a file no store has read yet.
    const QString path = dir.filePath("s.ini");
    const QString writePath = dir.filePath("w.ini");
    // Both paths get identical content; writePath is touched only by the writer below, so its
    // write is the first on a file no store has read.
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
    // The flag starts at the opposite of the expected answer, so the check passes only if read()
    // actually sets it.
    bool told = !readable; // the call must set it
    QTEST(store.read(key, &told), "value");
    QCOMPARE(store.readWhole(), readable);
    QCOMPARE(told, readable);
    // A null flag pointer must be accepted and give the same value as the one-argument call.
    QCOMPARE(store.read(key), store.read(key, nullptr));
    QCOMPARE(spy.count(), readable ? 0 : 1);
    QCOMPARE(store.problem().isEmpty(), readable);
    if (readable)
        return;
    QVERIFY2(store.problem().contains(path), qPrintable(store.problem()));
    QFETCH(int, badLine);
    // A named line must appear as "line N " together with "kept", saying the rest of the file is
    // left as it is.
    if (badLine > 0)
        QVERIFY2(store.problem().contains(QStringLiteral("line %1 ").arg(badLine)) &&
                     store.problem().contains("kept"),
                 qPrintable(store.problem()));
    // What is left of a damaged file is not written over, also by a first write.
    SettingsStore writer(writePath);
    // The write on the damaged copy must fail with a problem; if the file cannot be opened as a
    // file (the folder row) the byte comparison is skipped.
    writer.write(key, "1");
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
    // A local put that shadows the helper of the same name and writes to this test's path only.
    const auto put = [&path](const QByteArray& content) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    put("[Settings]\nServerPwd=one\n");
    SettingsStore store(path);
    QSignalSpy spy(&store, &SettingsStore::problemFound);
    QCOMPARE(store.read("ServerPwd"), QString("one"));
    // Two rounds: after each repair the problem clears, so the second damage must raise the signal
    // count to 2, not stay at 1.
    for (int round = 1; round <= 2; ++round) {
        // An unclosed section name makes the read return a null string with the flag cleared.
        put("[Settings\nServerPwd=x\n");
        bool readable = true;
        QCOMPARE(store.read("ServerPwd", &readable), QString());
        QVERIFY(!readable);
        QCOMPARE(spy.count(), round);
        put("[Settings]\nServerPwd=two\n");
        QCOMPARE(store.read("ServerPwd", &readable), QString("two"));
        QVERIFY(readable);
        QVERIFY(store.problem().isEmpty());
        // After the repair writes work again, and a fresh store on the same path sees the new key.
        store.write("Lpt2", "1");
        QCOMPARE(SettingsStore(path).read("Lpt2"), QString("1"));
    }
}

void TstSettingsStore::sameTextAsQSettings_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "Lpt2"
                           << "1";
    QTest::newRow("blank in the key") << "Start Server"
                                      << "0";
    QTest::newRow("empty") << "ServerPwd"
                           << "";
    QTest::newRow("= and ;") << "ServerPwd"
                             << "a b=c;d";
    QTest::newRow("commas") << "ServerPwd"
                            << "ab,cd, ef";
    QTest::newRow("leading and trailing blanks") << "ServerPwd"
                                                 << "  ab  ";
    QTest::newRow("quotes and backslashes") << "ServerPwd"
                                            << "say \"hi\" C:\\dir\\";
    QTest::newRow("starts with @") << "ServerPwd"
                                   << "@Rect(1 2 3 4)";
    QTest::newRow("starts with @@") << "ServerPwd"
                                    << "@@x";
    QTest::newRow("starts with # and ;") << "ServerPwd"
                                         << "#x;y";
    // The literal is split so "\x01" and "\x1f" end where intended; joined, "\x01f" would be read
    // as a single escape taking the following hex digit.
    QTest::newRow("control characters, then hex digits") << "ServerPwd"
                                                         << QString::fromUtf8("a\tb\nc\r\x01"
                                                                              "f\x1f"
                                                                              "0 \a\b\f\v");
    QTest::newRow("accents and euro")
        << "ServerPwd" << QString::fromUtf8("p\xc3\xa4ss \xe2\x82\xac");
    QTest::newRow("outside the BMP") << "ServerPwd" << QString::fromUtf8("\xf0\x9f\x94\x8c plug");
    QTest::newRow("hash record") << "ServerPwd"
                                 << "pbkdf2-sha256$600000$c2FsdA==$aGFzaA==";
    // A non-ASCII letter and a slash in the key, to check key spelling as well as values.
    QTest::newRow("accent in the key") << QString::fromUtf8("K\xc3\xa4y/sub") << "v";
}

// Files of today's program (QSettings, IniFormat) read the same, and what the store
// writes is the text QSettings writes, so either reads the other's file.
void TstSettingsStore::sameTextAsQSettings() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString byQt = dir.filePath("qt.ini");
    {
        QSettings qt(byQt, QSettings::IniFormat);
        qt.setValue("Settings/" + key, value);
    }
    SettingsStore reader(byQt);
    bool whole = false;
    QCOMPARE(reader.read(key, &whole), value);
    QVERIFY(whole);

    const QString byStore = dir.filePath("store.ini");
    SettingsStore writer(byStore);
    writer.write(key, value);
    QVERIFY2(writer.problem().isEmpty(), qPrintable(writer.problem()));
    // Byte-for-byte equal files: the store writes exactly the text QSettings wrote for the same
    // key and value.
    QCOMPARE(contentOf(byStore), contentOf(byQt));
    // The reverse direction: QSettings reads the store's file back with the same value and no
    // error status.
    QSettings qt(byStore, QSettings::IniFormat);
    QCOMPARE(qt.value("Settings/" + key).toString(), value);
    QCOMPARE(qt.status(), QSettings::NoError);
}

void TstSettingsStore::fileKeptAroundTheKey_data() {
    // "<absent>" means no file is created before the write.
    QTest::addColumn<QByteArray>("before"); // "<absent>": no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after"); // once key is set to "7"

    QTest::newRow("no file") << QByteArray("<absent>") << "SafeOutput"
                             << QByteArray("[Settings]\nSafeOutput=7\n");
    QTest::newRow("# comment among keys")
        << QByteArray("[Settings]\n# note\nSafeOutput=5\nPowerOnOutput=200\n") << "SafeOutput"
        << QByteArray("[Settings]\n# note\nSafeOutput=7\nPowerOnOutput=200\n");
    QTest::newRow("; comments, other sections, unknown keys, order")
        << QByteArray("; top\n[Other]\nz=1\n\n[Settings]\n; note\nZeta=2\nAlpha=1\n") << "Mid"
        << QByteArray("; top\n[Other]\nz=1\n\n[Settings]\n; note\nZeta=2\nAlpha=1\nMid=7\n");
    QTest::newRow("new key before the next section")
        << QByteArray("[Settings]\nb=2\n\n# about Other\n[Other]\nx=1\n") << "c"
        << QByteArray("[Settings]\nb=2\nc=7\n\n# about Other\n[Other]\nx=1\n");
    // Without a [Settings] section, a blank line and the section are appended after the existing
    // text.
    QTest::newRow("no Settings section yet") << QByteArray("# only a comment\n") << "a"
                                             << QByteArray("# only a comment\n\n[Settings]\na=7\n");
    // A missing final line end is supplied before the new key is added.
    QTest::newRow("no line end at the end")
        << QByteArray("[Settings]\na=1") << "b" << QByteArray("[Settings]\na=1\nb=7\n");
    // CRLF endings are kept on the changed line and used for an added one.
    QTest::newRow("CRLF line ends") << QByteArray("[Settings]\r\n# c\r\na=1\r\n") << "a"
                                    << QByteArray("[Settings]\r\n# c\r\na=7\r\n");
    QTest::newRow("CRLF, new key")
        << QByteArray("[Settings]\r\na=1\r\n") << "b" << QByteArray("[Settings]\r\na=1\r\nb=7\r\n");
    // Other keys keep their percent-encoded spelling; only the changed line is rewritten in the
    // store's own form, dropping the blanks around '=' and the value.
    QTest::newRow("percent-encoded key, hand-edited spelling")
        << QByteArray("[Settings]\nUnknown=x\nStart%20Server=0\nLpt2 = 1 \n") << "Lpt2"
        << QByteArray("[Settings]\nUnknown=x\nStart%20Server=0\nLpt2=7\n");
    // Only the later duplicate changes, since that is the one a read returns.
    QTest::newRow("the last of two is the one read")
        << QByteArray("[Settings]\na=1\na=2\n") << "a" << QByteArray("[Settings]\na=1\na=7\n");
    // Same-named keys before any section or in another section are left alone; only the one under
    // [Settings] changes.
    QTest::newRow("a key of the same name elsewhere")
        << QByteArray("a=0\n[Other]\na=1\n[Settings]\na=2\n") << "a"
        << QByteArray("a=0\n[Other]\na=1\n[Settings]\na=7\n");
}

// A save changes the key's line (or adds one to [Settings]) and keeps every other byte:
// comments, other sections, unknown keys, their order, the line ends.
void TstSettingsStore::fileKeptAroundTheKey() {
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    if (before != "<absent>")
        put(path, before);
    SettingsStore store(path);
    store.write(key, "7");
    QVERIFY2(store.problem().isEmpty(), qPrintable(store.problem()));
    QTEST(contentOf(path), "after");
    bool whole = false;
    QCOMPARE(store.read(key, &whole), QString("7"));
    QVERIFY(whole);
    // No lock file is left beside the settings file once the write is done.
    QVERIFY(!QFile::exists(path + ".lock"));
}

// A file of 20 MB: the save replaces one line and leaves every other byte where it was
// (bench_settings compares its time with a plain copy of the file).
void TstSettingsStore::bigFileChangedInPlace() {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    QByteArray head = "[Settings]\n";
    QByteArray tail;
    const QByteArray filler(200, 'x');
    // The loop stops once the tail reaches 10 MB; each head block is one byte shorter than its
    // tail block ("Key" against "KeyB"), so the file is about 20 MB.
    for (int i = 0; tail.size() < 10 * 1024 * 1024; ++i) {
        head += "# " + filler + "\nKey" + QByteArray::number(i) + "=" + filler + "\n";
        tail += "; " + filler + "\nKeyB" + QByteArray::number(i) + "=" + filler + "\n";
    }
    put(path, head + "Middle=1\n" + tail);
    SettingsStore store(path);
    store.write("Middle", "2");
    QVERIFY(store.problem().isEmpty());
    const QByteArray after = contentOf(path);
    // 9 is the length of "Middle=2\n", which has the same length as "Middle=1\n", so the size
    // stays the same.
    QCOMPARE(after.size(), head.size() + tail.size() + 9);
    QVERIFY(after == head + "Middle=2\n" + tail);
    // A key far past the changed line still reads, so nothing after it was shifted or lost.
    QCOMPARE(store.read("KeyB7"), QString::fromLatin1(filler));
}

QTEST_GUILESS_MAIN(TstSettingsStore)
#include "tst_settingsstore.moc"
