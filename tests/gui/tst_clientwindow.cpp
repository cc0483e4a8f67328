#include "app/station.h"
#include "controls.h"
#include "fixture.h"
#include "gui/clientwindow.h"
#include "gui/statuslamp.h"
#include "platform/tray.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QSignalSpy>

namespace {
struct ClientFixture : Fixture {
    NoTray tray;
    AppContext context{*port, *settings, notifier, QString()};
    Station station{Station::Mode::Client, context};
    ClientWindow window{station, tray};

    template <typename T = QObject> T* c(const char* name) {
        auto* found = controls::find<T>(&window, QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void click(const char* name) { c<QAbstractButton>(name)->click(); }
    QString text(const char* name) { return controls::caption(c(name)); }
};
} // namespace

class TstClientWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlTable_data();
    void controlTable();
    void menuBar();
    void tickAndSetByName();
    void valueBoxTyping();
    void valueFromCodeKeptWhole();
    void hotkeys_data();
    void hotkeys();
    void closeRefused();
    void minimizeWithoutTray();
    void trayClicks();
    void remoteConnectedLook();
};

void TstClientWindow::controlTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption"); // "-": a separator
    QTest::addColumn<bool>("hidden");
    auto row = [](const char* name, const char* caption, bool hidden = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption) << hidden;
    };
    // Design state, before the creation steps.
    row("frmMain", "");
    row("Frame2", "Pin 2-9");
    const char* boxes[] = {"D0  (Pin2)", "D1  (Pin3)", "D2  (Pin4)", "D3  (Pin5)",
                           "D4  (Pin6)", "D5  (Pin7)", "D6  (Pin8)", "D7  (Pin9)"};
    for (int i = 0; i < 8; ++i) {
        const QByteArray name = "Check" + QByteArray::number(i + 1);
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(boxes[i]) << false;
    }
    row("TxtLptmain", "0");
    row("Cmdclear", "Clear");
    row("lblBinaryMain", "00000000");
    row("Frame3", "Local Data port");
    row("CmdSetLocal", "Set");
    row("Cmdresetlocal", "Reset");
    row("CmdCheck", "Check");
    row("lblDec1", "Decimal value");
    row("lblGetinput", "");
    row("lblBin1", "Binary value");
    row("lblBinary1", "00000000");
    row("Frame5", "Local Status Port  ");
    row("lblLocalStatusPort", "");
    row("chkAutoCheckLocal", "Auto check local  port timer on");
    row("Frmeport", "Local Printer Port");
    row("Txtc1", "0");
    for (int pin = 10; pin <= 17; ++pin) {
        const QByteArray name = "Txtc" + QByteArray::number(pin);
        QTest::newRow(name) << QString::fromLatin1(name)
                            << (pin == 15 ? QStringLiteral("1") : QStringLiteral("0")) << false;
    }
    row("Label2", "<-------Ground--------->");
    row("lblBinary3", "00000000");
    row("lblBinary4", "", true);
    row("Label1", "Parallel port address  :");
    row("lblPortAddress", "");
    row("lblPortAddressStatus", "", true);
    row("Frame1", "Connection");
    row("Txtip", "");
    row("txtPassword", "");
    row("Cmdconnect", "Connect");
    row("Cmddisconnect", "Disconnect");
    row("Lblstatus", "Idle....");
    row("ConnStatus", "");
    row("TxtReply2", "");
    row("Framremote", "Remote Data port");
    row("CmdSendcommand", "Set");
    row("Cmdresetserver", "Reset");
    row("Cmdcheckserverport", "Check");
    row("lblDec2", "Decimal value");
    row("lblGetinput2", "");
    row("lblBin2", "Binary value");
    row("LblBinary2", "");
    row("Frame6", "Remote Status Port  ");
    row("lblRemoteStatusPort", "");
    row("chkAutoCheckRemote", "Auto check remote port timer off");
    row("Label3", "Server pc");
    row("lstPeople", "");
    row("cmdShowIP", "Connect to");
    row("lblIPaddress", "IP", true);
    row("Frame4", "Macro on local port");
    row("Script", "");
    row("Execute", "&Start/Stop");
    row("Continue", "Continue", true);
    row("cmdClearScript", "Clear");
    row("Status", "Editing");
    row("Filenamekmp", "Filename");
    row("Diagno", "Diagnostic");
    row("Txtkmp", "", true);
    row("TxtReply", "Reply from server", true);
    row("chkMsg", "", true);
    row("Label5", "Tovek Velumor");
    // Menus.
    row("Menu_File", "&File");
    row("Menu_File_New", "&New");
    row("Menu_File_Open", "&Open...");
    row("Menu_File_Save", "&Save");
    row("Menu_File_SaveAs", "Save &As...");
    row("Menu_File_Separator_1", "-");
    row("Menu_File_Reexecute", "Stop and &Reexecute");
    row("mnufile2", "File2");
    row("mnuShow", "Show");
    row("mnuConnecttoServer2", "Connect as Server");
    row("mnuNothing1", "-");
    row("mnuExit2", "Exit");
    row("mnuNothing2", "-");
    row("mnuCancel", "Cancel");
    row("Menu_Edit", "&Edit");
    row("Menu_Edit_InsertSymbol", "&Insert Command...");
    row("mnuConnecttoServer", "&Connect as Server");
    row("mnuSetting", "&Setting");
    row("mnuCircuit", "Circuits");
    row("mnuInterfaceRelay", "Parallel Port Interface");
    row("mnuCircuit1",
        "Circuit with Opto Isolation                                 -     9VDC to 24VDC");
    row("mnuCircuit2", "Circuit with Opto Isolation Triac MOC3041        -    110VAC to 240VAC");
    row("mnuCircuit3", "Circuit with Opto Isolation Solid State Relay     -    110VAC to 240VAC");
    row("mnuScanIP", "Scan &IP", true);
    row("mnuMinimize", "&Minimize");
    row("mnuAbout", "&About");
    row("mnuHelp", "&Help");
    row("mnuExit", "&Exit");
}

