/*
 * Checks the server-mode main window: its controls and captions from a shared table, client
 * controls it must lack, the menu bar and tray menu, enabling tied to a connected client, the
 * login log, the Set button's handling of the value box, and digit keys that must not write the
 * port while a script is typed. Each test builds a fresh ServerFixture, and tests that need the
 * network session or port writes call station.create() first. Controls are found by object name
 * through the fixture's c<>, and port writes are seen through the Port::written signal or
 * readRegister at 0x378.
 */
#include "gui/serverwindow.h"
#include "gui/statuslamp.h"
#include "io/valuetext.h"
#include "remote/serversession.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTcpSocket>

namespace {
// Window fixture started in server mode.
struct ServerFixture : WindowFixture<ServerWindow> {
    ServerFixture() : WindowFixture(Station::Mode::Server) {}
};

// Object names of client-window controls and menus; none may exist in a server window.
const char* const kClientOnly[] = {"lblBinaryMain", "Frame3",    "Menu_Edit",
                                   "mnuCircuit",    "mnuScanIP", "Framremote"};
// Usable only while a client is connected.
const char* const kConnectedOnly[] = {"Check1", "Check2", "Check3", "Check4",   "Check5",  "Check6",
                                      "Check7", "Check8", "cmdSet", "cmdReset", "cmdCheck"};
} // namespace

class TstServerWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menusOpenWindows_data();
    void menusOpenWindows();
    void controlTable_data();
    void controlTable();
    void noClientControls();
    void menuBar();
    void clientConnectedEnables();
    void loginsShownInLog();
    void setByName_data();
    void setByName();
    void digitKeysNeverDrivePort();
};

void TstServerWindow::controlTable_data() {
    // Sets up the name, caption and hidden columns that controlTable fetches for each row.
    controls::controlColumns();
    controls::sharedRows(false);
    controls::row("Frame1", "Connection Status");
    controls::row("Label3", "IP Address");
    controls::row("Lblip", "IP address");
    controls::row("Label7", "Parallel port address");
    controls::row("Label1", "Decimal value");
    controls::row("lblGetinput", "");
    controls::row("Label2", "Binary value");
    controls::row("txtBinary", "00000000");
    controls::row("cmdSet", "Set");
    controls::row("cmdReset", "Reset");
    controls::row("cmdCheck", "Check");
    controls::row("lblStatus", "Status");
    controls::row("ConnStatus", "");
    controls::row("lblConnlogo", "Disconnect");
    controls::row("Label4", "<-----Ground----->");
    // A third argument of true marks the row as hidden.
    controls::row("TxtReci", "0", true);
    controls::row("Label12", "Received from client", true);
    controls::row("lblName", "Server mode");
    controls::row("lblVersion", "Version 3.2.0", true);
    controls::row("mnuFile", "File");
    controls::row("mnuConnecttoClient", "Connect as Client");
    controls::row("mnuFile2", "File2");
    controls::row("mnuConnecttoClient2", "Connect as Client");
}

