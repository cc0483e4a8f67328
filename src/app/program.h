#pragma once

#include "app/configuration.h"
#include "app/station.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class HeadlessRunner;
class InstanceGuard;
class OutputSafety;
class Notifier;
class Port;
class SettingsStore;
class StationRemoval;
class TimingRecorder;
class VcdWriter;

// The windows a program with a display shows. The window layer implements it; main() (and
// the tests that walk through the whole program) hand one to Program, so the assembly
// itself links no widgets.
class ProgramWindows {
public:
    virtual ~ProgramWindows() = default;
    // Opens the main window of this mode, shown or hidden; ended(exitCode) when the
    // windows end the program.
    virtual void open(AppContext& context, Station::Mode mode, bool shown,
                      std::function<void(int exitCode)> ended) = 0;
    // Closes every window, before the stations and the port they stand on go.
    virtual void close() = 0;
};

// The program as the velumor executable assembles it: its configuration (options,
// environment, settings), the one-copy guard, the settings store, the port, then the main
// window (or, headless, a station without one). main() and the tests that walk through the
// whole program start it the same way.
class Program : public QObject {
    Q_OBJECT
public:
    // windows: none runs headless.
    Program(Notifier& notifier, ProgramWindows* windows, QObject* parent = nullptr);
    ~Program() override;

    // Runs the start-up path for this command line (arguments[0] is the program).
    // A value: the program ends before its event loop, with this exit code.
    std::optional<int> start(const QStringList& arguments);

    // The event loop has ended (Exit, END, logout): the safe byte, where one is set.
    void end();

    SettingsStore* settings() const { return m_settings.get(); }
    Port* port() const { return m_port.get(); }
    TimingRecorder* timing() const { return m_timing.get(); }
    // What this run was started with (valid once start() has resolved it).
    const Configuration& configuration() const { return m_config; }

Q_SIGNALS:
    // The program is to end with this exit code.
    void finished(int exitCode);

private:
    bool headless() const { return m_windows == nullptr; }
    std::optional<int> forgetStation();
    bool openPort();
    bool openVcd();
    void startSafety();

    Notifier& m_notifier;
    ProgramWindows* m_windows;
    Configuration m_config;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<InstanceGuard> m_guard;
    std::unique_ptr<StationRemoval> m_removal;
    std::unique_ptr<Port> m_port;
    std::unique_ptr<TimingRecorder> m_timing;
    std::unique_ptr<VcdWriter> m_vcd;
    std::unique_ptr<OutputSafety> m_safety;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<Station> m_station;
    std::unique_ptr<HeadlessRunner> m_runner;
};
