/*
 * Checks the XDG file association end to end: the pure helpers that quote an Exec argument, build
 * the desktop entry and edit the default-applications text, then a real run into temporary data
 * and config homes. Each run builds an XdgFileAssociation from its Places (data home, config home,
 * tool folders), calls start() with the program path and waits for the finished signal carrying an
 * AssociationResult. outcomeTold drives AssociateScriptFiles with shell scripts in place of the
 * cache refresh tools, to check the message told and the folder stored in the settings. The last
 * two tests run only where the system's xdg tools are installed, asking them what they see in the
 * written files.
 */
#include "base/fileassociation.h"
#include "base/notifier.h"
#include "base/settingsstore.h"
#include "base/xdgfileassociation.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Files = QMap<QString, QByteArray>;

namespace {
// The success sentence, which the notifier prints after the application's name and a colon.
const QString kMade = QStringLiteral("The file association has been made!");
// The space in the folder name makes the Exec line need quotes.
const QString kProgram = QStringLiteral("/opt/Velumor Apps/velumor");

// A file that cannot be opened reads as an empty array, so a missing file fails the comparison
// instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below root, by relative path.
Files snapshot(const QString& root) {
    Files files;
    // Hidden is included so dotfiles count too; a QMap keyed by relative path makes two snapshots
    // of one root compare equal whatever order the iterator visits files in.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readAll(path));
    }
    return files;
}

// A stand-in for a refresh tool: a shell script named like it.
void fakeTool(const QString& dir, const QString& name, const QByteArray& body) {
    QFile file(QDir(dir).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The shebang line lets the script be executed directly by name, as a found tool is.
    file.write("#!/bin/sh\n" + body + '\n');
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

// The spy is made after start() has returned, which works because finished is never emitted from
// inside start() (unwritableFolderFails checks this).
AssociationResult waitForResult(FileAssociation& association) {
    QSignalSpy spy(&association, &FileAssociation::finished);
    if (spy.isEmpty() && !spy.wait(20000))
        qWarning("the association did not finish");
    // On a timeout a default AssociationResult is returned, so the caller's check fails instead of
    // reading from an empty spy.
    return spy.isEmpty() ? AssociationResult() : spy.at(0).at(0).value<AssociationResult>();
}

// The xdg tools' view: no particular desktop, the user folders in dir.
QProcessEnvironment desktopEnvironment(const QTemporaryDir& dir) {
    // Removing the desktop variables keeps the xdg tools off any desktop-specific lookup, and the
    // two homes point at the same folders given to the association's Places.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "XDG_DATA_DIRS"})
        env.remove(name);
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    return env;
}

QString run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // A process that never starts or runs past 20 seconds gives a marker no expected answer
    // equals; standard error is not read.
    if (!process.waitForFinished(20000))
        return QStringLiteral("<no answer>");
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}
} // namespace

class TstFileAssociation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quoteExecArgument_data();
    void quoteExecArgument();
    void desktopEntryEscapesBackslashes();
    void withDefaultApplication_data();
    void withDefaultApplication();
    void writesFilesAndRepeatsIdentically();
    void outcomeTold_data();
    void outcomeTold();
    void unwritableFolderFails();
    void desktopToolsAnswer();
    void xdgOpenRunsTheProgram();
};

void TstFileAssociation::quoteExecArgument_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    // Only letters, digits and - . _ + = / leave an argument bare.
    QTest::newRow("plain, left bare") << "/usr/bin/velumor-3.6_x+y=z"
                                      << "/usr/bin/velumor-3.6_x+y=z";
    QTest::newRow("space") << "/opt/My Apps/velumor"
                           << "\"/opt/My Apps/velumor\"";
    // Traced: /a$b`c"d\e gets quotes, and a backslash before each of $ ` " and \, giving
    // "/a\$b\`c\"d\\e".
    QTest::newRow("shell characters") << "/a$b`c\"d\\e"
                                      << "\"/a\\$b\\`c\\\"d\\\\e\"";
    // Percent is doubled whether or not quotes are added, so %f in a path is not taken as a field
    // code.
    QTest::newRow("percent is no field code") << "/opt/100%f/v"
                                              << "/opt/100%%f/v";
    QTest::newRow("percent in quotes") << "/opt/100 %f/v"
                                       << "\"/opt/100 %%f/v\"";
    // A single quote or semicolon only forces the double quotes; neither is escaped.
    QTest::newRow("quote and semicolon") << "/o'k;/v"
                                         << "\"/o'k;/v\"";
}

