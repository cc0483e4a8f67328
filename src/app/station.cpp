/*
 * Builds one station, client or server, around a port panel: the panel feeds a local port and a
 * script host, on which the interpreter, the script document and the recorder sit. The constructor
 * wires port writes to the recorder, script ends and client losses to the safety hooks, and the
 * fleet link when one is configured. create() then selects the port and starts the session and the
 * fleet parts; shutdown() stops them with the objects still alive, while the destructor also
 * destroys the fleet parts.
 */
#include "app/station.h"

#include "app/panellocalport.h"
#include "app/panelscripthost.h"
#include "app/safeoutput.h"
#include "base/mqtt/mqttlink.h"
#include "base/settingsstore.h"
#include "fleet/fleetdirectory.h"
#include "fleet/fleetremote.h"
#include "fleet/fleetstation.h"
#include "hw/port.h"
#include "io/timingrecorder.h"
#include "io/valuetext.h"
#include "remote/clientsession.h"
#include "remote/serversession.h"
#include "script/scriptdocument.h"
#include "script/scriptinterpreter.h"
#include "script/scriptrecorder.h"

Station::Station(Mode mode, AppContext& context, QObject* parent)
    : QObject(parent), m_mode(mode), m_context(context),
      m_panel(std::make_unique<PortPanel>(mode == Mode::Client ? PortPanel::Role::Client
                                                               : PortPanel::Role::Server,
                                          context.port, context.settings, context.notifier)) {
    // Built in dependency order: the local port and host take the panel, the interpreter takes the
    // host, and the document takes the interpreter.
    m_local = std::make_unique<PanelLocalPort>(*m_panel);
    m_host = std::make_unique<PanelScriptHost>(*m_panel);
    m_interpreter = std::make_unique<ScriptInterpreter>(*m_host, context.notifier);
    m_document = std::make_unique<ScriptDocument>(*m_interpreter, context.notifier);
    m_recorder = std::make_unique<ScriptRecorder>();
    connect(&context.port, &Port::written, this, [this](quint16 address, quint8 value) {
        // Records only the user's own writes to the data register: none during a script run or a
        // safety write, and none to other addresses.
        if (m_recorder->recording() && !m_interpreter->isRunning() && !m_safeWrite &&
            address == m_panel->dataAddress())
            m_recorder->record(value);
    });
    m_interpreter->setTimingMode(context.timingMode, realtime::systemScheduling());
    // Script line starts, for the timing view's marks.
    if (TimingRecorder* timing = context.timing) {
        connect(m_interpreter.get(), &ScriptInterpreter::currentLineChanged, timing,
                [this, timing](int line) {
                    // Only positive line numbers get a mark.
                    if (line > 0)
                        timing->markLine(line, m_interpreter->currentLineStartMicroseconds());
                });
    }
    m_host->setHidePalette([this] { Q_EMIT hidePaletteRequested(); });
    m_host->setEndProgram([this] { Q_EMIT endProgramRequested(); });
    // Emits only when the combined state flips, so repeated notices from the interpreter and the
    // session do not repeat the signal; m_lastMenuEnabled holds the last value emitted.
    auto menuChanged = [this] {
        const bool enabled = connectMenuEnabled();
        if (enabled != m_lastMenuEnabled) {
            m_lastMenuEnabled = enabled;
            Q_EMIT connectMenuEnabledChanged(enabled);
        }
    };
    connect(m_interpreter.get(), &ScriptInterpreter::connectMenuEnabledChanged, this, menuChanged);
    connect(m_interpreter.get(), &ScriptInterpreter::runEnded, this,
            [this](ScriptInterpreter::RunEnd how) {
                m_safeWrite = true; // the safe byte is the program's write, not the user's
                // The safe byte follows only a stop, never during shutdown, and the panel is
                // refreshed only when the safety hook reports it acted.
                if (how == ScriptInterpreter::RunEnd::Stopped && !m_shuttingDown &&
                    m_context.safety && m_context.safety->scriptStopped(m_panel->dataAddress()))
                    m_panel->refresh();
                m_safeWrite = false;
            });
    // Exactly one of m_client and m_server is built, which connectMenuEnabled() relies on.
    if (isClient()) {
        m_client = std::make_unique<ClientSession>(*m_local, context.notifier);
        ClientSession* client = m_client.get();
        m_host->setRemoteStatusSource([client] { return client->remoteStatus(); });
        connect(client, &ClientSession::enabledChanged, this, menuChanged);
    } else {
        m_server = std::make_unique<ServerSession>(*m_local, context.settings);
        connect(m_server.get(), &ServerSession::connectedChanged, this, menuChanged);
        connect(m_server.get(), &ServerSession::clientLost, this, [this] {
            if (m_context.safety && m_context.safety->clientLost(m_panel->dataAddress()))
                m_panel->refresh();
        });
    }
    if (context.fleet) {
        // The station and the directory each take the link from their own createMqttLink() call.
        m_fleet =
            std::make_unique<FleetStation>(m_panel->state(), *context.fleet, createMqttLink());
        // The broker stands for the client: its loss for long enough is a client's loss.
        // Remembered so that a later rename removes this name from the broker.
        connect(m_fleet.get(), &FleetStation::announced, this, [this](const QString& name) {
            // Written only when the name differs, so repeated announcements leave the file as it
            // is.
            if (m_context.settings.read(fleet::kAnnouncedKey) != name)
                m_context.settings.write(fleet::kAnnouncedKey, name);
        });
        connect(m_fleet.get(), &FleetStation::linkLostTooLong, this, [this] {
            if (m_context.safety && m_context.safety->clientLost(m_panel->dataAddress()))
                m_panel->refresh();
        });
        // Only a client browses other stations: its session targets the remote built on the
        // directory.
        if (isClient()) {
            m_directory = std::make_unique<FleetDirectory>(*context.fleet, createMqttLink());
            m_remote = std::make_unique<FleetRemote>(*m_directory);
            m_client->setStationTarget(m_remote.get());
        }
    }
}

