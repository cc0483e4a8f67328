/*
 * Drives the client main window as a user would, through its controls, checking captions, menus,
 * the local port panel, hotkeys, closing, tray behaviour and remote-panel state. ClientFixture
 * gives each test a fresh window over a simulated port. FleetFixture adds a local broker and a
 * second station, so a station chosen from the list can be driven over MQTT. Data-driven tests
 * pair a _data slot, which adds rows, with a slot that runs once per row. Most lookups go by
 * object name through controls::find, which gives null for a missing name.
 */
#include "fleet/brokerfixture.h"
#include "fleet/fleetstation.h"
#include "gui/clientwindow.h"
#include "gui/statuslamp.h"
#include "remote/clientsession.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QSignalSpy>

namespace {
// A client-mode window fixture. Tests that need the created state call station.create()
// themselves; tests that skip it see the design state.
struct ClientFixture : WindowFixture<ClientWindow> {
    ClientFixture() : WindowFixture(Station::Mode::Client) {}
};

// Builds a fleet configuration that points at the test broker, by parsing the broker's url, under
// the given station name. It is called only after broker.start() has succeeded in start().
fleet::Config brokerConfig(const Broker& broker, const QString& station) {
    fleet::Config c;
    c.broker = *fleet::parseBrokerUrl(broker.url(), nullptr);
    c.station = station;
    return c;
}

// A client window on a broker, and another station there with its own simulated port.
struct FleetFixture : Fixture {
    // Members are built in declaration order, so context can use the base Fixture's port, settings
    // and notifier, and farPanel can use farPort declared just above it. Destruction runs in
    // reverse: far goes before farPanel and farPort, window before station, and all of them before
    // broker and the base Fixture.
    Broker broker;
    fleet::Config config;
    NoTray tray;
    AppContext context{*port, *settings, notifier, QString()};
    std::unique_ptr<Station> station;
    std::unique_ptr<ClientWindow> window;
    Fixture farPort;
    PortPanel farPanel{PortPanel::Role::Server, *farPort.port, *farPort.settings, farPort.notifier};
    std::unique_ptr<FleetStation> far;

    // Returns false only when the broker does not start. The far station is started on the broker
    // before the near station exists. The near config is stored in the member and pointed to by
    // context.fleet before the Station is built from context. The window is attached before
    // create(), the same order the ClientFixture tests use.
    bool start() {
        if (!broker.start())
            return false;
        farPanel.selectPort();
        far = std::make_unique<FleetStation>(farPanel.state(), brokerConfig(broker, "far"),
                                             createMqttLink());
        far->start();
        config = brokerConfig(broker, "near");
        context.fleet = &config;
        station = std::make_unique<Station>(Station::Mode::Client, context);
        window = std::make_unique<ClientWindow>(*station, tray);
        station->create();
        return true;
    }
    // Looks up a control of the near window by name. findChild searches all descendants and gives
    // null when no object of type T has that name.
    template <typename T = QObject> T* c(const char* name) {
        return controls::find<T>(window.get(), QString::fromLatin1(name));
    }
    // Reads the far station's simulated port at register 0x378, where the remote Set is expected
    // to land.
    int farData() const { return farPort.port->readRegister(0x378); }
};

// Returns every row whose display text starts with text, searching from row 0 with no hit limit.
// An empty list means no such row yet, which the fleet test polls for.
QModelIndexList rowsStartingWith(const QListView* list, const QString& text) {
    QAbstractItemModel* m = list->model();
    return m->match(m->index(0, 0), Qt::DisplayRole, text, -1, Qt::MatchStartsWith);
}
} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies rows, and its partner
// runs once per row.
class TstClientWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menusOpenWindows_data();
    void menusOpenWindows();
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
    void stationChosenFromList_data();
    void stationChosenFromList();
};