void TstFileAssociation::quoteExecArgument() {
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(XdgFileAssociation::quoteExecArgument(argument), quoted);
}

void TstFileAssociation::desktopEntryEscapesBackslashes() {
    // The Exec value is also a string value, whose own escape doubles each backslash.
    const QString entry = XdgFileAssociation::desktopEntry("/opt/a\\b$/velumor");
    // Traced: /opt/a\b$/velumor quotes to "/opt/a\\b\$/velumor", then the string escape doubles
    // every backslash, giving four before b and two before $, followed by the %f field code.
    QVERIFY(entry.contains("\nExec=\"/opt/a\\\\\\\\b\\\\$/velumor\" %f\n"));
    // The MimeType value is a list, so it ends with a semicolon.
    QVERIFY(entry.contains("\nMimeType=application/x-tovekparallelcontrol;\n"));
}

void TstFileAssociation::withDefaultApplication_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QString line("application/x-tovekparallelcontrol=velumor-kmp.desktop");
    // Empty text gets a new Default Applications group holding just the one line.
    QTest::newRow("no file") << ""
                             << "[Default Applications]\n" + line + "\n";
    // A missing group is appended after a blank line, and other groups are kept unchanged.
    QTest::newRow("other groups kept")
        << "[Added Associations]\ntext/plain=a.desktop;\n"
        << "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + line + "\n";
    // The new key goes at the end of its group, before the blank line that precedes the next
    // group.
    QTest::newRow("added at the end of the group")
        << "[Default Applications]\ntext/plain=a.desktop\n\n[Removed Associations]\nx/y=b;\n"
        << "[Default Applications]\ntext/plain=a.desktop\n" + line +
               "\n\n[Removed Associations]\nx/y=b;\n";
    // The first entry for the type is replaced in place and every later one is dropped, even one
    // written with spaces around the equals sign; the last line gains a newline.
    QTest::newRow("earlier choice replaced, duplicates dropped")
        << "[Default Applications]\napplication/x-tovekparallelcontrol=old.desktop\n"
           "text/plain=a.desktop\napplication/x-tovekparallelcontrol = older.desktop"
        << "[Default Applications]\n" + line + "\ntext/plain=a.desktop\n";
}

void TstFileAssociation::withDefaultApplication() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    const QString once = XdgFileAssociation::withDefaultApplication(
        before, XdgFileAssociation::kMimeType, XdgFileAssociation::kDesktopId);
    QCOMPARE(once, after);
    // Applying the edit to its own output changes nothing, so repeated runs never grow the file.
    QCOMPARE(XdgFileAssociation::withDefaultApplication(once, XdgFileAssociation::kMimeType,
                                                        XdgFileAssociation::kDesktopId),
             after);
}

