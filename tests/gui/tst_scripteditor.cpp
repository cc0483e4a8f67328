/*
 * Drives the script editor in a client window, and once in a server window, through the station's
 * interpreter. It checks syntax colours, wavy underlines with their tooltip diagnostics, the
 * diagnostics list, quick fixes, marking of the running line, margin breakpoints, single steps and
 * recording of user actions into the script. Scripts go in with setScript on the interpreter and
 * come back through script(), which holds CRLF line ends even where the editor inserted a bare
 * newline. runLine, lineRect, breakpoints and list rows count lines from 1, QTextDocument block
 * numbers count from 0, and the local helpers take columns from 1. QTRY_ waits are used where the
 * list or a run updates later than the call that caused it.
 */
#include "controls.h"
#include "gui/clientwindow.h"
#include "gui/scriptbinding.h"
#include "gui/scripteditor.h"
#include "gui/serverwindow.h"
#include "script/scriptinterpreter.h"
#include "script/scriptrecorder.h"
#include "windowfixture.h"

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>

namespace {

// Client-mode window fixture with shortcuts to the interpreter, the editor named "Script" and the
// diagnostics list named "lstDiagnostics".
struct ClientFixture : WindowFixture<ClientWindow> {
    ClientFixture() : WindowFixture(Station::Mode::Client) {}
    ScriptInterpreter& run() { return station.interpreter(); }
    ScriptEditor* editor() { return c<ScriptEditor>("Script"); }
    QListWidget* list() { return c<QListWidget>("lstDiagnostics"); }
    // Row texts in list order, so a whole list can be compared against expected strings in one
    // QCOMPARE.
    QStringList listed() {
        QStringList rows;
        for (int i = 0; i < list()->count(); ++i)
            rows << list()->item(i)->text();
        return rows;
    }
    // Clicks the margin beside a line (from 1).
    void clickMargin(int line) {
        QWidget* margin = c<QWidget>("scriptMargin");
        const QRect rect = editor()->lineRect(line);
        // x = 4 lands just inside the margin's left edge, and y is the vertical centre of that
        // line's rectangle in the editor.
        QTest::mouseClick(margin, Qt::LeftButton, {}, QPoint(4, rect.center().y()));
    }
};

// True when a format range on the block's layout covers the 1-based column with a wave underline;
// column 6 of "PAUSE " is index 5, the trailing space.
bool underlined(const QTextBlock& block, int column) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column - 1 >= range.start && column - 1 < range.start + range.length &&
            range.format.underlineStyle() == QTextCharFormat::WaveUnderline)
            return true;
    }
    return false;
}

// Foreground of the first layout format range covering the 1-based column, or an invalid QColor
// when none covers it, so isValid() tells formatted text from plain; column 7 of "SLEEP 100MS" is
// index 6, the '1'.
QColor colourAt(const QTextBlock& block, int column) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column - 1 >= range.start && column - 1 < range.start + range.length)
            return range.format.foreground().color();
    }
    return QColor();
}

} // namespace

class TstScriptEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pins the default locale to C so locale-dependent formatting does not vary between machines.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void highlightingAndUnderlines();
    void diagnosticsFollowEdits();
    void listAgreesWithTheCheck_data();
    void listAgreesWithTheCheck();
    void quickFixChangesOneLine();
    void currentLineFollowsARun();
    void breakpointFromTheMargin();
    void stepAdvancesOneLine();
    void recordThreeClicks();
    void serverWindowHasTheEditorToo();
};

void TstScriptEditor::highlightingAndUnderlines() {
    ClientFixture f;
    f.run().setScript("# note\r\nSLEEP 100MS\r\nPAUSE \r\nDEC 5P");
    const QTextDocument* doc = f.editor()->document();
    const QTextBlock comment = doc->findBlockByNumber(0);
    const QTextBlock sleep = doc->findBlockByNumber(1);
    const QTextBlock pause = doc->findBlockByNumber(2);
    const QTextBlock dec = doc->findBlockByNumber(3);
    // Commands, numbers and units each in their own colour; comments apart.
    const QColor keyword = colourAt(sleep, 1);
    const QColor number = colourAt(sleep, 7);
    const QColor unit = colourAt(sleep, 10);
    QVERIFY(keyword.isValid() && number.isValid() && unit.isValid());
    QVERIFY(keyword != number && number != unit && keyword != unit);
    QCOMPARE(colourAt(dec, 1), keyword);
    QCOMPARE(colourAt(dec, 5), number);
    QCOMPARE(colourAt(dec, 6), unit);
    // Column 3 of "# note" is the n, inside the comment text.
    QVERIFY(colourAt(comment, 3).isValid() && colourAt(comment, 3) != keyword);
    // "PAUSE " is no command: underlined, and the tooltip's diagnostic says why.
    QVERIFY(underlined(pause, 6));
    QVERIFY(!underlined(sleep, 1) && !underlined(dec, 1));
    QTextCursor at(pause);
    // Offset 5 within the block is the trailing space, the same character underlined at column 6.
    at.setPosition(pause.position() + 5);
    scriptdiagnostics::Diagnostic found;
    QVERIFY(f.editor()->diagnosticAt(at, &found));
    QVERIFY2(found.message.contains("trailing space"), qPrintable(found.message));
    // The replacement is the whole line after the fix, here the line without its space.
    QCOMPARE(found.replacement, QStringLiteral("PAUSE"));
}

