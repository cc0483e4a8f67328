/*
 * Checks the script file helpers against real files in a QTemporaryDir, which is removed with
 * everything in it when each test ends. Text is written and read one byte per character, so
 * characters U+0000 to U+00FF map to bytes 0 to 255 and line ends stay exactly as given. The same
 * helpers are expected to report missing folders, folders in place of files, read-only folders and
 * a full disk as readable messages, and a failed write must leave the older file whole. Further
 * tests cover the path helpers, the file dialog's filter state, and ScriptLineReader, which must
 * split a device into the same lines that splitScriptLines gives for the whole text.
 */
#include "script/scriptfile.h"
#include "script/scriptline.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// On a failed open this returns a marker rather than empty bytes, so a comparison against an
// expected empty file fails visibly instead of passing by accident.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// True only if the file opened and every byte was written; a short write counts as a failure.
bool putBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds the 128 characters U+0080 to U+00FF, so that toLatin1 turns each one into a single byte
// from 128 to 255.
QString allHighBytes() {
    QString text;
    for (int c = 128; c <= 255; ++c)
        text += QChar(c);
    return text;
}
} // namespace

class TstScriptFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void readsEveryByte();
    void linesOneAtATime_data();
    void linesOneAtATime();
    void changeExtension_data();
    void changeExtension();
    void bareFileName_data();
    void bareFileName();
    void readFailures_data();
    void readFailures();
    void writeToMissingFolderOrFolder();
    void writeFailureKeepsTheOldFile();
    void readOnlyFolder();
    void dialogFilters();
};

// Each row must come back unchanged: CR LF, a bare LF and a lone CR are all kept, and no line end
// is added at the end of the text.
void TstScriptFile::roundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF kept, no line end added") << "DEC 1P\r\nSLEEP 1\r\n{LOOP}";
    QTest::newRow("trailing CR LF kept") << "DEC 1P\r\n";
    QTest::newRow("LF only stays LF only") << "DEC 1P\nDEC 2P\n";
    QTest::newRow("lone CR") << "A\rB";
    QTest::newRow("bytes 128 to 255") << QString(QStringLiteral("# ") + allHighBytes());
    QTest::newRow("empty") << "";
}

void TstScriptFile::roundTrip() {
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.kmp"));
    // The 500 old bytes are longer than every row, so any of them left after the text would show
    // up as trailing 'x' bytes in the comparison below.
    QVERIFY(putBytes(path, QByteArray(500, 'x'))); // a longer old file is replaced whole
    const ScriptFileResult written = writeScriptFile(path, text);
    QVERIFY2(written.ok, qPrintable(written.error));
    // toLatin1 gives the expected file contents because the writer stores one byte per character.
    QCOMPARE(fileBytes(path), text.toLatin1());
    const ScriptFileResult read = readScriptFile(path);
    QVERIFY(read.ok);
    QCOMPARE(read.text, text);
}

// All 256 byte values, including NUL, CR and LF, must each come back as the character with that
// code; a read that stopped at NUL or translated line ends would change the size from 256.
void TstScriptFile::readsEveryByte() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bytes.kmp"));
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    QVERIFY(putBytes(path, bytes));
    const ScriptFileResult read = readScriptFile(path);
    QVERIFY(read.ok);
    QCOMPARE(read.text.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(read.text.at(b).unicode(), ushort(b));
}

// Only the extension of the last path component is replaced or added. Dots in folder names are
// left alone for both '/' and '\\' separators, and with two extensions only the last is swapped:
// archive.tar.gz becomes archive.tar.kmp.
void TstScriptFile::changeExtension_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("demo") << "/home/u/demo"
                          << "/home/u/demo.kmp";
    QTest::newRow("demo.txt") << "/home/u/demo.txt"
                              << "/home/u/demo.kmp";
    QTest::newRow("demo.kmp") << "/home/u/demo.kmp"
                              << "/home/u/demo.kmp";
    QTest::newRow("archive.tar.gz") << "/home/u/archive.tar.gz"
                                    << "/home/u/archive.tar.kmp";
    QTest::newRow("folder with a dot") << "/home/u/my.scripts/demo"
                                       << "/home/u/my.scripts/demo.kmp";
    QTest::newRow("backslash folder with a dot") << "C:\\my.scripts\\demo"
                                                 << "C:\\my.scripts\\demo.kmp";
    QTest::newRow("bare name") << "notes.txt"
                               << "notes.kmp";
}