void TstFileAssociation::writesFilesAndRepeatsIdentically() {
    QTemporaryDir dir;
    // No tool folders are given; the cache checks below run only where the tools are on PATH.
    XdgFileAssociation association({dir.filePath("data"), dir.filePath("config"), {}});
    association.start(kProgram);
    const AssociationResult first = waitForResult(association);
    QVERIFY2(first.made, qPrintable(first.failure));

    const QByteArray package = readAll(association.mimePackagePath());
    QVERIFY(package.contains("<mime-type type=\"application/x-tovekparallelcontrol\">"));
    QVERIFY(package.contains("<comment>Tovek Parallel Pro</comment>"));
    QVERIFY(package.contains("<glob pattern=\"*.kmp\"/>"));
    const QByteArray entry = readAll(association.desktopEntryPath());
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QVERIFY(entry.contains("\nExec=\"/opt/Velumor Apps/velumor\" %f\n"));
    QCOMPARE(readAll(association.mimeAppsPath()),
             QByteArray("[Default Applications]\n"
                        "application/x-tovekparallelcontrol=velumor-kmp.desktop\n"));
    if (!QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
        // In globs2 each line reads weight:type:pattern, hence the colon before the type.
        QVERIFY(readAll(dir.filePath("data/mime/globs2"))
                    .contains(":application/x-tovekparallelcontrol:*.kmp"));
    }
    if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty()) {
        QVERIFY(readAll(dir.filePath("data/applications/mimeinfo.cache"))
                    .contains("application/x-tovekparallelcontrol=velumor-kmp.desktop;"));
    }

    // A second run must leave every file byte for byte as the first left it, caches included.
    const Files before = snapshot(dir.path());
    association.start(kProgram);
    QVERIFY(waitForResult(association).made);
    QCOMPARE(snapshot(dir.path()), before);
}

void TstFileAssociation::outcomeTold_data() {
    QTest::addColumn<QByteArray>("mimeTool");    // script body; empty: not installed
    QTest::addColumn<QByteArray>("desktopTool"); // likewise
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("made");
    QTest::newRow("every step succeeded")
        << QByteArray("exit 0") << QByteArray("exit 0") << "Velumor: " + kMade << true;
    // A missing tool adds a note after two spaces but leaves made true.
    QTest::newRow("a missing tool is said, not failed")
        << QByteArray("exit 0") << QByteArray()
        << "Velumor: " + kMade +
               "  update-desktop-database is not installed (package desktop-file-utils), so "
               "the desktop may only see the change after it is refreshed."
        << true;
    // Only the last line of standard error and the exit code go into the message.
    QTest::newRow("a failing tool is a failure")
        << QByteArray("echo 'warning: x' >&2; echo 'cache is broken' >&2; exit 3")
        << QByteArray("exit 0")
        << "Velumor: The file association could not be made: update-mime-database failed (exit "
           "code 3): cache is broken"
        << false;
    // The shell kills itself with a signal, which is reported as a crash, not an exit code.
    QTest::newRow("the second tool fails")
        << QByteArray("exit 0") << QByteArray("kill -SEGV $$")
        << "Velumor: The file association could not be made: update-desktop-database crashed"
        << false;
    // exec makes sleep the tool's own process, so stopping it after the timeout ends the run.
    QTest::newRow("a tool that hangs is stopped")
        << QByteArray("exec sleep 30") << QByteArray("exit 0")
        << "Velumor: The file association could not be made: update-mime-database did not "
           "finish in time and was stopped"
        << false;
}

void TstFileAssociation::outcomeTold() {
    QFETCH(QByteArray, mimeTool);
    QFETCH(QByteArray, desktopTool);
    QFETCH(QString, told);
    QFETCH(bool, made);
    QTemporaryDir dir;
    const QString tools = dir.filePath("tools");
    QVERIFY(QDir().mkpath(tools));
    if (!mimeTool.isEmpty())
        fakeTool(tools, "update-mime-database", mimeTool);
    if (!desktopTool.isEmpty())
        fakeTool(tools, "update-desktop-database", desktopTool);
    SettingsStore settings(dir.filePath("settings.ini"));
    ConsoleNotifier notifier;
    notifier.quiet = true;
    auto association = std::make_unique<XdgFileAssociation>(
        XdgFileAssociation::Places{dir.filePath("data"), dir.filePath("config"), {tools}});
    // 200 milliseconds keeps the hanging row short.
    association->setToolTimeout(200);
    const QString program = dir.filePath("bin dir/velumor");

    // The job takes ownership of the association; the QPointer turns null once the job deletes
    // itself.
    QPointer<FileAssociation> job =
        AssociateScriptFiles(settings, notifier, std::move(association), program);
    QSignalSpy spy(job.data(), &FileAssociation::finished);
    QVERIFY(spy.wait(20000));
    QCOMPARE(notifier.said, QStringList{told});
    // On success the folder holding the program is stored under Associate; on failure the value is
    // empty.
    QCOMPARE(settings.read("Associate"), made ? dir.filePath("bin dir") : QString());
    // QTRY_VERIFY keeps the event loop running, so a deferred deletion can happen.
    QTRY_VERIFY(job.isNull()); // it cleans up after itself
}

