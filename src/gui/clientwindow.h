#pragma once

#include "gui/mainwindow.h"
#include "ui_frmmain.h"

class ClientSession;
class FleetDirectory;

// frmMain, the window of client mode: the local port, the script area and the
// connection to a server. The remote session and the script interpreter bind to the
// controls through controls() and scriptArea().
class ClientWindow : public MainWindow {
    Q_OBJECT
public:
    ClientWindow(Station& station, TrayIcon& tray, QWidget* parent = nullptr);
    ~ClientWindow() override;

    Ui::frmMain& controls() { return ui; }
    ScriptArea scriptArea() const override;

    // Connected or idle as far as the look goes: the remote controls enabled or
    // not, the status line and the lamp.
    void setRemoteConnected(bool connected);

    // A palette line put into the script box in place of its selection.
    // selectLength > 0: that part of the inserted text is selected, to be typed over.
    void insertIntoScript(const QString& scriptText, int selectStart = 0, int selectLength = 0);

Q_SIGNALS:
    void insertSymbolRequested(); // Menu_Edit_InsertSymbol: the program's one palette

protected:
    // Output hot keys: every key press of this window passes here first and goes on
    // to the focused control.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindStationList(FleetDirectory& directory, ClientSession& session);

    Ui::frmMain ui;
};
