/*
 * Tests the Quick Help window. Its text is checked for headings in a fixed order, example lines, a
 * width of 78 columns at most and no access-key marks. The window is checked for its labels, a
 * read-only text box with a vertical scroll bar always shown, no horizontal scrolling, a size that
 * fits the stated limits, placement inside the screen when its parent sits at the right edge, one
 * shared window, and OK closing it.
 */
#include "gui/frmhelp.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

class TstFrmHelp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheQuickHelp();
    void sectionsInOrder();
    void okClosesAndOneWindow();
    void opensReadable();
};

void TstFrmHelp::opensReadable() {
    QWidget main;
    // A parent of fixed size, so that the window's placement relative to its parent can be
    // checked.
    main.resize(900, 700);
    main.show();
    QPointer<FrmHelp> help = FrmHelp::showWindow(&main);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    auto* text1 = help->findChild<QPlainTextEdit*>("Text1");
    // The whole width of every line is in view, the window still fits a small desktop.
    QTRY_COMPARE(text1->horizontalScrollBar()->maximum(), 0);
    QVERIFY2(help->height() >= 400, qPrintable(QString::number(help->height())));
    QVERIFY(help->frameGeometry().width() <= 1366);
    // The frame must fit within 1366 by 736 pixels (768 minus 32).
    QVERIFY(help->frameGeometry().height() <= 768 - 32);
    // Over a main window at the screen's right edge: still whole on the screen.
    help->close();
    QTRY_VERIFY(help.isNull());
    const QRect room = main.screen()->availableGeometry();
    // Puts the parent's left edge 200 pixels from the right of the available area, so a window
    // centred on it would stick out past the screen edge.
    main.move(room.right() - 200, room.top() + 40);
    help = FrmHelp::showWindow(&main);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    // (A test screen may be smaller than the window: then its left and top edges show.)
    const QRect frame = help->frameGeometry();
    // Left and top must always lie inside the available area; the right edge may pass it only when
    // the window is pinned to the left edge, which is the case for a screen narrower than the
    // window.
    QVERIFY2(frame.left() >= room.left() && frame.top() >= room.top() &&
                 (frame.right() <= room.right() || frame.left() == room.left()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(help->frameGeometry().x())
                            .arg(help->frameGeometry().y())
                            .arg(help->frameGeometry().width())
                            .arg(help->frameGeometry().height())));
    // 78 columns at most, so the window opens as wide as that and no wider.
    for (const QString& line : FrmHelp::helpText().split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 78, qPrintable(line));
    // Menu names as the user sees them, without their access-key marks.
    static const QRegularExpression accessMark(QStringLiteral("&[A-Za-z]"));
    // On failure, the message shows the first match, such as "&F", so the offending menu name can
    // be found.
    QVERIFY2(!FrmHelp::helpText().contains(accessMark),
             qPrintable(accessMark.match(FrmHelp::helpText()).captured()));
    // Deleting directly removes the window before the local parent main is destroyed at scope
    // exit.
    delete help;
}

void TstFrmHelp::showsTheQuickHelp() {
    QPointer<FrmHelp> help = FrmHelp::showWindow(nullptr);
    QCOMPARE(help->objectName(), QString("frmHelp"));
    QCOMPARE(help->windowTitle(), QString("Quick Help"));
    QStringList labels;
    for (const QLabel* label : help->findChildren<QLabel*>())
        labels << label->text();
    // Each string must match the whole text of some label; a label that only contains it does not
    // count.
    for (const char* text : {"Tovek Velumor", "20th April 2008", "Version 3.6.0"})
        QVERIFY2(labels.contains(text), text);
    auto* text1 = help->findChild<QPlainTextEdit*>("Text1");
    QVERIFY(text1->isReadOnly());
    QCOMPARE(text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(text1->toPlainText(), FrmHelp::helpText());
    QCOMPARE(help->findChild<QPushButton*>("Command1")->text(), QString("OK"));
    delete help;
}

void TstFrmHelp::sectionsInOrder() {
    const QString text = FrmHelp::helpText();
    // Starting at -1 makes the first search begin at index 0; each later search starts one past
    // the previous match, so the headings must appear in this order.
    qsizetype at = -1;
    for (const char* heading :
         {"TOVEK VELUMOR", "knowledge of\nelectronics", "HOW TO USE THIS PROGRAM", "Connect Direct",
          "Connect Through Network", "KEY FUNCTION", "Hotkey", "PROGRAMMING SCRIPT",
          "EDITOR HELP: DIAGNOSTICS, BREAKPOINTS, STEP", "RECORDING", "TIMING VIEW", "SAFE OUTPUTS",
          "MQTT BROKER", "PORT DIAGNOSIS", "VERSION HISTORY", "EXAMPLE", "DISCLAIMER"}) {
        const qsizetype next = text.indexOf(QLatin1String(heading), at + 1);
        QVERIFY2(next > at, heading);
        at = next;
    }
    for (const char* example : {"SLEEP 2S", "SLEEP 200MS", "{LOOP}", "\n#", "IF INP 119 255P",
                                "\nEND ", "--tcp-port", "velumor-port", "--headless"})
        QVERIFY2(text.contains(QLatin1String(example)), example);
}

void TstFrmHelp::okClosesAndOneWindow() {
    QPointer<FrmHelp> help = FrmHelp::showWindow(nullptr);
    // A second request returns the same window, compared through data() because help is a
    // QPointer.
    QCOMPARE(FrmHelp::showWindow(nullptr), help.data());
    help->findChild<QPushButton*>("Command1")->click();
    QTRY_VERIFY(help.isNull());
}

QTEST_MAIN(TstFrmHelp)
#include "tst_frmhelp.moc"