void TstServerWindow::controlTable() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);
    ServerFixture f;
    // Object name and title are checked again on every row.
    QCOMPARE(f.window.objectName(), QStringLiteral("frmServer"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Untitled[*] - Server"));
    controls::verifyControl(&f.window, name, caption, hidden);
}

void TstServerWindow::noClientControls() {
    ServerFixture f;
    // Looks up QObject so menus and actions count as well as widgets; the name becomes the failure
    // message.
    for (const char* name : kClientOnly)
        QVERIFY2(!f.window.findChild<QObject*>(QString::fromLatin1(name)), name);
}

void TstServerWindow::menuBar() {
    ServerFixture f;
    // Menu bar items in order, with & mnemonics as they appear in the texts.
    QCOMPARE(controls::menuBarItems(&f.window),
             (QStringList{"File", "Connect as Client", "Se&tting", "&Minimize", "&About", "&Help",
                          "Port &diagnosis", "Exit"}));
    // "-" entries stand for separators.
    QCOMPARE(controls::menuItems(f.window.trayMenu()),
             (QStringList{"Show", "Connect as Client", "-", "Exit", "-", "Cancel"}));
    QCOMPARE(f.window.trayMenu()->objectName(), QStringLiteral("mnuFile2"));
}

void TstServerWindow::clientConnectedEnables() {
    ServerFixture f;
    for (const char* name : kConnectedOnly)
        QVERIFY2(!f.c<QWidget>(name)->isEnabled(), name);
    // These stay usable without a client.
    QVERIFY(f.c<QWidget>("Cmdclear")->isEnabled());
    QVERIFY(f.c<QWidget>("TxtLptmain")->isEnabled());
    QVERIFY(f.c<QAction>("mnuConnecttoClient")->isEnabled());

    f.window.setClientConnected(true);
    for (const char* name : kConnectedOnly)
        QVERIFY2(f.c<QWidget>(name)->isEnabled(), name);
    // Once a client is connected, both Connect as Client actions are disabled and the lamp turns
    // pure green.
    QVERIFY(!f.c<QAction>("mnuConnecttoClient")->isEnabled());
    QVERIFY(!f.c<QAction>("mnuConnecttoClient2")->isEnabled());
    QCOMPARE(f.text("lblConnlogo"), QStringLiteral("Connected"));
    QCOMPARE(f.c<StatusLamp>("ConnStatus")->colour(), QColor(0x00, 0xFF, 0x00));

    f.window.setClientConnected(false);
    for (const char* name : kConnectedOnly)
        QVERIFY2(!f.c<QWidget>(name)->isEnabled(), name);
    // Disconnecting re-enables the tray menu's action as well.
    QVERIFY(f.c<QAction>("mnuConnecttoClient2")->isEnabled());
    QCOMPARE(f.text("lblConnlogo"), QStringLiteral("Disconnect"));
}

// The window's log shows each login with its peer, never the password.
void TstServerWindow::loginsShownInLog() {
    ServerFixture f;
    f.station.create();
    ServerSession* session = f.station.server();
    QTcpSocket client;
    client.bind(QHostAddress(QStringLiteral("127.0.0.3")));
    client.connectToHost(QHostAddress::LocalHost, session->tcp().listeningPort());
    QVERIFY(client.waitForConnected(5000));
    // A login with a wrong password, which the log must report as failed from that peer.
    client.write("Check Passwordnotthis");
    auto* log = f.c<QPlainTextEdit>("txtLog");
    QVERIFY(log->isReadOnly());
    // Waits up to 5 s because the login is handled and logged asynchronously.
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("login failed from 127.0.0.3"), 5000);
    QVERIFY(!log->toPlainText().contains("notthis"));
}

void TstServerWindow::setByName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("written"); // -1: nothing written
    // "2.5" rounds half to even, writing 2 rather than 3.
    QTest::newRow("2.5 rounds to even") << "2.5" << 2;
    QTest::newRow("255") << "255" << 255;
    // Negative, non-numeric and empty input write nothing and are reported once through the
    // notifier.
    QTest::newRow("-1") << "-1" << -1;
    QTest::newRow("abc") << "abc" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TstServerWindow::setByName() {
    QFETCH(QString, typed);
    QFETCH(int, written);
    ServerFixture f;
    f.station.create();
    // Connected first, since cmdSet is disabled without a client.
    f.window.setClientConnected(true);
    auto* box = f.c<QLineEdit>("TxtLptmain");
    // Select-all and backspace clear the box before typing.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed); // the server has no typing filter
    QCOMPARE(box->text(), typed);
    // The spy starts after typing, so only writes caused by the Set click are counted.
    QSignalSpy writes(f.port.get(), &Port::written);
    f.click("cmdSet");
    QCOMPARE(box->text(), typed); // the value box keeps its text
    if (written < 0) {
        QCOMPARE(writes.count(), 0);
        QCOMPARE(f.notifier.said.size(), 1); // said in words
    } else {
        // A written value is mirrored as decimal in lblGetinput and as binary text in txtBinary
        // and lblBinary3.
        QCOMPARE(f.port->readRegister(0x378), quint8(written));
        QCOMPARE(f.text("lblGetinput"), QString::number(written));
        QCOMPARE(f.text("txtBinary"), toBinaryText(QString::number(written)));
        QCOMPARE(f.text("lblBinary3"), toBinaryText(QString::number(written)));
    }
}

void TstServerWindow::digitKeysNeverDrivePort() {
    ServerFixture f;
    // The same Hotkey setting lets keypad 3 write the port in a client window; here both keys must
    // reach the script editor instead.
    f.set(QStringLiteral("Hotkey"), QStringLiteral("1"));
    f.station.create();
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    auto* script = f.c<QPlainTextEdit>("Script");
    script->setFocus();
    QSignalSpy writes(f.port.get(), &Port::written);
    QTest::keyClick(script, Qt::Key_3, Qt::KeypadModifier);
    QTest::keyClick(script, Qt::Key_3);
    QCOMPARE(writes.count(), 0);
    // Both digits land in the editor, keypad or not.
    QCOMPARE(script->toPlainText(), QStringLiteral("33"));
}

// Each row gives the menu action, and the object name and title of the window it must open.
void TstServerWindow::menusOpenWindows_data() {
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
}

void TstServerWindow::menusOpenWindows() {
    ServerFixture f;
    controls::verifyMenuOpensWindow(&f.window);
}

QTEST_MAIN(TstServerWindow)
#include "tst_serverwindow.moc"