Station::~Station() {
    // Makes a runEnded during teardown skip the safety hook; the fleet parts go first, while the
    // panel and port still exist.
    m_shuttingDown = true;
    m_remote.reset();
    m_directory.reset();
    m_fleet.reset(); // says "offline" while the port is still there
    // The run refers to the host and panel: stop it before they go.
    if (m_interpreter->isRunning())
        m_interpreter->stop();
}

QString Station::trayTip() const {
    return isClient() ? QStringLiteral("Client Mode") : QStringLiteral("Server Mode");
}

QString Station::portDescription() const {
    return m_context.port.backendDescription();
}

bool Station::connectMenuEnabled() const {
    // The client asks whether it may connect as server and the server whether it may connect as
    // client; the script must allow it too.
    const bool peerAllows =
        m_client ? m_client->connectAsServerEnabled() : m_server->connectAsClientEnabled();
    return m_interpreter->connectMenuEnabled() && peerAllows;
}

void Station::create() {
    // Selected first, because every later step uses the panel's data address.
    m_panel->selectPort();
    if (m_context.timing)
        m_context.timing->setDataAddress(m_panel->dataAddress());
    if (m_context.safety)
        m_context.safety->portSelected(m_panel->dataAddress()); // before any script or client
    if (m_client) {
        m_panel->refresh();
        m_client->load();
    } else {
        // --listen wins over "ListenAddress"; neither: every address.
        QString listen = m_context.listenAddress;
        if (listen.isEmpty())
            listen = m_context.settings.read(ServerSession::kListenAddressKey);
        m_server->setListenAddress(listen);
        // Only the source-block prefixes come from the context; the other admission limits stay as
        // the server had them.
        Admission::Limits limits = m_server->admissionLimits();
        limits.ipv4Prefix = m_context.sourceBlockIpv4;
        limits.ipv6Prefix = m_context.sourceBlockIpv6;
        m_server->setAdmissionLimits(limits);
        m_server->start(); // disconnected state, a port reading, listening
    }
    if (m_fleet)
        m_fleet->start();
    if (m_directory)
        m_directory->start(nullptr); // the station's own start says what is wrong
}

void Station::runCommandLineScript() {
    m_document->loadCommandLine(m_context.commandLineScript);
}

ScriptFileResult Station::runCommandLineFile() {
    return m_document->runFile(m_context.commandLineScript);
}

void Station::hotkey(int digit, bool keypad) {
    // Only a client with "Hotkey" stored as "1" answers, and only for digits 0 to 8.
    if (!isClient() || digit < 0 || digit > 8)
        return;
    if (m_context.settings.read(QStringLiteral("Hotkey")) != QLatin1String("1"))
        return;
    if (keypad) {
        // Keypad digit d sets bit d-1 alone: 3 gives 4, 8 gives 128, and 0 writes 0.
        const quint8 value = digit == 0 ? 0 : quint8(1u << (digit - 1));
        m_context.port.writeRegister(m_panel->dataAddress(),
                                     value); // boxes and value box untouched
    } else {
        m_client->sendHotkeyDigit(digit);
    }
}

bool Station::recording() const {
    return m_recorder->recording();
}

void Station::startRecording() {
    // Starting or stopping twice is ignored, and the signal fires only on a real change.
    if (m_recorder->recording())
        return;
    m_recorder->start();
    Q_EMIT recordingChanged(true);
}

QString Station::stopRecording() {
    if (!m_recorder->recording())
        return QString();
    const QString lines = m_recorder->stop();
    Q_EMIT recordingChanged(false);
    return lines;
}

void Station::shutdown() {
    // The objects stay alive: the script, the session and the fleet link are only stopped.
    m_shuttingDown = true;
    if (m_interpreter->isRunning())
        m_interpreter->stop();
    if (m_client)
        m_client->unload();
    if (m_server)
        m_server->stop();
    if (m_fleet)
        m_fleet->stop();
}