void TstScriptFile::changeExtension() {
    QFETCH(QString, path);
    // The :: prefix reaches the free function, because the test slot of the same name would
    // otherwise hide it.
    QTEST(::changeExtension(path, QStringLiteral("kmp")), "expected");
}

// The result is whatever follows the last '/' or '\\', whichever comes later, so "C:\\a/b\\c.kmp"
// gives "c.kmp". Text with no separator comes back unchanged, and a trailing separator gives an
// empty name.
void TstScriptFile::bareFileName_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash path") << "/home/u/demo.kmp"
                                << "demo.kmp";
    QTest::newRow("backslash path") << "C:\\scripts\\demo.kmp"
                                    << "demo.kmp";
    QTest::newRow("mixed, last one wins") << "C:\\a/b\\c.kmp"
                                          << "c.kmp";
    QTest::newRow("no separator") << "<untitled> - KMP"
                                  << "<untitled> - KMP";
    QTest::newRow("trailing separator") << "/home/u/"
                                        << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstScriptFile::bareFileName() {
    QFETCH(QString, text);
    QTEST(::bareFileName(text), "expected");
}

// The error is only checked for these words, so the rest of the message can change without
// breaking the test.
void TstScriptFile::readFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("words");
    QTest::newRow("missing file") << "missing.kmp"
                                  << "does not exist";
    QTest::newRow("missing folder") << "nowhere/demo.kmp"
                                    << "folder";
    // "." resolves to the temporary folder itself, so the read is aimed at a folder.
    QTest::newRow("a folder") << "."
                              << "is a folder";
}

void TstScriptFile::readFailures() {
    QFETCH(QString, name);
    QFETCH(QString, words);
    QTemporaryDir dir;
    const ScriptFileResult read = readScriptFile(dir.filePath(name));
    QVERIFY(!read.ok);
    // A failed read must leave the text empty as well as set ok to false.
    QVERIFY(read.text.isEmpty());
    QVERIFY2(read.error.contains(words), qPrintable(read.error));
}

void TstScriptFile::writeToMissingFolderOrFolder() {
    QTemporaryDir dir;
    ScriptFileResult result = writeScriptFile(dir.filePath(QStringLiteral("no/demo.kmp")), "x");
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QLatin1String("does not exist")), qPrintable(result.error));
    // A folder named like a script file, so the writer has to notice that the target is a folder
    // and not just look at the name.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.kmp")));
    result = writeScriptFile(dir.filePath(QStringLiteral("sub.kmp")), "x");
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QLatin1String("is a folder")), qPrintable(result.error));
    // The folder must survive the refused write rather than being removed or replaced.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub.kmp"))).isDir());
}

// A full disk, as far as the process can tell: a file size limit makes the write fail
// part way. The file saved before stays whole.
void TstScriptFile::writeFailureKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.kmp"));
    const QByteArray old("DEC 1P\r\nSLEEP 1\r\n");
    QVERIFY(putBytes(path, old));

    // The current limits are saved first so they can be put back exactly after the write.
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // makes the write call return an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 4096-byte soft limit against 100 000 characters (100 000 bytes) of text, so the write
    // stops part way.
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const ScriptFileResult result = writeScriptFile(path, QString(100000, QLatin1Char('#')));
    // Both the limit and the signal handler are restored before any check, so a failing check
    // cannot leave them changed for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(path) && result.error.contains(QLatin1String("full")),
             qPrintable(result.error));
    // The old 16 bytes must still be there byte for byte, and the folder must hold no other file,
    // so no partial output survives the failure.
    QCOMPARE(fileBytes(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"demo.kmp"}); // no leftovers
}