// Each row names a control and the caption it should show; an empty caption expects a blank
// control. controlTable fetches name, caption and hidden, and the rows ending in true are
// lblIPaddress, TxtReply and mnuScanIP.
void TstClientWindow::controlTable_data() {
    // Design state, before the creation steps.
    controls::controlColumns();
    controls::sharedRows(true);
    controls::row("lblBinaryMain", "00000000");
    controls::row("Frame3", "Local Data port");
    controls::row("CmdSetLocal", "Set");
    controls::row("Cmdresetlocal", "Reset");
    controls::row("CmdCheck", "Check");
    controls::row("lblDec1", "Decimal value");
    controls::row("lblGetinput", "");
    controls::row("lblBin1", "Binary value");
    controls::row("lblBinary1", "00000000");
    controls::row("Label2", "<-------Ground--------->");
    controls::row("Label1", "Parallel port address  :");
    controls::row("Frame1", "Connection");
    controls::row("Txtip", "");
    controls::row("txtPassword", "");
    controls::row("Cmdconnect", "Connect");
    controls::row("Cmddisconnect", "Disconnect");
    controls::row("Lblstatus", "Idle....");
    controls::row("ConnStatus", "");
    controls::row("TxtReply2", "");
    controls::row("Framremote", "Remote Data port");
    controls::row("CmdSendcommand", "Set");
    controls::row("Cmdresetserver", "Reset");
    controls::row("Cmdcheckserverport", "Check");
    controls::row("lblDec2", "Decimal value");
    controls::row("lblGetinput2", "");
    controls::row("lblBin2", "Binary value");
    controls::row("LblBinary2", "");
    controls::row("Frame6", "Remote Status Port  ");
    controls::row("lblRemoteStatusPort", "");
    controls::row("chkAutoCheckRemote", "Auto check remote port timer off");
    controls::row("Label3", "Server pc");
    controls::row("lstPeople", "");
    controls::row("cmdShowIP", "Connect to");
    controls::row("lblIPaddress", "IP", true);
    controls::row("TxtReply", "Reply from server", true);
    // Menus.
    controls::row("Menu_File", "&File");
    controls::row("mnufile2", "File2");
    controls::row("mnuConnecttoServer2", "Connect as Server");
    controls::row("Menu_Edit", "&Edit");
    controls::row("Menu_Edit_InsertSymbol", "&Insert Command...");
    controls::row("mnuConnecttoServer", "Connect as Server");
    controls::row("mnuCircuit", "&Circuits");
    controls::row("mnuInterfaceRelay", "Parallel Port Interface");
    controls::row(
        "mnuCircuit1",
        "Circuit with Opto Isolation                                 -     9VDC to 24VDC");
    controls::row("mnuCircuit2",
                  "Circuit with Opto Isolation Triac MOC3041        -    110VAC to 240VAC");
    controls::row("mnuCircuit3",
                  "Circuit with Opto Isolation Solid State Relay     -    110VAC to 240VAC");
    controls::row("mnuScanIP", "Scan &IP", true);
}

// Runs on a window whose station was never created, so the captions are those of the design state.
// The window's object name and title are checked on every row as well.
void TstClientWindow::controlTable() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);
    ClientFixture f;
    QCOMPARE(f.window.objectName(), QStringLiteral("frmMain"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Untitled[*] - Tovek Velumor Version 3.6.0"));
    controls::verifyControl(&f.window, name, caption, hidden);
}

// The menu bar titles must match in this order, ampersands included. The tray menu is checked by
// its entries and by its object name mnufile2, the name listed as File2 in the control table.
void TstClientWindow::menuBar() {
    ClientFixture f;
    QCOMPARE(controls::menuBarItems(&f.window),
             (QStringList{"&File", "&Edit", "Connect as Server", "Se&tting", "&Circuits",
                          "&Minimize", "&About", "&Help", "Port &diagnosis", "Exit"}));
    QCOMPARE(controls::menuItems(f.window.trayMenu()),
             (QStringList{"Show", "Connect as Server", "-", "Exit", "-", "Cancel"}));
    QCOMPARE(f.window.trayMenu()->objectName(), QStringLiteral("mnufile2"));
}

// Check1 and Check8 together give 1 + 128 = 129, binary 10000001. The spy shows that ticking alone
// never writes and only Set writes the port.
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
    QCOMPARE(f.port->readRegister(0x378), quint8(129));
    QCOMPARE(f.text("lblGetinput"), QStringLiteral("129"));
    QCOMPARE(f.text("lblBinary1"), QStringLiteral("10000001"));
    QCOMPARE(f.text("lblBinary3"), QStringLiteral("10000001"));

    // Reset writes 0 to the port and its readout, yet leaves the ticks and the value box at 129.
    f.click("Cmdresetlocal");
    QCOMPARE(f.port->readRegister(0x378), quint8(0));
    QVERIFY(f.c<QCheckBox>("Check1")->isChecked());
    QVERIFY(f.c<QCheckBox>("Check8")->isChecked());
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("129"));
    QCOMPARE(f.text("lblGetinput"), QStringLiteral("0"));

    // The spy is emptied so the count below covers only Clear, which unticks the boxes and zeroes
    // the value box without a port write.
    writes.clear();
    f.click("Cmdclear");
    QVERIFY(!f.c<QCheckBox>("Check1")->isChecked());
    QVERIFY(!f.c<QCheckBox>("Check8")->isChecked());
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("0"));
    QCOMPARE(writes.count(), 0);

    // The status register is written straight into the simulated port. Check must read 95 back
    // into the status label, with Txtc12 showing 0.
    f.port->writeRegister(0x379, 95); // pin 12 grounded outside
    f.click("CmdCheck");
    QCOMPARE(f.text("lblLocalStatusPort"), QStringLiteral("95"));
    QCOMPARE(f.text("Txtc12"), QStringLiteral("0"));
}

