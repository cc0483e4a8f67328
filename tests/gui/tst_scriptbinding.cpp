/*
 * Checks that the script editor shows the interpreter's script and writes it back without loss.
 * Only CR LF becomes an editor line break, while lone CR, lone LF, NUL, DEL and the no-break space
 * appear as visible marks. Typing, pasting, deleting, undo and redo must leave the interpreter's
 * copy equal to the conversion of the whole editor text. One test runs the same file headless
 * through the executable and through the window, then compares the values written at 0x378,
 * whether the run fails, and the bytes written back on save. Other tests cover the button states
 * during a run and the server window's run.
 */
#include "controls.h"
#include "gui/clientwindow.h"
#include "gui/scriptbinding.h"
#include "gui/serverwindow.h"
#include "script/scriptdocument.h"
#include "script/scriptinterpreter.h"
#include "windowfixture.h"

#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>

namespace {
// Client window fixture with shortcuts to the station's interpreter and to the script editor
// control.
struct ClientFixture : WindowFixture<ClientWindow> {
    ClientFixture() : WindowFixture(Station::Mode::Client) {}
    ScriptInterpreter& run() { return station.interpreter(); }
    QPlainTextEdit* editor() { return window.controls().Script; }
};
} // namespace

class TstScriptBinding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineEnds_data();
    void lineEnds();
    void typingKeepsCrLf();
    void fileWithLfStaysUntilEdited();
    void everyByteShownAndKept();
    void windowRunsWhatHeadlessRuns_data();
    void windowRunsWhatHeadlessRuns();
    void editingKeepsTheOtherBytes();
    void runFromTheButtons();
    void serverWindowRunsToo();
    void editsReachTheRunInPlace();
};

// Each row pairs a script with its editor form. A lone CR becomes U+240D, a lone LF becomes
// U+240A, NUL becomes U+2400, DEL becomes U+2421 and the no-break space becomes U+237D, while tab
// and Latin-1 letters pass through unchanged. In "A\r\r\nB" the first CR is followed by another
// CR, so it is a mark, and only the following CR LF becomes the break: "A␍\nB".
void TstScriptBinding::lineEnds_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("editor");
    QTest::newRow("CR LF") << "DEC 1P\r\nDEC 2P"
                           << "DEC 1P\nDEC 2P";
    QTest::newRow("trailing") << "END\r\n"
                              << "END\n";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("lone CR is a mark") << "# x\rDEC 6P\r\n"
                                       << QString::fromUtf8("# x\u240DDEC 6P\n");
    QTest::newRow("lone LF is a mark")
        << "DEC 1P\nDEC 2P" << QString::fromUtf8("DEC 1P\u240ADEC 2P");
    QTest::newRow("CR CR LF") << "A\r\r\nB" << QString::fromUtf8("A\u240D\nB");
    QTest::newRow("no-break space") << QString::fromLatin1("DEC\xA0"
                                                           "7P")
                                    << QString::fromUtf8("DEC\u237D7P");
    QTest::newRow("NUL, DEL, tab")
        << QString::fromLatin1("A\0B\x7F\tC", 6) << QString::fromUtf8("A\u2400B\u2421\tC");
    QTest::newRow("Latin-1 letters stay")
        << QString::fromLatin1("# \xE9t\xE9") << QString::fromLatin1("# \xE9t\xE9");
}

// The conversion must round-trip in both directions.
void TstScriptBinding::lineEnds() {
    QFETCH(QString, script);
    QFETCH(QString, editor);
    QCOMPARE(scriptbinding::toEditorText(script), editor);
    QCOMPARE(scriptbinding::fromEditorText(editor), script);
}

void TstScriptBinding::typingKeepsCrLf() {
    ClientFixture f;
    f.editor()->setFocus();
    QTest::keyClicks(f.editor(), "DEC 3P");
    QTest::keyClick(f.editor(), Qt::Key_Return);
    QTest::keyClicks(f.editor(), "SLEEP 1S");
    // The typed Return reaches the interpreter as CR LF, and a script set on the interpreter shows
    // up in the editor with LF.
    QCOMPARE(f.run().script(), QStringLiteral("DEC 3P\r\nSLEEP 1S"));
    f.run().setScript("PAUSE\r\nEND");
    QCOMPARE(f.editor()->toPlainText(), QStringLiteral("PAUSE\nEND"));
}

