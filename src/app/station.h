#pragma once

#include "app/portpanel.h"
#include "base/realtime.h"
#include "script/scriptfile.h"

#include <QObject>
#include <memory>

class ClientSession;
class FleetDirectory;
class FleetRemote;
class FleetStation;
class Notifier;
class OutputSafety;
class PanelLocalPort;
class PanelScriptHost;
class Port;
class ScriptDocument;
class ScriptInterpreter;
class ScriptRecorder;
class ServerSession;
class SettingsStore;
class TimingRecorder;
namespace fleet {
struct Config;
}

// What every main window of one process shares.
struct AppContext {
    Port& port;
    SettingsStore& settings;
    Notifier& notifier;
    QString commandLineScript;            // the remaining arguments joined by single spaces
    OutputSafety* safety = nullptr;       // the safe and power-on bytes; none: nothing is written
    QString listenAddress = QString();    // --listen: the one address to serve on ("": the setting)
    TimingRecorder* timing = nullptr;     // the port's levels over time; none: not recorded
    TimingMode timingMode = TimingMode(); // real-time waits where permitted
    const fleet::Config* fleet = nullptr; // the broker to join; none: no broker link
    int sourceBlockIpv4 = 32;             // the server's source blocks (leading bits)
    int sourceBlockIpv6 = 64;
};

// The behaviour of one main window, without any widget: its port panel, its script run
// and its connection. The client and server windows each show one; headless mode runs
// one alone.
class Station : public QObject {
    Q_OBJECT
    // Both "Connect as ..." menu items: off while a script runs or a peer is connected.
    Q_PROPERTY(bool connectMenuEnabled READ connectMenuEnabled NOTIFY connectMenuEnabledChanged)
public:
    enum class Mode { Client, Server };

    Station(Mode mode, AppContext& context, QObject* parent = nullptr);
    ~Station() override;

    Mode mode() const { return m_mode; }
    bool isClient() const { return m_mode == Mode::Client; }
    AppContext& context() { return m_context; }
    PortPanel& panel() { return *m_panel; }
    ScriptInterpreter& interpreter() { return *m_interpreter; }
    ScriptDocument& document() { return *m_document; }
    ClientSession* client() { return m_client.get(); } // client mode only
    ServerSession* server() { return m_server.get(); } // server mode only
    FleetStation* fleet() { return m_fleet.get(); }    // with a broker only
    // Client with a broker: the stations on it.
    FleetDirectory* fleetDirectory() { return m_directory.get(); }
    // Client with a broker: the station the remote panel drives through it, if any.
    FleetRemote* fleetRemote() { return m_remote.get(); }

    // "Client Mode" / "Server Mode".
    QString trayTip() const;
    // "simulated port (...)" or the hardware backend, for the window to show.
    QString portDescription() const;
    bool connectMenuEnabled() const;

    // The creation steps that follow the tray icon: port selection and auto-check, first
    // reading, connection state (the server starts listening). The command-line script
    // step is separate, since the server window hides itself before it.
    void create();
    // Loads the command-line script into the script box and starts it; failures to read
    // leave the box empty, as when no script was named.
    void runCommandLineScript();
    // Without a window: runs the command-line script from its file, opened once and read
    // from its start at each pass (the box stays empty). A file that cannot be opened
    // starts nothing; the result says why.
    ScriptFileResult runCommandLineFile();

    // Client output hot keys: digit 0..9 from the keypad or the main keyboard.
    // Reads "Hotkey" at every press.
    void hotkey(int digit, bool keypad);

    // Record (client): the user's writes to the local data port (Set, Reset, keypad hot
    // keys) while no script runs, as script lines. Stopping gives the lines taken.
    bool recording() const;
    void startRecording();
    QString stopRecording();
    ScriptRecorder& recorder() { return *m_recorder; }

    // Exit steps: socket closed, run stopped. The shell removes the tray icon.
    void shutdown();

Q_SIGNALS:
    void endProgramRequested(); // a script's END line
    void hidePaletteRequested();
    void connectMenuEnabledChanged(bool);
    void recordingChanged(bool);

private:
    Mode m_mode;
    AppContext& m_context;
    std::unique_ptr<PortPanel> m_panel;
    std::unique_ptr<PanelLocalPort> m_local; // the panel as the sessions see it
    std::unique_ptr<PanelScriptHost> m_host;
    std::unique_ptr<ScriptInterpreter> m_interpreter;
    std::unique_ptr<ScriptDocument> m_document;
    std::unique_ptr<ScriptRecorder> m_recorder;
    std::unique_ptr<ClientSession> m_client;
    std::unique_ptr<ServerSession> m_server;
    std::unique_ptr<FleetStation> m_fleet;
    std::unique_ptr<FleetDirectory> m_directory;
    std::unique_ptr<FleetRemote> m_remote;
    bool m_lastMenuEnabled = true;
    bool m_safeWrite = false;    // a safe byte is being written: no user's write to record
    bool m_shuttingDown = false; // its run stops because the window goes, not the user
};
