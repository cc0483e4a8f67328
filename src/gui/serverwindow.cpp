/*
 * Builds the server-mode window on top of MainWindow. The generated controls are set up first,
 * then the menus go to setUpWindow, and the port frames and data controls are bound to the
 * station's PortPanel. The script area and the station's server are bound last. setClientConnected
 * switches the controls between the connected state and the waiting state.
 */
#include "gui/serverwindow.h"

#include "app/station.h"
#include "gui/remotebinding.h"
#include "gui/scriptbinding.h"
#include "gui/viewbinding.h"
#include "script/scriptinterpreter.h"

ServerWindow::ServerWindow(Station& station, TrayIcon& tray, QWidget* parent)
    : MainWindow(station, tray, parent) {
    ui.setupUi(this);
    setUpWindow({ui.mnuFile2,
                 ui.mnuShow,
                 ui.mnuMinimize,
                 {ui.mnuConnecttoClient, ui.mnuConnecttoClient2},
                 {ui.mnuExit, ui.mnuExit2},
                 {ui.Menu_File_Separator_1, ui.mnuNothing1, ui.mnuNothing2}});

    PortPanel& panel = station.panel();
    ui.Frame2->bind(panel);
    ui.Frame5->bind(panel);
    ui.Frmeport->bind(panel);
    viewbinding::bindDataControls(
        panel, {ui.cmdSet, ui.cmdReset, ui.cmdCheck, ui.lblGetinput, ui.txtBinary});
    viewbinding::bindPortAddress(panel, ui.lblPortAddress, ui.lblPortAddressStatus);
    viewbinding::useFixedFont(ui.txtBinary);
    // Starts in the waiting state, so the outputs, Set, Reset and Check stay off until the server
    // reports a client.
    setClientConnected(false);

    scriptbinding::bind(scriptArea(), station, this);
    remotebinding::bindServer(*this, *station.server());
    bindInformationMenus(ui.mnuSetting, ui.mnuAbout, ui.mnuHelp);
    bindPortDiagnosis(ui.mnuPortDiagnosis);
}

ServerWindow::~ServerWindow() = default;

ScriptArea ServerWindow::scriptArea() const {
    return scriptAreaOf(ui, {ui.mnuConnecttoClient, ui.mnuConnecttoClient2});
}

void ServerWindow::setClientConnected(bool connected) {
    // The eight output boxes of Frame2, indexes 0 to 7.
    for (int i = 0; i < 8; ++i)
        ui.Frame2->check(i)->setEnabled(connected);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.cmdSet, ui.cmdReset, ui.cmdCheck})
        w->setEnabled(connected);
    // Also off while a script runs: the station knows both.
    const bool switchable = !connected && station().interpreter().connectMenuEnabled();
    ui.mnuConnecttoClient->setEnabled(switchable);
    ui.mnuConnecttoClient2->setEnabled(switchable);
    // The lamp repaints only when its state changes.
    ui.ConnStatus->setLit(connected);
    ui.lblConnlogo->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Disconnect"));
}