void TstScriptBinding::fileWithLfStaysUntilEdited() {
    ClientFixture f;
    QFile file(f.path("lf.kmp"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("DEC 1P\nDEC 2P");
    file.close();
    QVERIFY(f.station.document().open(file.fileName()));
    // The LF-only file reaches the interpreter unchanged. The label shows only the file's name.
    QCOMPARE(f.run().script(), QStringLiteral("DEC 1P\nDEC 2P")); // one line, as in the file
    QCOMPARE(f.text("Filenamekmp"), QStringLiteral("lf.kmp"));
}

void TstScriptBinding::everyByteShownAndKept() {
    // Each of the 256 bytes, alone and between CR LF line ends, comes back from the editor
    // unchanged, and none of them shows as a line break of its own.
    ClientFixture f;
    for (int b = 0; b < 256; ++b) {
        // For b = 13 the script is "A\rB\r\nC", and for b = 10 it is "A\nB\r\nC". Either must
        // still give exactly two editor blocks, because only the CR LF splits lines.
        const QString script = QStringLiteral("A") + QChar(char16_t(b)) + QStringLiteral("B\r\nC");
        f.run().setScript(script);
        QCOMPARE(f.editor()->document()->blockCount(), 2);
        if (f.run().script() != script ||
            scriptbinding::fromEditorText(f.editor()->toPlainText()) != script)
            QFAIL(qPrintable(QStringLiteral("byte %1 was changed").arg(b)));
    }
}

// Each row gives a file's raw bytes, the 0x378 writes its run makes, and whether the run ends on
// the script error. In "mixed line ends", the lines "# c\nDEC 2P" and "# d\rDEC 4P" are single
// comment lines, so only 3 and 5 are written. In "NUL in a value", the run stops at the second
// line after writing only 2.
void TstScriptBinding::windowRunsWhatHeadlessRuns_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("writes"); // data register values, in order
    QTest::addColumn<bool>("fails");        // ends on "Some error in the script. "
    const QList<int> none;
    QTest::newRow("CR LF") << QByteArray("DEC 1P\r\nDEC 2P\r\n") << QList<int>{1, 2} << false;
    QTest::newRow("lone CR stays in the comment")
        << QByteArray("# x\rDEC 6P\r\nDEC 1P") << QList<int>{1} << false;
    QTest::newRow("lone LF stays in the line") << QByteArray("DEC 4P\nDEC 5P") << none << true;
    QTest::newRow("LF-only file is one line") << QByteArray("DEC 1P\nDEC 2P\n") << none << false;
    QTest::newRow("mixed line ends") << QByteArray("# c\nDEC 2P\r\nDEC 3P\r\n# d\rDEC 4P\r\nDEC 5P")
                                     << QList<int>{3, 5} << false;
    QTest::newRow("no-break space is no space") << QByteArray("DEC\xA0"
                                                              "7P\r\nDEC 8P")
                                                << QList<int>{8} << false;
    QTest::newRow("NUL in a comment") << QByteArray("# \0\r\nDEC 3P", 11) << QList<int>{3} << false;
    QTest::newRow("NUL in a value")
        << QByteArray("DEC 2P\r\nDEC 1\0P\r\nDEC 3P", 23) << QList<int>{2} << true;
    QTest::newRow("trailing CR") << QByteArray("DEC 9P\r\nDEC 7P\r") << QList<int>{9} << false;
    QTest::newRow("no final line end")
        << QByteArray("DEC 2P\r\nDEC 4P") << QList<int>{2, 4} << false;
}

void TstScriptBinding::windowRunsWhatHeadlessRuns() {
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, writes);
    QFETCH(bool, fails);
    ClientFixture f;
    const QString path = f.path("odd.kmp");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    // Headless, through the executable.
    QTemporaryDir headlessDir;
    // The settings, the simulated port state and the port trace all live in a temporary directory,
    // so the headless run shares no files with the window fixture.
    const QString trace = headlessDir.filePath("trace.log");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(qEnvironmentVariable("VELUMOR_APP"),
            {"--settings", headlessDir.filePath("settings.ini"), "--sim-state",
             headlessDir.filePath("sim"), "--port-backend", "sim", "--port-log", trace,
             "--headless", "--client", path});
    QVERIFY(p.waitForFinished(20000));
    // The headless process exits with 1 when the script fails and with 0 otherwise.
    QCOMPARE(p.exitCode(), fails ? 1 : 0);
    QList<int> headless;
    QFile log(trace);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // A trace line is counted only when it has four space-separated fields and its third field is
    // "0x378". The fourth field holds the written value.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4 && fields[2] == "0x378")
            headless << fields[3].toInt();
    }
    QCOMPARE(headless, writes);

    // The window: open, run from its button.
    QList<int> window;
    // The listener is connected before the file is opened and run, so every write made by the
    // window run is collected in order.
    QObject::connect(f.port.get(), &Port::written, f.port.get(),
                     [&window](quint16 address, quint8 value) {
                         if (address == 0x378)
                             window << value;
                     });
    QVERIFY(f.station.document().open(path));
    f.click("Execute");
    QTRY_VERIFY(!f.run().isRunning());
    QCOMPARE(window, writes);
    // A failing run leaves exactly one message, and it names the line.
    QCOMPARE(f.notifier.said.size(), fails ? 1 : 0);
    if (fails)
        QVERIFY2(f.notifier.said.first().startsWith("Error: Some error in the script. Line "),
                 qPrintable(f.notifier.said.first()));

    // Saving the untouched file writes it back byte for byte.
    QCOMPARE(f.station.document().save(), ScriptDocument::SaveStep::Saved);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), file);
}