// Typing "2a5x67" keeps 2, 5 and 6 and drops the rest, giving 256, one past the byte range and
// nine binary digits. Set then refuses it: the first notifier message is the range error, the box
// falls back to 0 and nothing is written.
void TstClientWindow::valueBoxTyping() {
    ClientFixture f;
    f.station.create();
    auto* box = f.c<QLineEdit>("TxtLptmain");
    box->selectAll();
    QTest::keyClicks(box, "2a5x67"); // letters discarded, three characters at most
    QCOMPARE(box->text(), QStringLiteral("256"));
    QCOMPARE(f.station.panel().valueText(), QStringLiteral("256"));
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
    QCOMPARE(f.port->readRegister(0x378), quint8(7));
}

// Text set from code skips the typing limits: 13.5 is rounded to 14, and 1000 is kept with four
// digits. Set still refuses 1000 with exactly one message, resets the box to 0 and writes nothing.
void TstClientWindow::valueFromCodeKeptWhole() {
    ClientFixture f;
    f.station.create();
    auto* box = f.c<QLineEdit>("TxtLptmain");
    PortPanel& panel = f.station.panel();
    panel.setValueText(QStringLiteral("13.5")); // as a script puts it in
    QCOMPARE(box->text(), QStringLiteral("14"));
    panel.setValueText(QStringLiteral("1000"));
    QCOMPARE(box->text(), QStringLiteral("1000"));
    QSignalSpy writes(f.port.get(), &Port::written);
    f.click("CmdSetLocal");
    QCOMPARE(f.notifier.said.size(), 1);
    QCOMPARE(box->text(), QStringLiteral("0"));
    QCOMPARE(writes.count(), 0);
}

// With the hotkey setting at 1, keypad n from 1 to 8 writes the single bit 1 shifted by n - 1, so
// 3 gives 4 and 8 gives 128, and keypad 0 writes 0. Keypad 9, the main-row 3, an unset setting and
// a setting of 0 write nothing.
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

// The setting is stored before create() so the station starts with it; an empty hotkey leaves it
// unset. Check1 and Set first put 1 on the port and in the box. The spy starts only after that, so
// it counts the hotkey's write alone.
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
        // The first argument of the single written signal is the register address, read as
        // quint16.
        QCOMPARE(writes.at(0).at(0).value<quint16>(), quint16(0x378));
        QCOMPARE(f.port->readRegister(0x378), quint8(written));
    }
    // The key still reaches the focused control; the boxes keep the previous output.
    QCOMPARE(script->toPlainText(), QString(QChar('0' + (key - Qt::Key_0))));
    QVERIFY(f.c<QCheckBox>("Check1")->isChecked());
    QVERIFY(!f.c<QCheckBox>("Check3")->isChecked());
    QCOMPARE(f.text("TxtLptmain"), QStringLiteral("1"));
}

// The window refuses both a direct close() and a window-manager close event and stays visible,
// until allowClose() lets close() succeed.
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

// With no tray available, Minimize only minimizes the window. QTRY waits because the window system
// reports the state change later. Show then restores the window.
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

// A tray double-click shows a hidden window. A right press at (400, 300) opens the tray menu with
// its right edge there; since QRect::right() is left + width - 1, one is added before comparing.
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

// The seven remote-panel controls start disabled, and setRemoteConnected(true) enables them. It
// also shows the connected status with a green lamp; false brings back the idle text and a grey
// lamp.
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

void TstClientWindow::stationChosenFromList_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << "enter";
    QTest::newRow("double-click") << "double-click";
    QTest::newRow("Use station") << "use";
}

