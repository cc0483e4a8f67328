#include "script/scriptdocument.h"
#include "script/scriptfile.h"
#include "scriptrun.h"

#include <QDir>

namespace {
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct Document : ScriptRun {
    ScriptDocument document{*interpreter, notifier};
    ScriptInterpreter& script() { return *interpreter; }
};
} // namespace

class TstScriptDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newIsUntitled();
    void openShowsTheNameAndSaveWritesThePath();
    void openCancelledOrFailedChangesNothing();
    void saveAsUntitledKeepsAskingForAName();
    void saveAsAfterOpenKeepsTheOpenedFile();
    void saveFailureIsReported();
    void commandLine_data();
    void commandLine();
};

void TstScriptDocument::newIsUntitled() {
    Document d;
    d.script().setScript(QStringLiteral("DEC 1P"));
    d.document.New();
    QCOMPARE(d.document.Filenamekmp(), QStringLiteral("<untitled> - KMP"));
    QCOMPARE(d.document.CurrentScriptFile(), QString());
    QCOMPARE(d.script().Script(), QString());
    QCOMPARE(d.document.Save(), ScriptDocument::SaveStep::AskForName);
}

void TstScriptDocument::openShowsTheNameAndSaveWritesThePath() {
    Document d;
    QVERIFY(QDir(d.dir.path()).mkdir(QStringLiteral("scripts")));
    const QString path = d.path(QStringLiteral("scripts/lights.kmp"));
    QVERIFY(WriteScriptFile(path, QStringLiteral("DEC 1P\nDEC 2P")).ok);
    QVERIFY(d.document.Open(path));
    QCOMPARE(d.document.Filenamekmp(), QStringLiteral("lights.kmp"));
    QCOMPARE(d.document.CurrentScriptFile(), path);
    QCOMPARE(d.script().Script(), QStringLiteral("DEC 1P\nDEC 2P")); // LF-only stays so
    d.script().setScript(QStringLiteral("DEC 3P\r\n"));
    QCOMPARE(d.document.Save(), ScriptDocument::SaveStep::Saved);
    QCOMPARE(fileBytes(path), QByteArray("DEC 3P\r\n"));
}

void TstScriptDocument::openCancelledOrFailedChangesNothing() {
    Document d;
    const QString kept = d.path(QStringLiteral("kept.kmp"));
    QVERIFY(WriteScriptFile(kept, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.Open(kept));
    d.script().setScript(QStringLiteral("edited"));
    QVERIFY(!d.document.Open(QString()));
    QVERIFY(!d.document.Open(d.path(QStringLiteral("missing.kmp"))));
    QCOMPARE(d.script().Script(), QStringLiteral("edited"));
    QCOMPARE(d.document.CurrentScriptFile(), kept);
    QCOMPARE(d.document.Filenamekmp(), QStringLiteral("kept.kmp"));
    QCOMPARE(d.notifier.said.size(), 1);
    QVERIFY2(d.notifier.said.first().contains(QLatin1String("missing.kmp does not exist")),
             qPrintable(d.notifier.said.first()));
}

void TstScriptDocument::saveAsUntitledKeepsAskingForAName() {
    Document d;
    d.document.New();
    d.script().setScript(QStringLiteral("DEC 5P\r\n"));
    QVERIFY(d.document.SaveAs(d.path(QStringLiteral("demo"))));
    QCOMPARE(fileBytes(d.path(QStringLiteral("demo.kmp"))), QByteArray("DEC 5P\r\n"));
    QVERIFY(!QFile::exists(d.path(QStringLiteral("demo"))));
    QCOMPARE(d.document.Filenamekmp(), QStringLiteral("<untitled> - KMP"));
    QCOMPARE(d.document.CurrentScriptFile(), QString());
    QCOMPARE(d.document.Save(), ScriptDocument::SaveStep::AskForName);
    QVERIFY(!d.document.SaveAs(QString())); // cancelled
}

void TstScriptDocument::saveAsAfterOpenKeepsTheOpenedFile() {
    Document d;
    const QString opened = d.path(QStringLiteral("a.kmp"));
    QVERIFY(WriteScriptFile(opened, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.Open(opened));
    d.script().setScript(QStringLiteral("DEC 2P"));
    QVERIFY(d.document.SaveAs(d.path(QStringLiteral("b.txt"))));
    QCOMPARE(fileBytes(d.path(QStringLiteral("b.kmp"))), QByteArray("DEC 2P"));
    d.script().setScript(QStringLiteral("DEC 3P"));
    QCOMPARE(d.document.Save(), ScriptDocument::SaveStep::Saved);
    QCOMPARE(fileBytes(opened), QByteArray("DEC 3P"));
    QCOMPARE(d.document.Filenamekmp(), QStringLiteral("a.kmp"));
}

void TstScriptDocument::saveFailureIsReported() {
    Document d;
    QVERIFY(QDir(d.dir.path()).mkdir(QStringLiteral("gone")));
    const QString path = d.path(QStringLiteral("gone/x.kmp"));
    QVERIFY(WriteScriptFile(path, QStringLiteral("DEC 1P")).ok);
    QVERIFY(d.document.Open(path));
    QVERIFY(QDir(d.path(QStringLiteral("gone"))).removeRecursively());
    d.script().setScript(QStringLiteral("DEC 2P"));
    QCOMPARE(d.document.Save(), ScriptDocument::SaveStep::Failed);
    QVERIFY(!d.document.SaveAs(d.path(QStringLiteral("gone/y"))));
    QCOMPARE(d.notifier.said.size(), 2);
    QVERIFY(d.notifier.said.first().startsWith(QLatin1String("Velumor: The folder ")));
    QCOMPARE(d.script().Script(), QStringLiteral("DEC 2P"));
}

void TstScriptDocument::commandLine_data() {
    QTest::addColumn<QString>("argument"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<int>>("writes");
    QTest::newRow("a script file") << "@/run me.kmp"
                                   << "run me.kmp" << QList<int>{42};
    QTest::newRow("a missing file") << "@/none.kmp"
                                    << "none.kmp" << QList<int>{};
    QTest::newRow("quotes are part of the path") << "\"@/run me.kmp\""
                                                 << "run me.kmp\"" << QList<int>{};
    QTest::newRow("no command line") << ""
                                     << "" << QList<int>{};
}

void TstScriptDocument::commandLine() {
    QFETCH(QString, argument);
    Document d;
    QVERIFY(WriteScriptFile(d.path(QStringLiteral("run me.kmp")), QStringLiteral("DEC 42P")).ok);
    argument.replace(QLatin1Char('@'), d.dir.path());
    d.document.loadCommandLine(argument);
    QTEST(d.document.Filenamekmp(), "shown");
    QCOMPARE(d.document.CurrentScriptFile(), QString()); // Save asks for a name
    QVERIFY(d.script().ScriptRunning());                 // even an empty box runs, and ends
    QTRY_COMPARE_WITH_TIMEOUT(d.ended->count(), 1, 5000);
    QTEST(d.writes, "writes");
    QVERIFY(d.notifier.said.isEmpty()); // failures here pass without a word
}

QTEST_GUILESS_MAIN(TstScriptDocument)
#include "tst_scriptdocument.moc"
