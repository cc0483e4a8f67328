#include "app/station.h"
#include "controls.h"
#include "fixture.h"
#include "gui/serverwindow.h"
#include "gui/statuslamp.h"
#include "platform/tray.h"
#include "port/valuetext.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QSignalSpy>

namespace {
struct ServerFixture : Fixture {
    NoTray tray;
    AppContext context{*port, *settings, notifier, QString()};
    Station station{Station::Mode::Server, context};
    ServerWindow window{station, tray};

    template <typename T = QObject> T* c(const char* name) {
        auto* found = controls::find<T>(&window, QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void click(const char* name) { c<QAbstractButton>(name)->click(); }
    QString text(const char* name) { return controls::caption(c(name)); }
};

const char* const kClientOnly[] = {"lblBinaryMain", "Frame3",    "Menu_Edit",
                                   "mnuCircuit",    "mnuScanIP", "Framremote"};
// Usable only while a client is connected.
const char* const kConnectedOnly[] = {"Check1", "Check2", "Check3", "Check4",   "Check5",  "Check6",
                                      "Check7", "Check8", "cmdSet", "cmdReset", "cmdCheck"};
} // namespace

class TstServerWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlTable_data();
    void controlTable();
    void noClientControls();
    void menuBar();
    void clientConnectedEnables();
    void setByName_data();
    void setByName();
    void digitKeysNeverDrivePort();
};

void TstServerWindow::controlTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption"); // "-": a separator
    QTest::addColumn<bool>("hidden");
    auto row = [](const char* name, const char* caption, bool hidden = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption) << hidden;
    };
    row("Frame1", "Connection Status");
    row("Label3", "IP Address");
    row("Lblip", "IP address");
    row("Label7", "Parallel port address");
    row("lblPortAddress", "");
    row("lblPortAddressStatus", "", true);
    row("Label1", "Decimal value");
    row("lblGetinput", "");
    row("Label2", "Binary value");
    row("txtBinary", "00000000");
    row("cmdSet", "Set");
    row("cmdReset", "Reset");
    row("cmdCheck", "Check");
    row("lblStatus", "Status");
    row("ConnStatus", "");
    row("lblConnlogo", "Disconnect");
    row("Frame2", "Pin 2-9");
    const char* boxes[] = {"D0  (Pin2)", "D1  (Pin3)", "D2  (Pin4)", "D3  (Pin5)",
                           "D4  (Pin6)", "D5  (Pin7)", "D6  (Pin8)", "D7  (Pin9)"};
    for (int i = 0; i < 8; ++i) {
        const QByteArray name = "Check" + QByteArray::number(i + 1);
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(boxes[i]) << false;
    }
    row("TxtLptmain", "0");
    row("Cmdclear", "Clear");
    row("Frame5", "Local Status Port  ");
    row("lblLocalStatusPort", "");
    row("chkAutoCheckLocal", "Auto check local port timer on");
    row("Frmeport", "Local Printer Port");
    row("Txtc1", "0");
    for (int pin = 10; pin <= 17; ++pin) {
        const QByteArray name = "Txtc" + QByteArray::number(pin);
        QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("0") << false;
    }
    row("Label4", "<-----Ground----->");
    row("lblBinary3", "00000000");
    row("lblBinary4", "", true);
    row("Frame4", "Macro on local port");
    row("Script", "");
    row("Execute", "&Start/Stop");
    row("Continue", "Continue", true);
    row("cmdClearScript", "Clear");
    row("Status", "Editing");
    row("Filenamekmp", "Filename");
    row("Diagno", "Diagnostic");
    row("Txtkmp", "", true);
    row("TxtReci", "0", true);
    row("Label12", "Received from client", true);
    row("chkMsg", "", true);
    row("Label5", "Tovek Velumor");
    row("lblName", "Server mode");
    row("lblVersion", "Version 3.2.0", true);
    row("mnuFile", "File");
    row("Menu_File_New", "&New");
    row("Menu_File_Open", "&Open...");
    row("Menu_File_Save", "&Save");
    row("Menu_File_SaveAs", "Save &As...");
    row("Menu_File_Separator_1", "-");
    row("Menu_File_Reexecute", "Stop and &Reexecute");
    row("mnuConnecttoClient", "&Connect as Client");
    row("mnuSetting", "&Setting");
    row("mnuMinimize", "&Minimize");
    row("mnuAbout", "&About");
    row("mnuHelp", "&Help");
    row("mnuFile2", "File2");
    row("mnuShow", "Show");
    row("mnuConnecttoClient2", "Connect as Client");
    row("mnuNothing1", "-");
    row("mnuExit2", "Exit");
    row("mnuNothing2", "-");
    row("mnuCancel", "Cancel");
    row("mnuExit", "&Exit");
}

