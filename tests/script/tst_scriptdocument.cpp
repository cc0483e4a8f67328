/*
 * Tests ScriptDocument, which ties the interpreter's script text to a file on disk. It covers the
 * shown name and title, the modified flag, Open, Save and Save As, the command-line load and the
 * window-less runFile. Each test builds a Document, a ScriptRun fixture with a ScriptDocument on
 * the same interpreter and notifier. Text set through script() is what the document sees, and
 * notifier.said collects the messages the user would be shown. Files live in the fixture's
 * temporary folder through path(); pipes come from mkfifo, and devices are opened by path under
 * /dev and /proc.
 */
#include "script/scriptdocument.h"
#include "script/scriptfile.h"
#include "scriptrun.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads the whole file, or gives a marker text that none of the compared contents equals, so a
// missing file fails the comparison instead of matching empty bytes.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// True only when the file opens and every byte is written.
bool putBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every byte value, NUL included, in a fixed random order.
QByteArray binaryJunk(int size) {
    // A fixed seed gives the same bytes on every run, and bounded(256) draws values from 0 to 255.
    // The middle byte is then forced to NUL, so at least one NUL is present whatever the draw.
    QRandomGenerator random(692);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random.bounded(256));
    bytes[size / 2] = '\0';
    return bytes;
}

// The document member is built after the ScriptRun base, so the interpreter and notifier it refers
// to already exist.
struct Document : ScriptRun {
    ScriptDocument document{*interpreter, notifier};
    ScriptInterpreter& script() { return *interpreter; }
};
} // namespace

class TstScriptDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newIsUntitled();
    void modifiedMeansTypingWouldBeLost();
    void openShowsTheNameAndSaveWritesThePath();
    void openCancelledOrFailedChangesNothing();
    void saveAsUntitledKeepsAskingForAName();
    void saveAsAfterOpenKeepsTheOpenedFile();
    void saveFailureIsReported();
    void openBadInput_data();
    void openBadInput();
    void openHugeFile();
    void commandLine_data();
    void commandLine();
    void runFile_data();
    void runFile();
};

// newScript clears the text and forgets the file, so Save has no path and asks for a name instead
// of writing.
void TstScriptDocument::newIsUntitled() {
    Document d;
    d.script().setScript(QStringLiteral("DEC 1P"));
    d.document.newScript();
    QCOMPARE(d.document.shownName(), QStringLiteral("<untitled> - KMP"));
    QCOMPARE(d.document.currentFile(), QString());
    QCOMPARE(d.script().script(), QString());
    QCOMPARE(d.document.save(), ScriptDocument::SaveStep::AskForName);
}

