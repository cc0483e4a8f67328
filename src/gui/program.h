#pragma once

#include "app/station.h"
#include "fleet/fleettopics.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

class GuiShell;
class HeadlessRunner;
class InstanceGuard;
class OutputSafety;
class Notifier;
class Port;
class SettingsStore;
class SystemTray;
class TimingRecorder;
class VcdWriter;

// The program as the velumor executable assembles it: options, the one-copy guard, the
// settings store, the port, then the main window (or, headless, a station without one).
// main() and the tests that walk through the whole program start it the same way.
class Program : public QObject {
    Q_OBJECT
public:
    Program(Notifier& notifier, bool headless, QObject* parent = nullptr);
    ~Program() override;

    // Runs the start-up path for this command line (arguments[0] is the program).
    // A value: the program ends before its event loop, with this exit code.
    std::optional<int> start(const QStringList& arguments);

    // The event loop has ended (Exit, END, logout): the safe byte, where one is set.
    void end();

    GuiShell* shell() const { return m_shell.get(); }
    SettingsStore* settings() const { return m_settings.get(); }
    Port* port() const { return m_port.get(); }
    TimingRecorder* timing() const { return m_timing.get(); }

Q_SIGNALS:
    // The program is to end with this exit code.
    void finished(int exitCode);

private:
    Notifier& m_notifier;
    bool m_headless;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<InstanceGuard> m_guard;
    std::unique_ptr<Port> m_port;
    std::unique_ptr<TimingRecorder> m_timing;
    std::unique_ptr<VcdWriter> m_vcd;
    std::unique_ptr<OutputSafety> m_safety;
    std::optional<fleet::Config> m_fleet;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<Station> m_station;
    std::unique_ptr<HeadlessRunner> m_runner;
    std::unique_ptr<SystemTray> m_tray;
    std::unique_ptr<GuiShell> m_shell;
};
