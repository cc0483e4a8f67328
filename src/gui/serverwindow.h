#pragma once

#include "gui/mainwindow.h"
#include "ui_frmserver.h"

// frmServer, the window of server mode: the local port, the script area and the state
// of the one client connection. The server session binds to the controls through
// controls() and setClientConnected().
class ServerWindow : public MainWindow {
    Q_OBJECT
public:
    ServerWindow(Station& station, TrayIcon& tray, QWidget* parent = nullptr);
    ~ServerWindow() override;

    Ui::frmServer& controls() { return ui; }
    ScriptArea scriptArea() const override;

public Q_SLOTS:
    // A client logged in or not: the outputs, Set, Reset and Check
    // usable only while a client is connected; the mode switch only while none is.
    void setClientConnected(bool connected);

private:
    Ui::frmServer ui;
};