// What the windows ask about before replacing the script: typing since the text was
// opened, saved, made new, shown by Diagnostic or emptied, and never an empty box.
void TstScriptDocument::modifiedMeansTypingWouldBeLost() {
    Document d;
    // Two changes are expected: becoming modified when "DEC 1P" is typed, and becoming unmodified
    // when the box is emptied.
    QSignalSpy changes(&d.document, &ScriptDocument::modifiedChanged);
    QVERIFY(!d.document.isModified());
    QCOMPARE(d.document.title(), QStringLiteral("Untitled"));
    d.script().setScript(QStringLiteral("DEC 1P"));
    QVERIFY(d.document.isModified());
    QCOMPARE(d.document.saveQuestion(), QStringLiteral("Save changes to Untitled?"));
    d.script().setScript(QString()); // emptied: nothing to lose, and a fresh start
    QVERIFY(!d.document.isModified());
    QCOMPARE(changes.count(), 2);

    // The temporary folder is used, so nothing outside the test's own folder is touched.
    const QString path = d.path(QStringLiteral("lights.kmp"));
    QVERIFY(writeScriptFile(path, QStringLiteral("DEC 2P")).ok);
    d.script().setScript(QStringLiteral("typed"));
    // Open replaces the typed text, and the opened text becomes the new baseline for the modified
    // flag.
    QVERIFY(d.document.open(path));
    QVERIFY(!d.document.isModified());
    QCOMPARE(d.document.title(), QStringLiteral("lights.kmp"));
    QCOMPARE(d.document.saveQuestion(), QStringLiteral("Save changes to lights.kmp?"));
    d.script().setScript(QStringLiteral("DEC 3P"));
    QVERIFY(d.document.isModified());
    d.script().setScript(QStringLiteral("DEC 2P")); // typed back as it was
    QVERIFY(!d.document.isModified());
    d.script().setScript(QStringLiteral("DEC 3P"));
    // Save writes to the opened file and makes the saved text the new baseline.
    QCOMPARE(d.document.save(), ScriptDocument::SaveStep::Saved);
    QVERIFY(!d.document.isModified());

    d.script().setScript(QStringLiteral("DEC 4P"));
    d.document.runDiagnostic(); // the program's own text, not typing
    // The run is stopped before the flag is checked, so it does not outlive the test.
    QVERIFY(d.script().isRunning());
    d.script().stop();
    QVERIFY(!d.document.isModified());
    QCOMPARE(d.document.title(), QStringLiteral("lights.kmp"));

    d.script().setScript(QStringLiteral("DEC 5P"));
    // newScript discards the typed "DEC 5P" without leaving the document modified, and the title
    // goes back to Untitled.
    d.document.newScript();
    QVERIFY(!d.document.isModified());
    QCOMPARE(d.document.title(), QStringLiteral("Untitled"));
}

void TstScriptDocument::openShowsTheNameAndSaveWritesThePath() {
    Document d;
    // A subfolder shows that shownName keeps only the file name, while currentFile keeps the full
    // path.
    QVERIFY(QDir(d.dir.path()).mkdir(QStringLiteral("scripts")));
    const QString path = d.path(QStringLiteral("scripts/lights.kmp"));
    QVERIFY(writeScriptFile(path, QStringLiteral("DEC 1P\nDEC 2P")).ok);
    QVERIFY(d.document.open(path));
    QCOMPARE(d.document.shownName(), QStringLiteral("lights.kmp"));
    QCOMPARE(d.document.currentFile(), path);
    QCOMPARE(d.script().script(), QStringLiteral("DEC 1P\nDEC 2P")); // LF-only stays so
    // The text ends in CRLF, and the file must hold exactly those bytes, so Save converts no line
    // endings either way.
    d.script().setScript(QStringLiteral("DEC 3P\r\n"));
    QCOMPARE(d.document.save(), ScriptDocument::SaveStep::Saved);
    QCOMPARE(fileBytes(path), QByteArray("DEC 3P\r\n"));
}

