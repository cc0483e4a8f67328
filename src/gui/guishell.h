#pragma once

#include "app/station.h"
#include "gui/mainwindow.h"

#include <QObject>
#include <QPointer>

class InsertSymbol;
class TrayIcon;

// Keeps the program's one main window and its station: creates frmMain or frmServer,
// shown or hidden, switches between them, and ends the program. The tray icon is given
// from outside (the desktop's, or none), as is what "ending" means (finished()).
class GuiShell : public QObject {
    Q_OBJECT
public:
    GuiShell(AppContext& context, TrayIcon& tray, QObject* parent = nullptr);
    ~GuiShell() override;

    // Creates the main window of this mode and runs its creation steps. Not shown: only
    // the tray icon is left, or, on a desktop without a tray, the window is minimized.
    void start(Station::Mode mode, bool shown);

    MainWindow* window() const { return m_window; }
    Station* station() const { return m_station; }
    TrayIcon& tray() { return m_tray; }
    // The program's one symbol palette (made on first use).
    InsertSymbol* palette();

public Q_SLOTS:
    // The other mode's window, shown; this one closes. "Start Server" is left alone.
    void switchMode();
    // mnuExit / mnuExit2: "PromptExit" "0" ends at once, anything else asks first.
    void requestExit();
    // The exit steps: tray icon first, then the end.
    void exitNow();
    // A script's END line: the same end, never asked.
    void endFromScript();

Q_SIGNALS:
    // A new main window exists, before its creation steps run: the place to bind the
    // script interpreter and the remote session to it.
    void windowCreated(MainWindow* window, Station* station);
    // The program is to end now with this exit code.
    void finished(int exitCode);

private:
    MainWindow* create(Station::Mode mode);

    AppContext& m_context;
    TrayIcon& m_tray;
    QPointer<MainWindow> m_window;
    QPointer<Station> m_station;
    QPointer<InsertSymbol> m_palette;
    bool m_ended = false;
};
