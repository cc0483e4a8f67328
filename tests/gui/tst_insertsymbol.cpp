/*
 * Tests the InsertSymbol palette: its button captions and tips, the text it puts into the client
 * window's script editor, when it hides, that its captions fit at two font sizes, and that one
 * palette lives across mode switches. PaletteFixture starts a client-mode shell; open() waits for
 * the start-up script run to end, triggers the Edit menu's Insert Symbol item and returns the
 * shell's palette. Inserted text is read back through the interpreter's script, which uses "\r\n"
 * line ends, while the editor cursor counts each line end as one position.
 */
#include "controls.h"
#include "gui/clientwindow.h"
#include "gui/guishell.h"
#include "gui/insertsymbol.h"
#include "script/scriptdiagnostics.h"
#include "script/scriptinterpreter.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTextCursor>

namespace {
struct PaletteFixture : Fixture {
    NoTray tray;
    AppContext context{*port, *settings, notifier, QString()};
    GuiShell shell{context, tray};
    PaletteFixture() { shell.start(Station::Mode::Client, true); }
    ClientWindow& window() { return *qobject_cast<ClientWindow*>(shell.window()); }
    QPlainTextEdit* script() { return window().controls().Script; }
    // Only warns if the wait times out, so the test goes on and fails on its own checks.
    InsertSymbol* open() {
        if (!QTest::qWaitFor([this] { return !shell.station()->interpreter().isRunning(); }))
            qWarning("the command-line run did not end");
        window().controls().Menu_Edit_InsertSymbol->trigger();
        return shell.palette();
    }
    // QVERIFY2 returns only from this helper, so a missing button fails the test but the caller's
    // next steps still run.
    void click(InsertSymbol* p, const char* name) {
        QAbstractButton* b = p->button(QString::fromLatin1(name));
        QVERIFY2(b, name);
        b->click();
    }
    QString scriptText() { return shell.station()->interpreter().script(); }
};
} // namespace

class TstInsertSymbol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buttons_data();
    void buttons();
    void keepOpenInsertsLines();
    void oneClickThenHidden();
    void appendsToLineAndReplacesSelection();
    void runStartHidesPalette();
    void ifTemplatesAcceptedWithTheValueSelected_data();
    void ifTemplatesAcceptedWithTheValueSelected();
    void captionsReadWhole_data();
    void captionsReadWhole();
    void staysOverItsMainWindow();
};

void TstInsertSymbol::captionsReadWhole_data() {
    QTest::addColumn<qreal>("pointSize");
    QTest::newRow("default font") << qreal(0);
    QTest::newRow("large font") << qreal(16);
}

// A point size of 0 keeps the application font; otherwise a larger font is set before the palette
// is built, so its layout is computed with it.
void TstInsertSymbol::captionsReadWhole() {
    QFETCH(qreal, pointSize);
    const QFont before = QApplication::font();
    if (pointSize > 0) {
        QFont large = before;
        large.setPointSizeF(pointSize);
        QApplication::setFont(large);
    }
    {
        // Scoped so the palette is destroyed before the font is restored.
        InsertSymbol palette;
        const QRect inside = palette.rect();
        for (QAbstractButton* b : palette.findChildren<QAbstractButton*>()) {
            if (b->objectName() == "ExtraStuff(3)" || b->objectName() == "ExtraStuff(4)")
                continue; // beyond the right edge by design
            const QString why = b->objectName() + " \"" + b->text() + "\"";
            // A size hint wider or taller than the button means its caption would be clipped.
            QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(why));
            QVERIFY2(b->sizeHint().height() <= b->height(), qPrintable(why));
            QVERIFY2(inside.contains(b->geometry()), qPrintable(why));
        }
    }
    QApplication::setFont(before);
}

// The palette is a Tool window owned by the current main window; after two switches, back to
// client, deferred deletes are flushed so the old windows are really gone.
void TstInsertSymbol::staysOverItsMainWindow() {
    PaletteFixture f;
    InsertSymbol* p = f.open();
    QCOMPARE(p->parentWidget(), f.shell.window());
    QVERIFY(p->windowFlags().testFlag(Qt::Tool));
    QVERIFY(p->isVisible());
    QPointer<InsertSymbol> kept = p;
    f.shell.switchMode();
    QTRY_VERIFY(!f.shell.station()->interpreter().isRunning());
    // Two switches bring the shell back to client mode, the mode open() expects.
    f.shell.switchMode();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(kept); // one palette for the program, across mode switches
    QCOMPARE(f.open(), kept.data());
    QCOMPARE(kept->parentWidget(), f.shell.window());
}

// Names are the buttons' object names; an empty tip means the button has none.
void TstInsertSymbol::buttons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tip");
    QTest::newRow("DEC 1P") << "ExtraStuff(7)"
                            << "DEC 1P"
                            << "Send to output D1";
    QTest::newRow("DEC 128P") << "ExtraStuff(14)"
                              << "DEC 128P"
                              << "Send to output D8";
    QTest::newRow("PAUSE") << "ExtraStuff(0)"
                           << "PAUSE"
                           << "Pause the program";
    QTest::newRow("SLEEP 100MS") << "ExtraStuff(2)"
                                 << "SLEEP 100MS"
                                 << "Wait for 100 mili seconds";
    QTest::newRow("END") << "ExtraStuff(15)"
                         << "END"
                         << "Exit Program";
    QTest::newRow("blank") << "ExtraStuff(6)"
                           << "<blank line>"
                           << "Add blank line";
    QTest::newRow("LOOP") << "Symbol(10)"
                          << "{LOOP}"
                          << "Loop the program";
    QTest::newRow("IF INR") << "Symbol(1)"
                            << "IF INR"
                            << "If remote status port";
    QTest::newRow("Start Ignore") << "ExtraStuff(3)"
                                  << "Start Ignore"
                                  << "";
    QTest::newRow("Cancel") << "Cancel"
                            << "&Cancel"
                            << "";
}

