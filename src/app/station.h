#pragma once

#include "port/portpanel.h"

#include <QObject>
#include <memory>

class Notifier;
class Port;
class SettingsStore;

// What every main window of one process shares.
struct AppContext {
    Port& port;
    SettingsStore& settings;
    Notifier& notifier;
    QString commandLineScript; // the remaining arguments joined by single spaces
};

// The behaviour of one main window, without any widget: its port panel, its script run
// and its connection. The client and server windows each show one; headless mode runs
// one alone.
class Station : public QObject {
    Q_OBJECT
public:
    enum class Mode { Client, Server };

    Station(Mode mode, AppContext& context, QObject* parent = nullptr);
    ~Station() override;

    Mode mode() const { return m_mode; }
    bool isClient() const { return m_mode == Mode::Client; }
    AppContext& context() { return m_context; }
    PortPanel& panel() { return *m_panel; }

    // "Client Mode" / "Server Mode".
    QString trayTip() const;
    // "simulated port (...)" or the hardware backend, for the window to show.
    QString portDescription() const;

    // The creation steps that follow the tray icon: port selection and auto-check, first
    // reading, connection state (the server starts listening). The command-line script
    // step is separate, since the server window hides itself before it.
    void create();
    void runCommandLineScript();

    // Client output hot keys: digit 0..9 from the keypad or the main keyboard.
    // Reads "Hotkey" at every press.
    void hotkey(int digit, bool keypad);

Q_SIGNALS:
    void endProgramRequested(); // a script's END line
    void hidePaletteRequested();

private:
    Mode m_mode;
    AppContext& m_context;
    std::unique_ptr<PortPanel> m_panel;
};
