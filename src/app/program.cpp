#include "app/program.h"

#include "app/headlessrunner.h"
#include "app/safeoutput.h"
#include "app/setpassword.h"
#include "app/startchecks.h"
#include "app/startup.h"
#include "base/instanceguard.h"
#include "base/lineinput.h"
#include "base/mqtt/mqttlink.h"
#include "base/notifier.h"
#include "base/realtime.h"
#include "base/servicemanager.h"
#include "base/settingsstore.h"
#include "fleet/stationremoval.h"
#include "hw/port.h"
#include "io/timingrecorder.h"
#include "io/vcdwriter.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <cstdio>

namespace {

void fail(const QString& text) {
    servicemanager::printLine(servicemanager::Priority::Error, QStringLiteral("velumor: ") + text);
}

} // namespace

Program::Program(Notifier& notifier, ProgramWindows* windows, QObject* parent)
    : QObject(parent), m_notifier(notifier), m_windows(windows) {}

Program::~Program() {
    // Windows and stations before what they stand on.
    if (m_windows)
        m_windows->close();
    m_runner.reset();
    m_station.reset();
    m_safety.reset(); // ends, if end() has not: the outputs fall
    m_vcd.reset();    // after the safe byte, which it records; closed with the time of now
}

void Program::end() {
    if (m_safety)
        m_safety->end();
}

std::optional<int> Program::start(const QStringList& arguments) {
    const std::optional<CommandLine> given = configuration::parse(arguments);
    if (!given)
        return 2;
    QString error;
    if (!options::applyTcpPort(given->common, &error)) {
        fail(error);
        return 2;
    }
    m_settings = std::make_unique<SettingsStore>(given->common.settingsFile);
    if (given->setPassword) {
        // No instance guard: the running server reads the password at each login.
        StdinLineInput input;
        return setpassword::run(*m_settings, input, [](const QString& line) { fail(line); });
    }
    connect(m_settings.get(), &SettingsStore::problemFound, this, [this](const QString& text) {
        m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
    });
    m_config = configuration::resolve(*given, *m_settings, QSysInfo::machineHostName());
    if (given->fleet.forget)
        return forgetStation();
    if (headless()) {
        if (const QString refusal =
                startchecks::headlessRefusal(*m_settings, m_config.given.safe, m_config.given.mode);
            !refusal.isEmpty()) {
            fail(refusal);
            return 2;
        }
    }
    // The broker: a bad value on the command line (or any, headless) ends the start; a bad
    // stored one is said and the windows run without a broker, so it can be corrected.
    if (!m_config.brokerError.isEmpty() && (headless() || given->fleet.url)) {
        fail(m_config.brokerError);
        return 2;
    }
    // One copy per settings store.
    m_guard = std::make_unique<InstanceGuard>(m_settings->fileName());
    if (const std::optional<int> code = startchecks::acquireInstance(*m_guard, m_notifier))
        return code;
    if (!m_config.brokerError.isEmpty())
        m_notifier.message(startup::applicationTitle(), m_config.brokerError,
                           Notifier::Icon::Exclamation);
    if (!openPort())
        return 2;
    // The record exists from before the first write, so the power-on byte is in it.
    m_timing = std::make_unique<TimingRecorder>();
    m_timing->attach(*m_port);
    if (!openVcd())
        return 2;
    startSafety();
    m_context = std::make_unique<AppContext>(
        AppContext{*m_port, *m_settings, m_notifier, m_config.given.script, m_safety.get(),
                   m_config.given.listen, m_timing.get(), realtime::probe(),
                   m_config.broker ? &*m_config.broker : nullptr, m_config.sourceBlockIpv4,
                   m_config.sourceBlockIpv6});
    const startup::StartChoice& choice = m_config.start;
    if (headless()) {
        m_station = std::make_unique<Station>(choice.mode, *m_context);
        m_runner = std::make_unique<HeadlessRunner>(*m_station);
        connect(m_runner.get(), &HeadlessRunner::finished, this, &Program::finished);
        m_runner->start();
        return std::nullopt;
    }
    m_windows->open(*m_context, choice.mode, choice.shown,
                    [this](int exitCode) { Q_EMIT finished(exitCode); });
    return std::nullopt;
}

// --mqtt-forget: no port, no instance guard (a run of this settings file that is online is
// found on the broker and refused there).
std::optional<int> Program::forgetStation() {
    if (!m_config.brokerError.isEmpty()) {
        fail(m_config.brokerError);
        return 2;
    }
    if (!m_config.broker) {
        fail(QStringLiteral("--mqtt-forget needs a broker: --mqtt URL or \"%1\".")
                 .arg(fleet::kUrlKey));
        return 2;
    }
    m_removal = std::make_unique<StationRemoval>(*m_config.broker, createMqttLink());
    connect(m_removal.get(), &StationRemoval::logLine, this, [](const QString& line) {
        servicemanager::printLine(servicemanager::Priority::Notice, line);
    });
    connect(m_removal.get(), &StationRemoval::finished, this,
            [this](int exitCode, const QString& line) {
                servicemanager::printLine(exitCode == 0 ? servicemanager::Priority::Notice
                                                        : servicemanager::Priority::Error,
                                          line);
                Q_EMIT finished(exitCode);
            });
    m_removal->start();
    return std::nullopt;
}

// The port the configuration names; "auto" falls back to the simulated port and says why.
bool Program::openPort() {
    QString error;
    auto backend = openPortBackend(m_config.port, &error);
    if (!backend) {
        m_notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        return false;
    }
    if (!error.isEmpty())
        m_notifier.message(startup::applicationTitle(), error, Notifier::Icon::Exclamation);
    m_port = std::make_unique<Port>(std::move(backend));
    connect(m_port.get(), &Port::problemFound, this, [this](const QString& text) {
        m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
    });
    const QString& portLog = m_config.given.common.portLog;
    if (!portLog.isEmpty() && !m_port->setTraceFile(portLog, &error)) {
        m_notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        m_port.reset();
        return false;
    }
    return true;
}

bool Program::openVcd() {
    const QString& path = m_config.given.vcd;
    if (path.isEmpty())
        return true;
    m_vcd = std::make_unique<VcdWriter>(m_config.given.vcdVector ? VcdWriter::Vector::Include
                                                                 : VcdWriter::Vector::Omit);
    // Queued: the failure arises inside a port write, the report may open a box.
    connect(
        m_vcd.get(), &VcdWriter::problem, this,
        [this](const QString& text) {
            m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
        },
        Qt::QueuedConnection);
    QString error;
    if (!m_vcd->open(path, &error)) {
        if (headless())
            fail(error);
        else
            m_notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        return false;
    }
    connect(m_timing.get(), &TimingRecorder::sampleAdded, m_vcd.get(), &VcdWriter::write);
    return true;
}

// Started before any window or script: from here on the outputs fall to the safe byte
// however the program ends.
void Program::startSafety() {
    m_safety = std::make_unique<OutputSafety>(*m_port, *m_settings, m_config.safe);
    if (!m_config.safeWarning.isEmpty())
        m_notifier.message(startup::applicationTitle(), m_config.safeWarning,
                           Notifier::Icon::Exclamation);
    connect(m_safety.get(), &OutputSafety::problem, this, [this](const QString& text) {
        m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
    });
    if (headless())
        connect(m_safety.get(), &OutputSafety::guarded, this,
                [this] { fail(m_safety->statusText()); });
    PortOptions watched = m_config.port;
    watched.backend = m_port->backendName();
    m_safety->startWatchdog(
        {QCoreApplication::applicationFilePath(), watched, m_config.given.common.portLog});
}