// A fresh palette has its title set and starts with keep-open on.
void TstInsertSymbol::buttons() {
    QFETCH(QString, name);
    InsertSymbol palette;
    QCOMPARE(palette.windowTitle(), QStringLiteral("Insert Command"));
    QAbstractButton* b = palette.button(name);
    QVERIFY(b);
    QTEST(b->text(), "caption");
    QTEST(b->toolTip(), "tip");
    QVERIFY(palette.keepOpen());
}

// Each click appends one line ending in "\r\n", the blank button just the line end, and the
// palette stays up.
void TstInsertSymbol::keepOpenInsertsLines() {
    PaletteFixture f;
    InsertSymbol* p = f.open();
    QVERIFY(p->isVisible());
    f.click(p, "ExtraStuff(7)");
    f.click(p, "ExtraStuff(2)");
    f.click(p, "Symbol(10)");
    f.click(p, "ExtraStuff(6)");
    QCOMPARE(f.scriptText(), QStringLiteral("DEC 1P\r\nSLEEP 100MS\r\n{LOOP}\r\n\r\n"));
    QVERIFY(p->isVisible());
}

// With keep-open off, one insertion hides the palette.
void TstInsertSymbol::oneClickThenHidden() {
    PaletteFixture f;
    InsertSymbol* p = f.open();
    p->findChild<QCheckBox*>("KeepOpen")->setChecked(false);
    f.click(p, "ExtraStuff(15)");
    QCOMPARE(f.scriptText(), QStringLiteral("END\r\n"));
    QVERIFY(!p->isVisible());
    // Hidden, not gone: the next opening keeps the box as it was.
    f.open();
    QVERIFY(p->isVisible());
    QVERIFY(!p->keepOpen());
}

// Position 6 is the end of "DEC 5P"; PAUSE joins that line and a line end follows it.
void TstInsertSymbol::appendsToLineAndReplacesSelection() {
    PaletteFixture f;
    f.shell.station()->interpreter().setScript("DEC 5P\r\nSLEEP 1S");
    InsertSymbol* p = f.open();
    QTextCursor cursor = f.script()->textCursor();
    cursor.setPosition(6); // end of the first line
    f.script()->setTextCursor(cursor);
    f.click(p, "ExtraStuff(0)");
    QCOMPARE(f.scriptText(), QStringLiteral("DEC 5PPAUSE\r\n\r\nSLEEP 1S"));
    cursor = f.script()->textCursor();
    // "DEC 5PPAUSE" takes positions 0 to 10, its line end 11 and the empty line's end 12, so
    // "SLEEP 1S" runs from 13 to 21.
    cursor.setPosition(13); // the editor counts a line end as one character
    cursor.setPosition(21, QTextCursor::KeepAnchor); // "SLEEP 1S"
    f.script()->setTextCursor(cursor);
    // The selected text is replaced by the whole IF INP line, ending in "\r\n".
    f.click(p, "Symbol(0)");
    QCOMPARE(f.scriptText(), QStringLiteral("DEC 5PPAUSE\r\n\r\nIF INP 127 000P\r\n"));
}

// IF INP and IF INR insert a line the checker takes, the value to compare selected.
void TstInsertSymbol::ifTemplatesAcceptedWithTheValueSelected_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("IF INP") << "Symbol(0)";
    QTest::newRow("IF INR") << "Symbol(1)";
}

// The first line must pass the client-mode checker, and typing over the selected 127 changes only
// that value.
void TstInsertSymbol::ifTemplatesAcceptedWithTheValueSelected() {
    QFETCH(QString, button);
    PaletteFixture f;
    InsertSymbol* p = f.open();
    f.click(p, qPrintable(button));
    const QString line = f.scriptText().section(QStringLiteral("\r\n"), 0, 0);
    QVERIFY2(scriptdiagnostics::diagnose(line, scriptdiagnostics::Mode::Client).isEmpty(),
             qPrintable(line));
    QCOMPARE(f.script()->textCursor().selectedText(), QStringLiteral("127"));
    QTest::keyClicks(f.script(), "095");
    QCOMPARE(f.scriptText().section(QStringLiteral("\r\n"), 0, 0),
             QString(line).replace(QStringLiteral("127"), QStringLiteral("095")));
}

// Clicking Execute to start a run hides an open palette.
void TstInsertSymbol::runStartHidesPalette() {
    PaletteFixture f;
    InsertSymbol* p = f.open();
    QVERIFY(p->isVisible());
    f.window().controls().Execute->click();
    QVERIFY(!p->isVisible());
}

QTEST_MAIN(TstInsertSymbol)
#include "tst_insertsymbol.moc"