void TstScriptBinding::editingKeepsTheOtherBytes() {
    ClientFixture f;
    const QString odd = QString::fromLatin1("# a\rDEC 6P\nx\xA0"
                                            "y");
    // The lone CR, the lone LF and the no-break space are all shown as marks, so the whole script
    // stays one editor block until Return is typed.
    f.run().setScript(odd);
    f.editor()->setFocus();
    f.editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(f.editor(), Qt::Key_Return); // a typed line break is CR LF
    QTest::keyClicks(f.editor(), "DEC 3P");
    QCOMPARE(f.run().script(), odd + QStringLiteral("\r\nDEC 3P"));
    QCOMPARE(f.editor()->document()->blockCount(), 2);
    // A character a script file cannot hold is kept as what the file will hold.
    QKeyEvent euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u20AC"));
    QApplication::sendEvent(f.editor(), &euro);
    QCOMPARE(f.run().script(), odd + QStringLiteral("\r\nDEC 3P?"));
    QTRY_COMPARE(f.editor()->toPlainText().right(7), QStringLiteral("DEC 3P?"));
}

void TstScriptBinding::runFromTheButtons() {
    ClientFixture f;
    f.run().setScript("DEC 7P\r\nPAUSE\r\nDEC 9P");
    f.click("Execute");
    QVERIFY(!f.c<QWidget>("cmdClearScript")->isEnabled());
    QVERIFY(!f.c<QAction>("mnuConnecttoServer")->isEnabled());
    QTRY_VERIFY(!f.c<QWidget>("Continue")->isHidden());
    QVERIFY(f.c<QWidget>("cmdClearScript")->isHidden());
    QCOMPARE(f.text("Status"), QStringLiteral("Executing line 2 of 3"));
    QCOMPARE(int(f.port->readRegister(0x378)), 7);
    f.click("Continue");
    QTRY_VERIFY(!f.run().isRunning());
    QCOMPARE(f.text("Status"), QStringLiteral("Editing"));
    QCOMPARE(int(f.port->readRegister(0x378)), 9);
    QVERIFY(f.c<QWidget>("cmdClearScript")->isEnabled());
    QVERIFY(f.c<QAction>("mnuConnecttoServer2")->isEnabled());
    f.click("cmdClearScript");
    QCOMPARE(f.editor()->toPlainText(), QString());
    // Diagno loads a built-in looping script and starts it. Execute pressed during that run stops
    // it, and the status returns to "Editing".
    f.click("Diagno");
    QTRY_VERIFY(f.text("Status").startsWith("Executing line"));
    QVERIFY(f.text("Script").startsWith("# loop led between 100 ms\n"));
    f.click("Execute"); // stops
    QTRY_COMPARE(f.text("Status"), QStringLiteral("Editing"));
}