void TstClientWindow::controlTable() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);
    ClientFixture f;
    QObject* control =
        name == f.window.objectName() ? &f.window : f.window.findChild<QObject*>(name);
    QVERIFY2(control, qPrintable(name));
    if (caption == QLatin1String("-")) {
        auto* action = qobject_cast<QAction*>(control);
        QVERIFY(action && action->isSeparator());
        return;
    }
    if (control == &f.window)
        QCOMPARE(f.window.windowTitle(), QStringLiteral("Tovek Velumor Version 3.6.0"));
    else
        QCOMPARE(controls::caption(control), caption);
    if (!qobject_cast<QMenu*>(control) && control != &f.window)
        QCOMPARE(controls::shown(control, &f.window), !hidden);
}

void TstClientWindow::menuBar() {
    ClientFixture f;
    QStringList bar;
    for (QAction* a : f.window.menuBar()->actions()) {
        if (a->isVisible())
            bar << a->text();
    }
    QCOMPARE(bar, (QStringList{"&File", "&Edit", "&Connect as Server", "&Setting", "Circuits",
                               "&Minimize", "&About", "&Help", "&Exit"}));
    QStringList tray;
    for (QAction* a : f.window.trayMenu()->actions())
        tray << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(tray, (QStringList{"Show", "Connect as Server", "-", "Exit", "-", "Cancel"}));
    QCOMPARE(f.window.trayMenu()->objectName(), QStringLiteral("mnufile2"));
}