// Typing looks at the line typed in; a new END makes the lines after it "never run".
void TstScriptEditor::diagnosticsFollowEdits() {
    ClientFixture f;
    f.run().setScript("DEC 1P\r\nDEC 2P\r\nDEC 3P");
    // All three lines are clean, so the list is empty once diagnostics have run; QTRY waits for
    // that update.
    QTRY_COMPARE(f.list()->count(), 0);
    QTextCursor cursor(f.editor()->document()->findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    f.editor()->setTextCursor(cursor);
    f.editor()->insertPlainText("\nEND");
    QCOMPARE(f.run().script(), QStringLiteral("DEC 1P\r\nEND\r\nDEC 2P\r\nDEC 3P"));
    QVERIFY(underlined(f.editor()->document()->findBlockByNumber(2), 1));
    QTRY_COMPARE(f.list()->count(), 1);
    QVERIFY2(f.listed().at(0).startsWith("3:1: warning: never runs: END above"),
             qPrintable(f.listed().at(0)));
    // Undo removes the inserted END, so both the warning and the underline go.
    f.editor()->undo();
    QTRY_COMPARE(f.list()->count(), 0);
    QVERIFY(!underlined(f.editor()->document()->findBlockByNumber(2), 1));
}

// Each row becomes one run of listAgreesWithTheCheck: leading spaces and other traps, a lone LF
// line end, a clean script and a {LOOP} line.
void TstScriptEditor::listAgreesWithTheCheck_data() {
    QTest::addColumn<QString>("script");
    QTest::newRow("traps") << "PAUSE \r\n DEC 5P\r\nIF INP 95 255P\r\nSLEEP 5M\r\nDEC 5\r\nok";
    QTest::newRow("lone LF") << "DEC 1P\nDEC 2P\r\nSLEEP 5MS";
    QTest::newRow("clean") << "# c\r\nDEC 1P\r\nSLEEP 1\r\n{D3}\r\n";
    QTest::newRow("LOOP first") << "# c\r\n{LOOP}\r\nDEC 1P\r\nDEC 2P";
}

// The list shows what velumor --check says, line and column included (the message of a
// line after END or {LOOP} leaves out the count of the lines after it).
void TstScriptEditor::listAgreesWithTheCheck() {
    QFETCH(QString, script);
    ClientFixture f;
    f.run().setScript(script);
    QStringList expected;
    for (const auto& d : scriptdiagnostics::diagnose(script, scriptdiagnostics::Mode::Client)) {
        // formatDiagnostic is given an empty file name, and mid(1) drops its first character so
        // rows begin with line:column like the list's "3:1: warning: ...".
        QString row = scriptdiagnostics::formatDiagnostic(QString(), d).mid(1);
        // The list names no line number for the END or {LOOP} that blocks a line, so " on line N "
        // becomes " above " and the parenthesis about later lines is dropped.
        row.replace(QRegularExpression(" on line \\d+ "), " above ");
        row.remove(QRegularExpression(" \\(nor do the .*\\)"));
        expected << row;
    }
    // Order matters: the list must hold the same rows in the same order as the check.
    QTRY_COMPARE(f.listed(), expected);
}

void TstScriptEditor::quickFixChangesOneLine() {
    ClientFixture f;
    const QString before = "DEC 1P\r\nPAUSE \r\nDEC 5\r\n# end";
    f.run().setScript(before);
    QTRY_COMPARE(f.list()->count(), 2);
    auto* fix = f.c<QPushButton>("cmdApplyFix");
    QVERIFY(!fix->isEnabled()); // only what the user chooses
    QCOMPARE(f.run().script(), before);
    f.list()->setCurrentRow(1);
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {},
                      f.list()->visualItemRect(f.list()->item(1)).center());
    QCOMPARE(f.editor()->textCursor().blockNumber(), 2); // the click went to the line
    QVERIFY(fix->isEnabled());
    f.click("cmdApplyFix");
    QCOMPARE(f.run().script(), QStringLiteral("DEC 1P\r\nPAUSE \r\nDEC 5P\r\n# end"));
    QTRY_COMPARE(f.list()->count(), 1);
    f.editor()->undo(); // one undo step takes it back
    QCOMPARE(f.run().script(), before);
    // The same from the editor's context menu on the line.
    std::unique_ptr<QMenu> menu(f.editor()->contextMenuAt(f.editor()->lineRect(2).center()));
    auto* fromMenu = menu->findChild<QAction*>("actScriptFix");
    QVERIFY(fromMenu);
    QCOMPARE(fromMenu->text(), QStringLiteral("Fix: \"PAUSE\""));
    // Building the menu changes nothing; only triggering the action does.
    QCOMPARE(f.run().script(), before);
    fromMenu->trigger();
    QCOMPARE(f.run().script(), QStringLiteral("DEC 1P\r\nPAUSE\r\nDEC 5\r\n# end"));
    menu.reset(f.editor()->contextMenuAt(f.editor()->lineRect(1).center()));
    QVERIFY(!menu->findChild<QAction*>("actScriptFix")); // a clean line offers none
}

