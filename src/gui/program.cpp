/*
 * Parses the command line, then builds the program's parts in a fixed order: the settings store,
 * the one-copy guard, the port, the timing record and optional VCD writer, output safety with its
 * watchdog, the shared context, and then either a station run by a headless runner or the tray and
 * GUI shell. Program::start returns an exit code when start-up stops early, and nothing when the
 * event loop should run; finished carries the exit code later. Errors before the port exists go to
 * stderr through fail, and later ones mostly go through the Notifier.
 */
#include "gui/program.h"

#include "app/headlessrunner.h"
#include "app/options.h"
#include "app/safeoutput.h"
#include "app/setpassword.h"
#include "app/startchecks.h"
#include "app/startup.h"
#include "base/instanceguard.h"
#include "base/lineinput.h"
#include "base/notifier.h"
#include "base/realtime.h"
#include "base/settingsstore.h"
#include "gui/guishell.h"
#include "gui/systemtray.h"
#include "hw/port.h"
#include "io/timingrecorder.h"
#include "io/vcdwriter.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QSysInfo>
#include <cstdio>

namespace {

// Prefixes the program name and flushes at once, so the line is out even when the process ends
// right after with exit code 2.
void fail(const QString& text) {
    std::fprintf(stderr, "velumor: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Everything the command line gave; mode stays empty unless --server or --client was set, leaving
// the choice to ShowStartWindowChoice.
struct Parsed {
    CommonOptions common;
    bool headless = false;
    std::optional<Station::Mode> mode;
    QString script;
    safeoutput::Overrides safe;
    bool setPassword = false;
    QString listen;
    QString vcd;
    fleet::Overrides fleet;
};

// Help, version and unknown options end the process here, as QCommandLineParser does.
std::optional<Parsed> parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Switch loads and read contacts through a parallel port."));
    parser.addHelpOption();
    parser.addVersionOption();
    options::addCommon(parser);
    safeoutput::addOptions(parser);
    fleet::addOptions(parser);
    parser.addOption({QStringLiteral("headless"),
                      QStringLiteral("Run without windows: the client runs the script and exits "
                                     "when it ends (on a broker without a script it serves until "
                                     "SIGINT/SIGTERM); the server serves until SIGINT/SIGTERM.")});
    parser.addOption({QStringLiteral("server"),
                      QStringLiteral("Start in server mode for this run (overrides \"Start "
                                     "Server\").")});
    parser.addOption(
        {QStringLiteral("client"), QStringLiteral("Start in client mode for this run.")});
    parser.addOption({QStringLiteral("vcd"),
                      QStringLiteral("Write the port's levels over the run to this file as a "
                                     "Value Change Dump (IEEE 1364, 1 us) for GTKWave or "
                                     "PulseView."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("listen"),
                      QStringLiteral("Server: listen on this address only, e.g. 127.0.0.1 "
                                     "(overrides \"ListenAddress\"; default every address)."),
                      QStringLiteral("address")});
    // Handled before the program starts (main); listed here for --help.
    parser.addOption({QStringLiteral("check"),
                      QStringLiteral("velumor --check [--server] FILE...: print what each script "
                                     "line does wrong as FILE:LINE:COLUMN: severity: message; "
                                     "exit 0 when no error, 1 when one, 2 on bad use.")});
    parser.addOption({QStringLiteral("set-password"),
                      QStringLiteral("Read a new server password (from the terminal without "
                                     "echo, else one line of standard input), store it hashed "
                                     "in the settings file and exit.")});
    parser.addPositionalArgument(QStringLiteral("script"),
                                 QStringLiteral("A script file (.kmp) to load and run at once. "
                                                "The remaining arguments, joined by spaces, "
                                                "are its path."),
                                 QStringLiteral("[script]"));
    // Options first; everything from the script path on belongs to the path.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.process(arguments);
    Parsed p;
    p.common = options::readCommon(parser);
    p.headless = parser.isSet(QStringLiteral("headless"));
    p.safe = safeoutput::readOptions(parser);
    p.fleet = fleet::readOptions(parser);
    QString fleetOptionError;
    // Broker overrides are checked here, so a bad one ends start-up with exit code 2 (start maps
    // nullopt to 2) before anything is opened.
    if (!fleet::checkOverrides(p.fleet, &fleetOptionError)) {
        fail(fleetOptionError);
        return std::nullopt;
    }
    // Both flags together are refused rather than one silently winning.
    if (parser.isSet(QStringLiteral("server")) && parser.isSet(QStringLiteral("client"))) {
        fail(QStringLiteral("--server and --client exclude each other."));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("server")))
        p.mode = Station::Mode::Server;
    else if (parser.isSet(QStringLiteral("client")))
        p.mode = Station::Mode::Client;
    // Because everything from the first positional argument on is positional, a path the shell
    // split, e.g. my and script.kmp, becomes "my script.kmp" again; with no positional argument
    // the script is empty.
    p.script = parser.positionalArguments().join(QLatin1Char(' '));
    p.setPassword = parser.isSet(QStringLiteral("set-password"));
    // Trimmed so spaces around a quoted address do not make QHostAddress reject it; absent
    // --listen gives an empty value.
    p.listen = parser.value(QStringLiteral("listen")).trimmed();
    p.vcd = parser.value(QStringLiteral("vcd"));
    // An explicit empty path such as --vcd "" is refused; absent --vcd leaves vcd empty and no
    // writer is made later.
    if (parser.isSet(QStringLiteral("vcd")) && p.vcd.isEmpty()) {
        fail(QStringLiteral("Bad --vcd: give the path of the file to write."));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("listen")) && QHostAddress(p.listen).isNull()) {
        fail(QStringLiteral("Bad --listen \"%1\": give an IP address of this machine, e.g. "
                            "127.0.0.1 or ::1.")
                 .arg(p.listen));
        return std::nullopt;
    }
    return p;
}

// The port the options name; "auto" falls back to the simulated port and says why.
std::unique_ptr<Port> openPort(const PortOptions& options, const CommonOptions& common,
                               Notifier& notifier) {
    // A null backend with error means failure; a backend together with a non-empty error is a
    // warning, such as the reason for an "auto" fallback.
    QString error;
    auto backend = openPortBackend(options, &error);
    if (!backend) {
        notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        return nullptr;
    }
    if (!error.isEmpty())
        notifier.message(startup::applicationTitle(), error, Notifier::Icon::Exclamation);
    auto port = std::make_unique<Port>(std::move(backend));
    // The lambda holds the notifier by reference, so the Notifier must outlive the port; the port
    // is the connection's context, so the link ends with it.
    QObject::connect(port.get(), &Port::problemFound, port.get(), [&notifier](const QString& text) {
        notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
    });
    // A trace file that cannot be opened ends start-up; the port built so far is destroyed on
    // return.
    if (!common.portLog.isEmpty() && !port->setTraceFile(common.portLog, &error)) {
        notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        return nullptr;
    }
    return port;
}

} // namespace