void TstClientWindow::tickAndSetByName() {
    ClientFixture f;
    f.station.create();
    QSignalSpy writes(f.port.get(), &Port::written);
    f.click("Check1");
    f.click("Check8");
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("129"));
    QCOMPARE(f.text("lblBinaryMain"), QStringLiteral("10000001"));
    QCOMPARE(writes.count(), 0); // ticking alone writes nothing
    f.click("CmdSetLocal");
    QCOMPARE(f.port->PortIn(0x378), quint8(129));
    QCOMPARE(f.text("lblGetinput"), QStringLiteral("129"));
    QCOMPARE(f.text("lblBinary1"), QStringLiteral("10000001"));
    QCOMPARE(f.text("lblBinary3"), QStringLiteral("10000001"));

    f.click("Cmdresetlocal");
    QCOMPARE(f.port->PortIn(0x378), quint8(0));
    QVERIFY(f.c<QCheckBox>("Check1")->isChecked());
    QVERIFY(f.c<QCheckBox>("Check8")->isChecked());
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("129"));
    QCOMPARE(f.text("lblGetinput"), QStringLiteral("0"));

    writes.clear();
    f.click("Cmdclear");
    QVERIFY(!f.c<QCheckBox>("Check1")->isChecked());
    QVERIFY(!f.c<QCheckBox>("Check8")->isChecked());
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("0"));
    QCOMPARE(writes.count(), 0);

    f.port->PortOut(0x379, 95); // pin 12 grounded outside
    f.click("CmdCheck");
    QCOMPARE(f.text("lblLocalStatusPort"), QStringLiteral("95"));
    QCOMPARE(f.text("Txtc12"), QStringLiteral("0"));
}

void TstClientWindow::valueBoxTyping() {
    ClientFixture f;
    f.station.create();
    auto* box = f.c<QLineEdit>("TxtLptmain");
    box->selectAll();
    QTest::keyClicks(box, "2a5x67"); // letters discarded, three characters at most
    QCOMPARE(box->text(), QStringLiteral("256"));
    QCOMPARE(f.station.panel().TxtLptmain(), QStringLiteral("256"));
    QCOMPARE(f.text("lblBinaryMain"), QStringLiteral("100000000"));
    QSignalSpy writes(f.port.get(), &Port::written);
    f.click("CmdSetLocal");
    QCOMPARE(f.notifier.said.value(0), QStringLiteral("Error: The output value must in 0 to 255"));
    QCOMPARE(box->text(), QStringLiteral("0"));
    QCOMPARE(writes.count(), 0);

    box->selectAll();
    QTest::keyClicks(box, "07"); // the change rule drops the leading zero at once
    QCOMPARE(box->text(), QStringLiteral("7"));
    f.click("CmdSetLocal");
    QCOMPARE(f.port->PortIn(0x378), quint8(7));
}

void TstClientWindow::valueFromCodeKeptWhole() {
    ClientFixture f;
    f.station.create();
    auto* box = f.c<QLineEdit>("TxtLptmain");
    PortPanel& panel = f.station.panel();
    panel.setTxtLptmain(QStringLiteral("13.5")); // as a script puts it in
    QCOMPARE(box->text(), QStringLiteral("14"));
    panel.setTxtLptmain(QStringLiteral("1000"));
    QCOMPARE(box->text(), QStringLiteral("1000"));
    QSignalSpy writes(f.port.get(), &Port::written);
    f.click("CmdSetLocal");
    QCOMPARE(f.notifier.said.size(), 1);
    QCOMPARE(box->text(), QStringLiteral("0"));
    QCOMPARE(writes.count(), 0);
}

void TstClientWindow::hotkeys_data() {
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<int>("written"); // -1: nothing written
    QTest::newRow("unset keypad 3") << "" << int(Qt::Key_3) << true << -1;
    QTest::newRow("0 keypad 3") << "0" << int(Qt::Key_3) << true << -1;
    QTest::newRow("1 keypad 3") << "1" << int(Qt::Key_3) << true << 4;
    QTest::newRow("1 keypad 0") << "1" << int(Qt::Key_0) << true << 0;
    QTest::newRow("1 keypad 8") << "1" << int(Qt::Key_8) << true << 128;
    QTest::newRow("1 keypad 9") << "1" << int(Qt::Key_9) << true << -1;
    QTest::newRow("1 main keyboard 3") << "1" << int(Qt::Key_3) << false << -1;
}