void TstScriptEditor::currentLineFollowsARun() {
    ClientFixture f;
    f.run().setStartWait(0);
    f.run().setScript("DEC 1P\r\nSLEEP 300MS\r\nPAUSE\r\nDEC 2P");
    // runLine is 0 while nothing runs; lines of a run count from 1.
    QCOMPARE(f.editor()->runLine(), 0);
    f.click("Execute");
    QTRY_COMPARE(f.editor()->runLine(), 2); // during the wait
    QCOMPARE(f.editor()->extraSelections().size(), 1);
    QCOMPARE(f.editor()->extraSelections().at(0).cursor.blockNumber(), 1);
    QTRY_COMPARE(f.editor()->runLine(), 3); // paused
    QVERIFY(f.run().isPaused());
    // After Continue the run ends with DEC 2P, and both the marker and its selection are cleared.
    f.click("Continue");
    QTRY_VERIFY(!f.run().isRunning());
    QCOMPARE(f.editor()->runLine(), 0);
    QVERIFY(f.editor()->extraSelections().isEmpty());
}

void TstScriptEditor::breakpointFromTheMargin() {
    ClientFixture f;
    // Shown and exposed so the margin and lineRect have real geometry for the mouse click.
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    const QString script = "DEC 1P\r\nDEC 2P\r\nDEC 3P";
    f.run().setScript(script);
    f.clickMargin(2);
    QCOMPARE(f.run().breakpoints(), QSet<int>{2});
    QCOMPARE(f.editor()->breakpoints(), QSet<int>{2});
    QCOMPARE(f.run().script(), script); // window only
    f.click("Execute");
    QTRY_VERIFY(f.run().isPaused());
    QCOMPARE(f.editor()->runLine(), 2);
    QCOMPARE(f.text("Status"), QStringLiteral("Executing line 2 of 3"));
    QVERIFY(f.c<QWidget>("Continue")->isVisible());
    QCOMPARE(int(f.port->readRegister(0x378)), 1);
    f.click("Continue");
    QTRY_VERIFY(!f.run().isRunning());
    QCOMPARE(int(f.port->readRegister(0x378)), 3);
    // Lines added above move the breakpoint with its line; a second click clears it.
    QTextCursor top(f.editor()->document());
    top.insertText("# new\n");
    QCOMPARE(f.run().breakpoints(), QSet<int>{3});
    f.clickMargin(3);
    QVERIFY(f.run().breakpoints().isEmpty());
    // Another script in the box (New, Open, Diagnostic) takes none of them over.
    f.clickMargin(1);
    f.run().setScript("DEC 7P\r\nDEC 8P\r\nDEC 9P\r\nDEC 6P");
    QVERIFY(f.run().breakpoints().isEmpty());
}