void TstServerWindow::controlTable() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);
    ServerFixture f;
    QCOMPARE(f.window.objectName(), QStringLiteral("frmServer"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Server"));
    QObject* control = f.window.findChild<QObject*>(name);
    QVERIFY2(control, qPrintable(name));
    if (caption == QLatin1String("-")) {
        auto* action = qobject_cast<QAction*>(control);
        QVERIFY(action && action->isSeparator());
        return;
    }
    QCOMPARE(controls::caption(control), caption);
    if (!qobject_cast<QMenu*>(control))
        QCOMPARE(controls::shown(control, &f.window), !hidden);
}

void TstServerWindow::noClientControls() {
    ServerFixture f;
    for (const char* name : kClientOnly)
        QVERIFY2(!f.window.findChild<QObject*>(QString::fromLatin1(name)), name);
}

void TstServerWindow::menuBar() {
    ServerFixture f;
    QStringList bar;
    for (QAction* a : f.window.menuBar()->actions()) {
        if (a->isVisible())
            bar << a->text();
    }
    QCOMPARE(bar, (QStringList{"File", "&Connect as Client", "&Setting", "&Minimize", "&About",
                               "&Help", "&Exit"}));
    QStringList tray;
    for (QAction* a : f.window.trayMenu()->actions())
        tray << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(tray, (QStringList{"Show", "Connect as Client", "-", "Exit", "-", "Cancel"}));
}

void TstServerWindow::clientConnectedEnables() {
    ServerFixture f;
    for (const char* name : kConnectedOnly)
        QVERIFY2(!f.c<QWidget>(name)->isEnabled(), name);
    QVERIFY(f.c<QWidget>("Cmdclear")->isEnabled());
    QVERIFY(f.c<QWidget>("TxtLptmain")->isEnabled());
    QVERIFY(f.c<QAction>("mnuConnecttoClient")->isEnabled());

    f.window.setClientConnected(true);
    for (const char* name : kConnectedOnly)
        QVERIFY2(f.c<QWidget>(name)->isEnabled(), name);
    QVERIFY(!f.c<QAction>("mnuConnecttoClient")->isEnabled());
    QVERIFY(!f.c<QAction>("mnuConnecttoClient2")->isEnabled());
    QCOMPARE(f.text("lblConnlogo"), QStringLiteral("Connected"));
    QCOMPARE(f.c<StatusLamp>("ConnStatus")->colour(), QColor(0x00, 0xFF, 0x00));

    f.window.setClientConnected(false);
    for (const char* name : kConnectedOnly)
        QVERIFY2(!f.c<QWidget>(name)->isEnabled(), name);
    QVERIFY(f.c<QAction>("mnuConnecttoClient2")->isEnabled());
    QCOMPARE(f.text("lblConnlogo"), QStringLiteral("Disconnect"));
}

void TstServerWindow::setByName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("written"); // -1: nothing written
    QTest::newRow("2.5 rounds to even") << "2.5" << 2;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("-1") << "-1" << -1;
    QTest::newRow("abc") << "abc" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TstServerWindow::setByName() {
    QFETCH(QString, typed);
    QFETCH(int, written);
    ServerFixture f;
    f.station.create();
    f.window.setClientConnected(true);
    auto* box = f.c<QLineEdit>("TxtLptmain");
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed); // the server has no typing filter
    QCOMPARE(box->text(), typed);
    QSignalSpy writes(f.port.get(), &Port::written);
    f.click("cmdSet");
    QCOMPARE(box->text(), typed); // the value box keeps its text
    if (written < 0) {
        QCOMPARE(writes.count(), 0);
        QCOMPARE(f.notifier.said.size(), 1); // said in words
    } else {
        QCOMPARE(f.port->PortIn(0x378), quint8(written));
        QCOMPARE(f.text("lblGetinput"), QString::number(written));
        QCOMPARE(f.text("txtBinary"), ToBinaryText(QString::number(written)));
        QCOMPARE(f.text("lblBinary3"), ToBinaryText(QString::number(written)));
    }
}

void TstServerWindow::digitKeysNeverDrivePort() {
    ServerFixture f;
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
    QCOMPARE(script->toPlainText(), QStringLiteral("33"));
}

QTEST_MAIN(TstServerWindow)
#include "tst_serverwindow.moc"