void TstClientWindow::hotkeys() {
    QFETCH(QString, hotkey);
    QFETCH(int, key);
    QFETCH(bool, keypad);
    QFETCH(int, written);
    ClientFixture f;
    if (!hotkey.isEmpty())
        f.set(QStringLiteral("Hotkey"), hotkey);
    f.station.create();
    f.click("Check1");
    f.click("CmdSetLocal");
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    auto* script = f.c<QPlainTextEdit>("Script");
    script->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), script);

    QSignalSpy writes(f.port.get(), &Port::written);
    QTest::keyClick(script, Qt::Key(key), keypad ? Qt::KeypadModifier : Qt::NoModifier);
    if (written < 0) {
        QCOMPARE(writes.count(), 0);
    } else {
        QCOMPARE(writes.count(), 1);
        QCOMPARE(writes.at(0).at(0).value<quint16>(), quint16(0x378));
        QCOMPARE(f.port->PortIn(0x378), quint8(written));
    }
    // The key still reaches the focused control; the boxes keep the previous output.
    QCOMPARE(script->toPlainText(), QString(QChar('0' + (key - Qt::Key_0))));
    QVERIFY(f.c<QCheckBox>("Check1")->isChecked());
    QVERIFY(!f.c<QCheckBox>("Check3")->isChecked());
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("1"));
}

void TstClientWindow::closeRefused() {
    ClientFixture f;
    f.window.show();
    QVERIFY(!f.window.close());
    QVERIFY(f.window.isVisible());
    QCloseEvent managerClose; // what the window manager's close sends
    QApplication::sendEvent(&f.window, &managerClose);
    QVERIFY(!managerClose.isAccepted());
    QVERIFY(f.window.isVisible());
    f.window.allowClose(); // switching mode or ending
    QVERIFY(f.window.close());
}

void TstClientWindow::minimizeWithoutTray() {
    ClientFixture f;
    QVERIFY(!f.tray.available());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.c<QAction>("mnuMinimize")->trigger();
    QTRY_VERIFY(f.window.isMinimized());
    QVERIFY(f.window.isVisible()); // never hidden: nothing could bring it back
    f.c<QAction>("mnuShow")->trigger();
    QTRY_VERIFY(!f.window.isMinimized());
    QVERIFY(f.window.isVisible());
}

void TstClientWindow::trayClicks() {
    ClientFixture f;
    f.window.hide();
    Q_EMIT f.tray.doubleClicked();
    QVERIFY(f.window.isVisible());
    Q_EMIT f.tray.rightPressed(QPoint(400, 300));
    QMenu* menu = f.window.trayMenu();
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->geometry().right() + 1, 400); // the menu's right edge at the pointer
    menu->hide();
}

void TstClientWindow::remoteConnectedLook() {
    ClientFixture f;
    const char* remote[] = {
        "Framremote",         "CmdSendcommand", "Cmdresetserver", "Cmdcheckserverport",
        "chkAutoCheckRemote", "lblDec2",        "lblBin2"};
    for (const char* name : remote)
        QVERIFY2(!f.c<QWidget>(name)->isEnabled(), name);
    f.window.setRemoteConnected(true);
    for (const char* name : remote)
        QVERIFY2(f.c<QWidget>(name)->isEnabled(), name);
    QCOMPARE(f.text("Lblstatus"), QStringLiteral("Connected !"));
    QCOMPARE(f.c<StatusLamp>("ConnStatus")->colour(), QColor(0x00, 0xFF, 0x00));
    f.window.setRemoteConnected(false);
    QCOMPARE(f.text("Lblstatus"), QStringLiteral("Idle...."));
    QCOMPARE(f.c<StatusLamp>("ConnStatus")->colour(), QColor(0xC0, 0xC0, 0xC0));
}

QTEST_MAIN(TstClientWindow)
#include "tst_clientwindow.moc"