void TstScriptEditor::stepAdvancesOneLine() {
    ClientFixture f;
    f.run().setScript("DEC 1P\r\nDEC 2P\r\nDEC 3P");
    f.click("cmdStep");
    QTRY_VERIFY(f.run().isPaused());
    QCOMPARE(f.editor()->runLine(), 1);
    QVERIFY(f.port->readRegister(0x378) != 1);
    f.click("cmdStep");
    QTRY_COMPARE(f.editor()->runLine(), 2);
    QTRY_VERIFY(f.run().isPaused());
    QCOMPARE(int(f.port->readRegister(0x378)), 1);
    f.click("Execute"); // stops as from any pause
    // The stop takes effect within the click, with no QTRY needed.
    QVERIFY(!f.run().isRunning());
    QCOMPARE(f.editor()->runLine(), 0);
}

void TstScriptEditor::recordThreeClicks() {
    ClientFixture f;
    // Set before create() so the station is built with the setting under which keypad 3 below
    // writes to the port.
    f.set(QStringLiteral("Hotkey"), QStringLiteral("1"));
    f.station.create();
    qint64 now = 0;
    // The recorder reads its time from now, so the SLEEP lengths below are exact.
    f.station.recorder().setClock([&now] { return now; });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.run().setScript("# before\r\n# after");
    QTextCursor caret(f.editor()->document()->findBlockByNumber(1));
    f.editor()->setTextCursor(caret);

    auto* record = f.c<QPushButton>("cmdRecord");
    f.click("cmdRecord");
    QVERIFY(f.station.recording());
    QCOMPARE(record->text(), QStringLiteral("Stop recording"));
    // With 5 in the value box, the CmdSetLocal click writes 5.
    f.station.panel().setValueText("5");
    now = 1000;
    f.click("CmdSetLocal");
    now = 1400;
    f.click("Cmdresetlocal");
    now = 2650;
    auto* button = f.c<QPushButton>("Execute");
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_3, Qt::KeypadModifier); // keypad 3 writes 4
    QCOMPARE(int(f.port->readRegister(0x378)), 4);
    QCOMPARE(f.run().script(), QStringLiteral("# before\r\n# after")); // nothing until stopped
    f.click("cmdRecord");
    QVERIFY(!f.station.recording());
    QCOMPARE(record->text(), QStringLiteral("Record"));
    // Timing: the first write at 1000 has no SLEEP before it; the reset at 1400 adds SLEEP 400MS
    // then DEC 0P; the key at 2650 adds SLEEP 1250MS then DEC 4P.
    QCOMPARE(f.run().script(), QStringLiteral("# before\r\nDEC 5P\r\nSLEEP 400MS\r\nDEC 0P\r\n"
                                              "SLEEP 1250MS\r\nDEC 4P\r\n# after"));
    // A script's own writes are no user's: not recorded.
    f.click("cmdRecord");
    // Recording is on again while the script itself writes 9.
    f.run().setStartWait(0);
    f.run().setScript("DEC 9P");
    f.click("Execute");
    QTRY_VERIFY(!f.run().isRunning());
    QCOMPARE(int(f.port->readRegister(0x378)), 9);
    f.click("cmdRecord");
    // Stopping left the script as it was, so the run's write added no lines.
    QCOMPARE(f.run().script(), QStringLiteral("DEC 9P"));
}

void TstScriptEditor::serverWindowHasTheEditorToo() {
    WindowFixture<ServerWindow> f(Station::Mode::Server);
    QVERIFY(!f.window.findChild<QWidget*>("cmdRecord")); // the client window's only
    // The server's rules: IF INR is nothing there.
    f.station.interpreter().setScript("IF INR 119 255P");
    auto* list = f.c<QListWidget>("lstDiagnostics");
    // Under server rules "IF INR 119 255P" gives exactly one diagnostic, compared with the check
    // run in Server mode.
    QTRY_COMPARE(list->count(), 1);
    QStringList expected;
    for (const auto& d :
         scriptdiagnostics::diagnose("IF INR 119 255P", scriptdiagnostics::Mode::Server))
        expected << scriptdiagnostics::formatDiagnostic(QString(), d).mid(1);
    // value(0) yields an empty string if diagnose returned nothing, so the compare fails instead
    // of reading past the list.
    QCOMPARE(list->item(0)->text(), expected.value(0));
    f.station.interpreter().setScript("DEC 1P\r\nDEC 2P");
    f.click("cmdStep");
    QTRY_VERIFY(f.station.interpreter().isPaused());
    QCOMPARE(f.c<ScriptEditor>("Script")->runLine(), 1);
    // Execute on a paused run stops it, as in stepAdvancesOneLine, before the fixture goes away.
    f.click("Execute");
}

QTEST_MAIN(TstScriptEditor)
#include "tst_scripteditor.moc"