// A station chosen in the list is what the remote panel drives, through the broker,
// until a server is connected the usual way.
void TstClientWindow::stationChosenFromList() {
    // The test is skipped when no broker program is found, since FleetFixture needs one to start.
    if (Broker::binary().isEmpty())
        QSKIP("no mosquitto broker here (Debian package mosquitto)");
    QFETCH(QString, how);
    FleetFixture f;
    QVERIFY(f.start());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto* list = f.c<QListView>("lstStations");
    auto* use = f.c<QPushButton>("cmdUseStation");
    QVERIFY(list && use);
    QVERIFY(!use->isEnabled());
    // The far station may take a while to show as online through the broker, so the test waits up
    // to 20 seconds. Until a station is chosen, the remote Set stays disabled.
    QTRY_VERIFY_WITH_TIMEOUT(!rowsStartingWith(list, "far  online").isEmpty(), 20000);
    QVERIFY(!f.c<QPushButton>("CmdSendcommand")->isEnabled());
    const QModelIndex item = rowsStartingWith(list, "far  online").first();
    list->setCurrentIndex(item);
    QVERIFY(use->isEnabled());
    // The three rows choose the same station by Return on the list, by a mouse double-click or by
    // the Use station button. Each must lead to the same connected state.
    if (how == "enter") {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
    } else if (how == "double-click") {
        const QPoint at = list->visualRect(item).center();
        // The view acts on a double click where the press before it landed.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    } else {
        use->click();
    }
    QTRY_COMPARE(f.c<QLabel>("Lblstatus")->text(), QString("Connected to far via MQTT"));
    QCOMPARE(f.c<QLabel>("lblIPaddress")->text(), QString("far via MQTT"));
    QVERIFY(f.c<QPushButton>("CmdSendcommand")->isEnabled());

    // The panel's Set and Check, at the other station.
    f.c<QLineEdit>("TxtLptmain")->setText("42");
    // The remote Set takes its value from the same TxtLptmain box as the local panel, and the far
    // port must reach 42. Check reads it back, and 42 = 32 + 8 + 2 gives 00101010.
    f.c<QPushButton>("CmdSendcommand")->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.farData(), 42, 20000);
    f.c<QPushButton>("Cmdcheckserverport")->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.c<QLabel>("lblGetinput2")->text(), QString("42"), 20000);
    QCOMPARE(f.c<QLabel>("LblBinary2")->text(), QString("00101010"));
    // The list follows the station it drives.
    QTRY_COMPARE_WITH_TIMEOUT(list->currentIndex().data().toString(),
                              QString("far  online  data 42"), 20000);

    // Connecting to a server the usual way leaves the broker.
    f.c<QLineEdit>("Txtip")->setText("127.0.0.1");
    // Connecting to an address leaves the broker: the status loses the MQTT wording, the remote
    // Set is disabled and the client's broker station is empty.
    f.c<QPushButton>("Cmdconnect")->click();
    QVERIFY(!f.c<QLabel>("Lblstatus")->text().contains("MQTT"));
    QVERIFY(!f.c<QPushButton>("CmdSendcommand")->isEnabled());
    QCOMPARE(f.station->client()->brokerStation(), QString());
}

// Each row gives a menu action, the object name of the window it should open and that window's
// title. Both mnuScanIP and mnuScanIPEdit open frmScanIP. The titles are spaced differently from
// the menu captions and are compared as written.
void TstClientWindow::menusOpenWindows_data() {
    controls::menuWindowColumns();
    QTest::newRow("mnuSetting") << "mnuSetting"
                                << "frmSetting"
                                << "Setting";
    QTest::newRow("mnuAbout") << "mnuAbout"
                              << "frmAbout"
                              << "About This Software ...";
    QTest::newRow("mnuHelp") << "mnuHelp"
                             << "frmHelp"
                             << "Quick Help";
    QTest::newRow("mnuCircuit1") << "mnuCircuit1"
                                 << "frmCircuit1"
                                 << "Circuit with Opto Isolation  -    9VDC to 24VDC";
    QTest::newRow("mnuCircuit2")
        << "mnuCircuit2"
        << "frmCircuit2"
        << "Circuit with Opto Isolation Triac MOC3041     -     110VAC to 240VAC";
    QTest::newRow("mnuCircuit3")
        << "mnuCircuit3"
        << "frmCircuit3"
        << "Circuit with Opto Isolation Solid State Relay     -    110VAC to 240VAC";
    QTest::newRow("mnuScanIP") << "mnuScanIP"
                               << "frmScanIP"
                               << "Scan  IP  ";
    QTest::newRow("mnuScanIPEdit") << "mnuScanIPEdit"
                                   << "frmScanIP"
                                   << "Scan  IP  ";
}

void TstClientWindow::menusOpenWindows() {
    ClientFixture f;
    controls::verifyMenuOpensWindow(&f.window);
}

// QTEST_MAIN supplies main with a QApplication. The moc include is needed because TstClientWindow
// declares Q_OBJECT inside this source file.
QTEST_MAIN(TstClientWindow)
#include "tst_clientwindow.moc"