void TstScriptBinding::serverWindowRunsToo() {
    WindowFixture<ServerWindow> f(Station::Mode::Server);
    // 2.5 reaches the register as 2. 300 ends the run without a notifier message, so 8 is never
    // written.
    f.station.interpreter().setScript("DEC 2.5P\r\nDEC 300P\r\nDEC 8P");
    f.click("Execute");
    QVERIFY(f.station.interpreter().isRunning());
    QTRY_VERIFY(!f.station.interpreter().isRunning());
    QCOMPARE(int(f.port->readRegister(0x378)), 2); // 300 ends the server's run without a message
    QVERIFY(f.notifier.said.isEmpty());
}

// Every kind of edit lands in the run's copy exactly where it was made: the copy is always
// what converting the whole editor text would give, and the odd bytes elsewhere stay.
void TstScriptBinding::editsReachTheRunInPlace() {
    ClientFixture f;
    // In the editor, block 0 is "# a␍b", block 1 is "DEC 6P␊x", block 2 is "\tSLEEP 1" and block 3
    // is "DEC 7P".
    const QString odd = QString::fromLatin1("# a\rb\r\nDEC 6P\nx\r\n\tSLEEP 1\r\nDEC 7P");
    f.run().setScript(odd);
    QPlainTextEdit* e = f.editor();
    e->setFocus();
    // Checks that the run's copy equals the conversion of the whole editor text, and that the lone
    // CR in "# a\rb" is still there.
    auto same = [&](const char* what) {
        QVERIFY2(f.run().script() == scriptbinding::fromEditorText(e->toPlainText()), what);
        QVERIFY2(f.run().script().contains(QString::fromLatin1("# a\rb")), what);
    };
    auto caret = [&](int line, int column) {
        QTextCursor c(e->document()->findBlockByNumber(line));
        c.setPosition(c.position() + column);
        e->setTextCursor(c);
    };
    // Block 1, column 3 is just after "DEC".
    caret(1, 3);
    QTest::keyClicks(e, "XY");
    same("typing inside a line");
    QTest::keyClick(e, Qt::Key_Return);
    same("Return inside a line");
    QTest::keyClick(e, Qt::Key_Backspace);
    same("Backspace joining two lines");
    caret(0, 0);
    QTest::keyClicks(e, "#");
    same("typing at the start");
    e->moveCursor(QTextCursor::End);
    QTest::keyClicks(e, "9");
    QTest::keyClick(e, Qt::Key_Return);
    same("at the end");
    caret(0, 6); // the end of "## a\rb"
    QTextCursor span = e->textCursor();
    // The selection runs from the end of block 0 to one character into block 2. It covers that
    // line break, all of block 1 and the leading tab.
    span.setPosition(e->document()->findBlockByNumber(2).position() + 1, QTextCursor::KeepAnchor);
    e->setTextCursor(span);
    QTest::keyClick(e, Qt::Key_Delete);
    same("deleting across lines");
    e->insertPlainText("one\ntwo\nthree");
    same("pasting lines");
    QTest::keyClick(e, Qt::Key_Return, Qt::ShiftModifier);
    same("a soft line break");
    // The editor text is later rewritten to the conversion of the run's script, so the soft break
    // is shown as an ordinary line end.
    QTRY_COMPARE(e->toPlainText(),
                 scriptbinding::toEditorText(f.run().script())); // shown as a line end
    // Each of four undos, and then one redo, must leave the copy consistent.
    for (int i = 0; i < 4; ++i) {
        e->undo();
        same("undo");
    }
    e->redo();
    same("redo");
    // Replacing everything removes the odd bytes too, so the copy is exactly the typed text.
    e->selectAll();
    QTest::keyClicks(e, "DEC 1P");
    QCOMPARE(f.run().script(), QStringLiteral("DEC 1P"));
}

QTEST_MAIN(TstScriptBinding)
#include "tst_scriptbinding.moc"
