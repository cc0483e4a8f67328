#pragma once

// A main window on its own station, with the simulated port and no tray.

#include "app/station.h"
#include "base/tray.h"
#include "controls.h"
#include "fixture.h"
#include "script/scriptinterpreter.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

template <typename Window> struct WindowFixture : Fixture {
    NoTray tray;
    AppContext context{*port, *settings, notifier, QString()};
    Station station;
    Window window;

    explicit WindowFixture(Station::Mode mode) : station(mode, context), window(station, tray) {}

    template <typename T = QObject> T* c(const char* name) {
        auto* found = controls::find<T>(&window, QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void click(const char* name) { c<QAbstractButton>(name)->click(); }
    QString text(const char* name) { return controls::caption(c(name)); }
};

namespace controls {

// A menu item opens its window, modeless, one of a kind: a second choice shows the same one.
inline void menuWindowColumns() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
}

inline QList<QWidget*> shownTopLevel(const QString& name) {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            found << w;
    }
    return found;
}

inline void verifyMenuOpensWindow(QWidget* mainWindow) {
    QFETCH(QString, item);
    QFETCH(QString, window);
    auto* action = find<QAction>(mainWindow, item);
    QVERIFY2(action, qPrintable(item));
    action->trigger();
    const QList<QWidget*> opened = shownTopLevel(window);
    QCOMPARE(opened.size(), 1);
    QTEST(opened.first()->windowTitle(), "caption");
    action->trigger();
    QCOMPARE(shownTopLevel(window), opened);
    opened.first()->close();
}

// One row of a window's control table: the control exists, shows this caption ("-": is a
// separator) and is hidden or not.
inline void verifyControl(QWidget* window, const QString& name, const QString& expected,
                          bool hidden) {
    QObject* control = window->findChild<QObject*>(name);
    QVERIFY2(control, qPrintable(name));
    if (expected == QLatin1String("-")) {
        auto* action = qobject_cast<QAction*>(control);
        QVERIFY(action && action->isSeparator());
        return;
    }
    QCOMPARE(caption(control), expected);
    if (!qobject_cast<QMenu*>(control)) // menus are shown by the menu bar, not by the window
        QCOMPARE(shown(control, window), !hidden);
}

// The columns of a control table: name, caption ("-": a separator), hidden.
inline void controlColumns() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("hidden");
}

inline void row(const char* name, const QString& caption, bool hidden = false) {
    QTest::newRow(name) << QString::fromLatin1(name) << caption << hidden;
}

// The rows both main windows share, in their design state: outputs, status, connector
// picture, script area, the File and tray menu items and the common menu bar items.
inline void sharedRows(bool client) {
    row("Frame2", "Pin 2-9");
    const char* checks[] = {"Check1", "Check2", "Check3", "Check4",
                            "Check5", "Check6", "Check7", "Check8"};
    for (int i = 0; i < 8; ++i)
        row(checks[i], QStringLiteral("D%1  (Pin%2)").arg(i).arg(i + 2));
    row("TxtLptmain", "0");
    row("Cmdclear", "Clear");
    row("Frame5", "Local Status Port  ");
    row("lblLocalStatusPort", "");
    row("chkAutoCheckLocal",
        client ? "Auto check local  port timer on" : "Auto check local port timer on");
    row("Frmeport", "Local Printer Port");
    const char* boxes[] = {"Txtc1",  "Txtc10", "Txtc11", "Txtc12", "Txtc13",
                           "Txtc14", "Txtc15", "Txtc16", "Txtc17"};
    for (const char* box : boxes)
        row(box, client && QByteArray(box) == "Txtc15" ? "1" : "0");
    row("lblBinary3", "00000000");
    row("lblBinary4", "", true);
    row("lblPortAddress", "");
    row("lblPortAddressStatus", "", true);
    row("Frame4", "Macro on local port");
    row("Script", "");
    row("Execute", "&Start/Stop");
    row("Continue", "Continue", true);
    row("cmdClearScript", "Clear");
    row("Status", "Editing");
    row("Filenamekmp", "Filename");
    row("Diagno", "Diagnostic");
    // The demonstration script, shown with line breaks for CR LF.
    row("Txtkmp", QString(ScriptInterpreter::demonstrationScript()).replace("\r\n", "\n"), true);
    row("chkMsg", "", true);
    row("Label5", "Tovek Velumor");
    row("Menu_File_New", "&New");
    row("Menu_File_Open", "&Open...");
    row("Menu_File_Save", "&Save");
    row("Menu_File_SaveAs", "Save &As...");
    row("Menu_File_Separator_1", "-");
    row("Menu_File_Reexecute", "Stop and &Reexecute");
    row("mnuShow", "Show");
    row("mnuNothing1", "-");
    row("mnuExit2", "Exit");
    row("mnuNothing2", "-");
    row("mnuCancel", "Cancel");
    row("mnuSetting", "Se&tting");
    row("mnuMinimize", "&Minimize");
    row("mnuAbout", "&About");
    row("mnuHelp", "&Help");
    row("mnuExit", "Exit");
}

// The menu bar's visible items, left to right.
inline QStringList menuBarItems(QMainWindow* window) {
    QStringList items;
    for (QAction* a : window->menuBar()->actions()) {
        if (a->isVisible())
            items << a->text();
    }
    return items;
}

// A menu's items, "-" for a separator.
inline QStringList menuItems(QMenu* menu) {
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return items;
}

} // namespace controls