// Only stores its arguments; nothing is opened until start.
Program::Program(Notifier& notifier, bool headless, QObject* parent)
    : QObject(parent), m_notifier(notifier), m_headless(headless) {}

Program::~Program() {
    // Windows and stations before what they stand on.
    m_shell.reset();
    // The shell was built with a reference to the tray, so the tray goes after it.
    m_tray.reset();
    // The runner drives the station, so it is reset before the station.
    m_runner.reset();
    m_station.reset();
    m_safety.reset(); // ends, if end() has not: the outputs fall
    m_vcd.reset();    // after the safe byte, which it records
}

// Does nothing when start stopped before the safety object existed.
void Program::end() {
    if (m_safety)
        m_safety->end();
}

std::optional<int> Program::start(const QStringList& arguments) {
    // A parse failure becomes exit code 2, the same code used below for bad use and failed opens.
    const std::optional<Parsed> parsed = parseCommandLine(arguments);
    if (!parsed)
        return 2;
    const Parsed& p = *parsed;
    QString error;
    // The checks short-circuit, so error holds the message of the first one that failed.
    if (!options::applyTcpPort(p.common, &error) || !safeoutput::checkOverrides(p.safe, &error)) {
        fail(error);
        return 2;
    }
    // Opened before --set-password is handled, so the new password goes into the settings file the
    // common options name.
    m_settings = std::make_unique<SettingsStore>(p.common.settingsFile);
    if (p.setPassword) {
        // No instance guard: the running server reads the password at each login.
        StdinLineInput input;
        // Its result is the exit code; no port, guard or window is created on this path.
        return setpassword::run(*m_settings, input, [](const QString& line) { fail(line); });
    }
    // Connected only once the program goes on past --set-password.
    connect(m_settings.get(), &SettingsStore::problemFound, this, [this](const QString& text) {
        m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
    });
    if (m_headless) {
        // A non-empty refusal ends a headless start with 2 before the broker, guard or port are
        // touched.
        if (const QString refusal = startchecks::headlessRefusal(*m_settings, p.safe, p.mode);
            !refusal.isEmpty()) {
            fail(refusal);
            return 2;
        }
    }
    // The broker: a bad value on the command line (or any, headless) ends the start; a bad
    // stored one is said and the windows run without a broker, so it can be corrected.
    QString fleetError;
    // fleetError can be set whether or not a configuration comes back; a password that cannot be
    // sent drops the configuration but keeps its message.
    m_fleet = fleet::resolve(*m_settings, p.fleet, QSysInfo::machineHostName(), &fleetError);
    if (m_fleet && !fleet::passwordSendable(*m_fleet, &fleetError))
        m_fleet.reset();
    // p.fleet.url set means the broker came from the command line, so its fault is fatal just as
    // any fault is when headless.
    if (!fleetError.isEmpty() && (m_headless || p.fleet.url)) {
        fail(fleetError);
        return 2;
    }
    // One copy per settings store.
    m_guard = std::make_unique<InstanceGuard>(m_settings->fileName());
    // A value means another copy holds the guard; that code is the exit code.
    if (const std::optional<int> code = startchecks::acquireInstance(*m_guard, m_notifier))
        return code;
    // Reported only after the guard is held, so a copy the guard turns away exits without this
    // message.
    if (!fleetError.isEmpty())
        m_notifier.message(startup::applicationTitle(), fleetError, Notifier::Icon::Exclamation);
    const PortOptions portOptions = options::portOptions(p.common, m_settings.get());
    m_port = openPort(portOptions, p.common, m_notifier);
    if (!m_port)
        return 2;
    // The record exists from before the first write, so the power-on byte is in it.
    m_timing = std::make_unique<TimingRecorder>();
    m_timing->attach(*m_port);
    if (!p.vcd.isEmpty()) {
        m_vcd = std::make_unique<VcdWriter>();
        // Queued: the failure arises inside a port write, the report may open a box.
        connect(
            m_vcd.get(), &VcdWriter::problem, this,
            [this](const QString& text) {
                m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
            },
            Qt::QueuedConnection);
        // Headless the failure goes to stderr, otherwise to a critical message; either way start
        // ends with 2.
        if (!m_vcd->open(p.vcd, &error)) {
            if (m_headless)
                fail(error);
            else
                m_notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
            return 2;
        }
        // Connected only after the file opened, so each sample the recorder adds becomes one VCD
        // write.
        connect(m_timing.get(), &TimingRecorder::sampleAdded, m_vcd.get(), &VcdWriter::write);
    }
    // Started before any window or script: from here on the outputs fall to the safe
    // byte however the program ends.
    QString warning;
    // The warning from resolving the safe byte is shown but does not stop start-up.
    m_safety = std::make_unique<OutputSafety>(*m_port, *m_settings,
                                              safeoutput::resolve(*m_settings, p.safe, &warning));
    if (!warning.isEmpty())
        m_notifier.message(startup::applicationTitle(), warning, Notifier::Icon::Exclamation);
    connect(m_safety.get(), &OutputSafety::problem, this, [this](const QString& text) {
        m_notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
    });
    // Headless there is no window to show the guarded state, so its status text is printed to
    // stderr each time guarded is emitted.
    if (m_headless)
        connect(m_safety.get(), &OutputSafety::guarded, this,
                [this] { fail(m_safety->statusText()); });
    // The watchdog gets the backend name the port reports after opening, so a requested "auto" is
    // replaced by the backend actually in use.
    PortOptions watched = portOptions;
    watched.backend = m_port->backendName();
    m_safety->startWatchdog({QCoreApplication::applicationFilePath(), watched, p.common.portLog});
    // The context refers to members declared before m_context, so they are destroyed after it; the
    // broker pointer is null when no broker is configured.
    m_context = std::make_unique<AppContext>(
        AppContext{*m_port, *m_settings, m_notifier, p.script, m_safety.get(), p.listen,
                   m_timing.get(), realtime::probe(), m_fleet ? &*m_fleet : nullptr});
    const startup::StartChoice choice = startup::ShowStartWindowChoice(*m_settings, p.mode);

    if (m_headless) {
        // Headless: the station runs in the chosen mode and the runner's finished signal is passed
        // on as the program's own.
        m_station = std::make_unique<Station>(choice.mode, *m_context);
        m_runner = std::make_unique<HeadlessRunner>(*m_station);
        connect(m_runner.get(), &HeadlessRunner::finished, this, &Program::finished);
        m_runner->start();
        // Nothing returned means the caller enters the event loop and waits for finished.
        return std::nullopt;
    }
    m_tray = std::make_unique<SystemTray>();
    m_shell = std::make_unique<GuiShell>(*m_context, *m_tray);
    connect(m_shell.get(), &GuiShell::finished, this, &Program::finished);
    // choice.shown is handed to the shell together with the mode.
    m_shell->start(choice.mode, choice.shown);
    return std::nullopt;
}