void TstScriptDocument::openCancelledOrFailedChangesNothing() {
    Document d;
    const QString kept = d.path(QStringLiteral("kept.kmp"));
    QVERIFY(writeScriptFile(kept, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.open(kept));
    d.script().setScript(QStringLiteral("edited"));
    // An empty path stands for a cancelled dialog: Open returns false and says nothing. The
    // missing file also returns false but gives the single message counted below.
    QVERIFY(!d.document.open(QString()));
    QVERIFY(!d.document.open(d.path(QStringLiteral("missing.kmp"))));
    QCOMPARE(d.script().script(), QStringLiteral("edited"));
    QCOMPARE(d.document.currentFile(), kept);
    QCOMPARE(d.document.shownName(), QStringLiteral("kept.kmp"));
    QCOMPARE(d.notifier.said.size(), 1);
    QVERIFY2(d.notifier.said.first().contains(QLatin1String("missing.kmp does not exist")),
             qPrintable(d.notifier.said.first()));
}

void TstScriptDocument::saveAsUntitledKeepsAskingForAName() {
    Document d;
    d.document.newScript();
    d.script().setScript(QStringLiteral("DEC 5P\r\n"));
    // "demo" gains the .kmp extension. The untitled document stays untitled, since Save As here
    // writes a copy and does not adopt it as the current file.
    QVERIFY(d.document.saveAs(d.path(QStringLiteral("demo"))));
    QCOMPARE(fileBytes(d.path(QStringLiteral("demo.kmp"))), QByteArray("DEC 5P\r\n"));
    QVERIFY(!QFile::exists(d.path(QStringLiteral("demo"))));
    QCOMPARE(d.document.shownName(), QStringLiteral("<untitled> - KMP"));
    QCOMPARE(d.document.currentFile(), QString());
    QCOMPARE(d.document.save(), ScriptDocument::SaveStep::AskForName);
    QVERIFY(!d.document.saveAs(QString())); // cancelled
}

void TstScriptDocument::saveAsAfterOpenKeepsTheOpenedFile() {
    Document d;
    const QString opened = d.path(QStringLiteral("a.kmp"));
    QVERIFY(writeScriptFile(opened, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.open(opened));
    d.script().setScript(QStringLiteral("DEC 2P"));
    // The ".txt" extension is replaced, so "b.txt" is written as "b.kmp". The opened file stays
    // current, as the later Save into a.kmp shows.
    QVERIFY(d.document.saveAs(d.path(QStringLiteral("b.txt"))));
    QCOMPARE(fileBytes(d.path(QStringLiteral("b.kmp"))), QByteArray("DEC 2P"));
    d.script().setScript(QStringLiteral("DEC 3P"));
    QCOMPARE(d.document.save(), ScriptDocument::SaveStep::Saved);
    QCOMPARE(fileBytes(opened), QByteArray("DEC 3P"));
    QCOMPARE(d.document.shownName(), QStringLiteral("a.kmp"));
}

void TstScriptDocument::saveFailureIsReported() {
    Document d;
    QVERIFY(QDir(d.dir.path()).mkdir(QStringLiteral("gone")));
    const QString path = d.path(QStringLiteral("gone/x.kmp"));
    QVERIFY(writeScriptFile(path, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.open(path));
    // Removing the folder after Open makes both Save and Save As fail. Each failure adds one
    // message, and the typed text stays in the box.
    QVERIFY(QDir(d.path(QStringLiteral("gone"))).removeRecursively());
    d.script().setScript(QStringLiteral("DEC 2P"));
    QCOMPARE(d.document.save(), ScriptDocument::SaveStep::Failed);
    QVERIFY(!d.document.saveAs(d.path(QStringLiteral("gone/y"))));
    QCOMPARE(d.notifier.said.size(), 2);
    QVERIFY(d.notifier.said.first().startsWith(QLatin1String("Velumor: The folder ")));
    QCOMPARE(d.script().script(), QStringLiteral("DEC 2P"));
}

// Each row gives a kind of bad input and the words its message must hold; an empty entry means
// Open must succeed.
void TstScriptDocument::openBadInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words"); // in the message; "" when the file opens
    QTest::newRow("empty file") << "empty"
                                << "";
    QTest::newRow("binary junk with NUL bytes") << "junk"
                                                << "";
    QTest::newRow("a line of 1 MB") << "long line"
                                    << "";
    QTest::newRow("a folder") << "folder"
                              << "is a folder, not a script file";
    QTest::newRow("no read permission") << "unreadable"
                                        << "permission denied";
    QTest::newRow("a pipe without writer") << "pipe"
                                           << "device, pipe or socket";
    QTest::newRow("an endless device") << "device"
                                       << "device, pipe or socket";
}

// Whatever the file, the window goes on, and a failed Open leaves box, file and name as
// they were and says why.
void TstScriptDocument::openBadInput() {
    QFETCH(QString, kind);
    QFETCH(QString, words);
    Document d;
    const QString kept = d.path(QStringLiteral("kept.kmp"));
    QVERIFY(writeScriptFile(kept, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.open(kept));
    d.script().setScript(QStringLiteral("edited, not saved"));

    // Most kinds write to this path; the root and device cases replace it with a system path.
    QString path = d.path(QStringLiteral("bad.kmp"));
    QByteArray content;
    if (kind == QLatin1String("junk")) {
        // 64 KiB, so every byte value and the forced NUL are likely to appear.
        content = binaryJunk(64 * 1024);
    } else if (kind == QLatin1String("long line")) {
        // One comment line of 1 MiB between two commands, to show that a very long line opens like
        // any other.
        content = "DEC 5P\r\n#" + QByteArray(1 << 20, 'x') + "\r\nDEC 6P";
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("unreadable")) {
        if (geteuid() == 0) {
            // Root reads any mode-0 file; this write-only kernel setting refuses root too.
            path = QStringLiteral("/proc/sys/vm/drop_caches");
            QFile probe(path);
            if (!probe.exists() || probe.open(QIODevice::ReadOnly))
                QSKIP("running as root, and no file here that root may not read");
        } else {
            // The owner keeps only write permission, so a non-root user cannot read the file.
            QVERIFY(putBytes(path, "DEC 9P"));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
    } else if (kind == QLatin1String("pipe")) {
        // A FIFO with no writer would block a plain open for reading; Open must refuse it with a
        // message instead of waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // /dev/zero never ends, so reading it whole would never finish; it must be refused like
        // the pipe.
        path = QStringLiteral("/dev/zero");
    }
    // Only "empty" writes zero bytes; the folder, pipe, device and unreadable kinds have no
    // content here and are prepared above.
    if (kind == QLatin1String("empty") || !content.isEmpty())
        QVERIFY(putBytes(path, content));

    const bool opened = d.document.open(path);
    // Open succeeds exactly when no message words are expected.
    QCOMPARE(opened, words.isEmpty());
    if (opened) {
        // Latin-1 gives one character per byte, so the junk bytes and NUL come back unchanged and
        // in full.
        QCOMPARE(d.script().script(), QString::fromLatin1(content)); // every byte, as it is
        QCOMPARE(d.document.currentFile(), path);
        QVERIFY(d.notifier.said.isEmpty());
        return;
    }
    QCOMPARE(d.script().script(), QStringLiteral("edited, not saved"));
    QCOMPARE(d.document.currentFile(), kept);
    QCOMPARE(d.document.shownName(), QStringLiteral("kept.kmp"));
    QCOMPARE(d.notifier.said.size(), 1);
    const QString& said = d.notifier.said.first();
    QVERIFY2(said.contains(words) && said.contains(path), qPrintable(said));
}

// 50 MB, written in pieces so the test holds the file once, as the box does.
void TstScriptDocument::openHugeFile() {
    // Each line is 2 + 96 + 2 = 100 bytes, so 10000 lines make a 1,000,000-byte block. Fifty
    // blocks plus the 8-byte first line and the 6-byte last line give 50,000,014 bytes.
    Document d;
    const QString path = d.path(QStringLiteral("huge.kmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray line = "# " + QByteArray(96, 'z') + "\r\n";
    const QByteArray block = line.repeated(10000); // 1 MB
    QVERIFY(file.write("DEC 5P\r\n") == 8);
    for (int i = 0; i < 50; ++i)
        QVERIFY(file.write(block) == block.size());
    QVERIFY(file.write("DEC 6P") == 6);
    file.close();
    const qint64 size = QFileInfo(path).size();
    QVERIFY(size > 50'000'000);

    QVERIFY(d.document.open(path));
    // The text length must equal the byte count, so nothing is dropped, merged or converted on the
    // way in.
    QCOMPARE(d.script().script().size(), size);
    QVERIFY(d.script().script().startsWith(QLatin1String("DEC 5P\r\n# zz")));
    QVERIFY(d.script().script().endsWith(QLatin1String("zz\r\nDEC 6P")));
    QCOMPARE(d.document.shownName(), QStringLiteral("huge.kmp"));
    QVERIFY(d.notifier.said.isEmpty());
}

// Each row gives the command-line argument, the name the document should show and the values the
// run should write.
void TstScriptDocument::commandLine_data() {
    QTest::addColumn<QString>("argument"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<int>>("writes");
    QTest::newRow("a script file") << "@/run me.kmp"
                                   << "run me.kmp" << QList<int>{42};
    QTest::newRow("a missing file") << "@/none.kmp"
                                    << "none.kmp" << QList<int>{};
    // The quotes stay in the path, so no such file exists. The shown name is everything after the
    // last slash, closing quote included, and nothing is written.
    QTest::newRow("quotes are part of the path") << "\"@/run me.kmp\""
                                                 << "run me.kmp\"" << QList<int>{};
    QTest::newRow("no command line") << ""
                                     << "" << QList<int>{};
    QTest::newRow("a pipe is passed over, not waited on") << "@/pipe.kmp"
                                                          << "pipe.kmp" << QList<int>{};
}

void TstScriptDocument::commandLine() {
    QFETCH(QString, argument);
    Document d;
    QVERIFY(writeScriptFile(d.path(QStringLiteral("run me.kmp")), QStringLiteral("DEC 42P")).ok);
    // The FIFO is made for every row; only the pipe row points at it.
    QCOMPARE(::mkfifo(QFile::encodeName(d.path(QStringLiteral("pipe.kmp"))).constData(), 0600), 0);
    // Put the real temporary folder where each "@" stands in the row's text.
    argument.replace(QLatin1Char('@'), d.dir.path());
    // loadCommandLine starts a run even when nothing loads. The run must end within 5 seconds, and
    // only the real file writes 42.
    d.document.loadCommandLine(argument);
    QTEST(d.document.shownName(), "shown");
    QCOMPARE(d.document.currentFile(), QString()); // Save asks for a name
    QVERIFY(d.script().isRunning());               // even an empty box runs, and ends
    QTRY_COMPARE_WITH_TIMEOUT(d.ended->count(), 1, 5000);
    QTEST(d.writes, "writes");
    QVERIFY(d.notifier.said.isEmpty()); // failures here pass without a word
}

// Each row gives the path, the words runFile's error must hold (empty when it succeeds), the
// expected title and the values written.
void TstScriptDocument::runFile_data() {
    QTest::addColumn<QString>("path"); // @: the test's folder
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<int>>("writes");
    QTest::newRow("a script file") << "@/run me.kmp" << QString() << "run me.kmp" << QList<int>{42};
    QTest::newRow("a missing file") << "@/none.kmp"
                                    << "does not exist"
                                    << "Untitled" << QList<int>{};
    QTest::newRow("a pipe is refused: each pass reads the file again")
        << "@/pipe.kmp"
        << "device, pipe or socket"
        << "Untitled" << QList<int>{};
}

// Without a window: the file runs without a copy in the box or the document; a file that
// cannot be opened starts nothing and says why.
void TstScriptDocument::runFile() {
    QFETCH(QString, path);
    QFETCH(QString, error);
    Document d;
    QVERIFY(putBytes(d.path(QStringLiteral("run me.kmp")), "DEC 42P"));
    QCOMPARE(::mkfifo(QFile::encodeName(d.path(QStringLiteral("pipe.kmp"))).constData(), 0600), 0);
    path.replace(QLatin1Char('@'), d.dir.path());
    // runFile reports its own result and leaves any message to the caller, which is why
    // notifier.said must stay empty.
    const ScriptFileResult result = d.document.runFile(path);
    QCOMPARE(result.ok, error.isEmpty());
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    // The shown name is the bare file name even when the file fails, while the title stays
    // Untitled unless the run starts.
    QCOMPARE(d.document.shownName(), bareFileName(path));
    QTEST(d.document.title(), "title");
    QCOMPARE(d.document.currentFile(), QString());
    QCOMPARE(d.script().script(), QString()); // no copy of the text
    QVERIFY(!d.document.isModified());
    // A run starts only when the file was read; on success it must end within 5 seconds.
    QCOMPARE(d.script().isRunning(), result.ok);
    if (result.ok)
        QTRY_COMPARE_WITH_TIMEOUT(d.ended->count(), 1, 5000);
    QTEST(d.writes, "writes");
    QVERIFY(d.notifier.said.isEmpty()); // the caller says it
}

QTEST_GUILESS_MAIN(TstScriptDocument)
#include "tst_scriptdocument.moc"