void TstScriptFile::readOnlyFolder() {
    // Root ignores the folder's permission bits, so the refused write this test expects would not
    // happen.
    if (geteuid() == 0)
        QSKIP("root may write anywhere");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.kmp"));
    QVERIFY(putBytes(path, "old"));
    // Owner read and execute only: files in the folder can still be read, but no new entry can be
    // created.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const ScriptFileResult result = writeScriptFile(dir.filePath(QStringLiteral("new.kmp")), "x");
    // Write permission is given back so that QTemporaryDir can delete the folder's contents
    // afterwards.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QLatin1String("permission")), qPrintable(result.error));
}

void TstScriptFile::dialogFilters() {
    ScriptDialogState state;
    // With no filter string set, there is a single name filter, and it is also the selected one.
    QCOMPARE(state.nameFilters(), QStringList{"Keyboard macro (*.kmp)"});
    QCOMPARE(state.selectedNameFilter(), QStringLiteral("Keyboard macro (*.kmp)"));
    // The filter string alternates label and pattern with '|'. The expected result shows each pair
    // becoming one dialog filter, with the label kept as it is when it already shows its pattern.
    state.filter = QStringLiteral("Keyboard macro (*.kmp)|*.kmp|All files|*");
    QCOMPARE(state.nameFilters(), (QStringList{"Keyboard macro (*.kmp)", "All files (*)"}));
    state.rememberNameFilter(QStringLiteral("All files (*)"));
    QCOMPARE(state.filterIndex, 1);
    QCOMPARE(state.selectedNameFilter(), QStringLiteral("All files (*)"));
    // A name not in the list leaves filterIndex at its previous value, 1.
    state.rememberNameFilter(QStringLiteral("unknown"));
    QCOMPARE(state.filterIndex, 1);
    // shared() must return the same object on every call.
    QCOMPARE(&ScriptDialogState::shared(), &ScriptDialogState::shared());
}

void TstScriptFile::linesOneAtATime_data() {
    QTest::addColumn<QByteArray>("text");
    // 65 535 bytes put the CR of the following CR LF at the last byte of a 64 KiB chunk, with its
    // LF first in the next one.
    const QByteArray chunk(64 * 1024 - 1, 'a'); // a CR LF across the reader's chunks
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one line") << QByteArray("DEC 1P");
    QTest::newRow("CR LF at the end") << QByteArray("DEC 1P\r\n");
    // Lone LFs and CRs, an empty line and a CR at the very end all have to split the same way as
    // splitScriptLines splits them.
    QTest::newRow("LF and CR inside lines") << QByteArray("A\nB\r\nC\rD\r\n\r\nE\r");
    QTest::newRow("CR LF across two chunks") << chunk + "\r\nDEC 1P";
    // 131 071 bytes before the first CR LF, so one line spans more than two chunks.
    QTest::newRow("a line longer than a chunk") << chunk + chunk + "x\r\n" + chunk;
}

// The reader splits as the whole text is split, and says where the file ended.
void TstScriptFile::linesOneAtATime() {
    QFETCH(QByteArray, text);
    QBuffer buffer(&text);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    ScriptLineReader reader(buffer);
    QStringList lines;
    QString line;
    QList<bool> finals; // only the last line ends at the end of the file
    while (reader.next(&line)) {
        lines << line;
        finals << reader.lastWasFinal();
    }
    // Exactly one line may be marked final when any line was read, and none when the buffer is
    // empty.
    QCOMPARE(finals.count(true), lines.isEmpty() ? 0 : 1);
    QVERIFY(finals.isEmpty() || finals.constLast());
    QVERIFY(!reader.failed());
    // The reader's position must reach the buffer's size, so it has consumed every byte, including
    // a trailing CR LF.
    QCOMPARE(reader.position(), qint64(text.size()));
    // fromLatin1 matches the reader's one-character-per-byte reading, so both sides split the same
    // text.
    QCOMPARE(lines, scriptline::splitScriptLines(QString::fromLatin1(text)));
}

// QTEST_APPLESS_MAIN creates no application object, because none of these tests needs an event
// loop.
QTEST_APPLESS_MAIN(TstScriptFile)
#include "tst_scriptfile.moc"