void TstFileAssociation::unwritableFolderFails() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    // A file where the data folder must go makes creating that folder fail.
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where a folder must go
    blocker.close();
    XdgFileAssociation association({dir.filePath("blocker/data"), dir.filePath("config"), {}});
    QSignalSpy spy(&association, &FileAssociation::finished);
    association.start(kProgram);
    // Even an immediate failure is reported later from the event loop, so callers can connect
    // after start().
    QCOMPARE(spy.count(), 0); // never from inside start()
    QVERIFY(spy.wait(5000));
    const auto result = spy.at(0).at(0).value<AssociationResult>();
    QVERIFY(!result.made);
    QVERIFY2(result.failure.startsWith("cannot create the folder"), qPrintable(result.failure));
    // The failure names the folder that could not be made.
    QVERIFY(result.failure.contains("blocker"));
}

void TstFileAssociation::desktopToolsAnswer() {
    // What the desktop itself answers about the registration, where its tools exist.
    const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    if (xdgMime.isEmpty() || QStandardPaths::findExecutable("update-mime-database").isEmpty())
        QSKIP("xdg-mime or update-mime-database is not installed");
    QTemporaryDir dir;
    XdgFileAssociation association({dir.filePath("data"), dir.filePath("config"), {}});
    association.start(kProgram);
    QVERIFY(waitForResult(association).made);

    QProcessEnvironment env = desktopEnvironment(dir);
    // xdg-mime reads the default from the mimeapps file written under the config home.
    QCOMPARE(run(xdgMime, {"query", "default", XdgFileAssociation::kMimeType}, env),
             XdgFileAssociation::kDesktopId);
    if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
        QCOMPARE(run("desktop-file-validate", {association.desktopEntryPath()}), QString());
    }
    if (!QStandardPaths::findExecutable("mimetype").isEmpty()) {
        QFile script(dir.filePath("blink.kmp"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("DEC 1P\r\nSLEEP 1S\r\n{LOOP}");
        script.close();
        QCOMPARE(run(xdgMime, {"query", "filetype", script.fileName()}, env),
                 XdgFileAssociation::kMimeType);
    }
}

void TstFileAssociation::xdgOpenRunsTheProgram() {
    // Opening a script the way a desktop does starts the program with the script's path as
    // its one argument. xdg-open needs mimetype to see a type known to this user only.
    const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
    if (xdgOpen.isEmpty() || QStandardPaths::findExecutable("mimetype").isEmpty() ||
        QStandardPaths::findExecutable("update-mime-database").isEmpty())
        QSKIP("xdg-open, mimetype or update-mime-database is not installed");
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("bin")));
    // The script writes its argument count and then each argument, one per line, into its own path
    // plus .ran.
    fakeTool(dir.filePath("bin"), "velumor",
             "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.ran\"");
    XdgFileAssociation association({dir.filePath("data"), dir.filePath("config"), {}});
    association.start(dir.filePath("bin/velumor"));
    QVERIFY(waitForResult(association).made);

    // The space in the name checks that %f passes the path as one argument.
    const QString script = dir.filePath("my script.kmp");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("DEC 1P\r\n");
    file.close();
    QProcessEnvironment env = desktopEnvironment(dir);
    env.insert("DISPLAY", ":0"); // xdg-open looks up applications only "on a desktop"
    // The answer is ignored; only the file the program writes shows what ran.
    run(xdgOpen, {script}, env);
    // Expected: one argument, the script's full path.
    QCOMPARE(readAll(dir.filePath("bin/velumor.ran")), "1\n" + script.toUtf8() + '\n');
}

// Runs the tests under a core application, whose event loop the signal spies wait in.
QTEST_GUILESS_MAIN(TstFileAssociation)
#include "tst_fileassociation.moc"
