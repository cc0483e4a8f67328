// velumor: options first, then a main window, or with --headless a station without one.

#include "app/headlessrunner.h"
#include "app/options.h"
#include "app/setpassword.h"
#include "app/startup.h"
#include "app/station.h"
#include "gui/guishell.h"
#include "gui/messageboxnotifier.h"
#include "gui/systemtray.h"
#include "platform/instanceguard.h"
#include "platform/lineinput.h"
#include "platform/notifier.h"
#include "platform/port/port.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace {

void fail(const QString& text) {
    std::fprintf(stderr, "velumor: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Decided before any application object exists: the options come first, and the first
// argument that is neither an option nor an option's value starts the script path.
bool wantsHeadless(int argc, char* argv[]) {
    static const char* const withValue[] = {"--settings", "--port-backend", "--sim-state",
                                            "--port-log", "--tcp-port",     "--listen"};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0 || std::strcmp(arg, "-headless") == 0 ||
            std::strcmp(arg, "--set-password") == 0)
            return true;
        if (arg[0] != '-')
            break;
        for (const char* option : withValue) {
            if (std::strcmp(arg, option) == 0)
                ++i; // its value
        }
    }
    return false;
}

bool wantsHelpOnly(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--help", "-h", "-?", "--help-all", "--version", "-v"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

struct Parsed {
    CommonOptions common;
    bool headless = false;
    std::optional<Station::Mode> mode;
    QString script;
    bool setPassword = false;
    QString listen;
};

Parsed parseCommandLine(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Switch loads and read contacts through a parallel port."));
    parser.addHelpOption();
    parser.addVersionOption();
    options::addCommon(parser);
    parser.addOption({QStringLiteral("headless"),
                      QStringLiteral("Run without windows: the client runs the script and exits "
                                     "when it ends; the server serves until SIGINT/SIGTERM.")});
    parser.addOption({QStringLiteral("server"),
                      QStringLiteral("Start in server mode for this run (overrides \"Start "
                                     "Server\").")});
    parser.addOption(
        {QStringLiteral("client"), QStringLiteral("Start in client mode for this run.")});
    parser.addOption({QStringLiteral("listen"),
                      QStringLiteral("Server: listen on this address only, e.g. 127.0.0.1 "
                                     "(overrides \"ListenAddress\"; default every address)."),
                      QStringLiteral("address")});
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
    parser.process(app);
    Parsed p;
    p.common = options::readCommon(parser);
    p.headless = parser.isSet(QStringLiteral("headless"));
    if (parser.isSet(QStringLiteral("server")) && parser.isSet(QStringLiteral("client"))) {
        fail(QStringLiteral("--server and --client exclude each other."));
        std::exit(2);
    }
    if (parser.isSet(QStringLiteral("server")))
        p.mode = Station::Mode::Server;
    else if (parser.isSet(QStringLiteral("client")))
        p.mode = Station::Mode::Client;
    p.script = parser.positionalArguments().join(QLatin1Char(' '));
    p.setPassword = parser.isSet(QStringLiteral("set-password"));
    p.listen = parser.value(QStringLiteral("listen")).trimmed();
    if (parser.isSet(QStringLiteral("listen")) && QHostAddress(p.listen).isNull()) {
        fail(QStringLiteral("Bad --listen \"%1\": give an IP address of this machine, e.g. "
                            "127.0.0.1 or ::1.")
                 .arg(p.listen));
        std::exit(2);
    }
    return p;
}

// The port the options name; "auto" falls back to the simulated port and says why.
std::unique_ptr<Port> openPort(const CommonOptions& common, Notifier& notifier) {
    QString error;
    auto backend =
        openPortBackend(portOptionsFromEnvironment(common.portBackend, common.simState), &error);
    if (!backend) {
        notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        return nullptr;
    }
    if (!error.isEmpty())
        notifier.message(startup::applicationTitle(), error, Notifier::Icon::Exclamation);
    auto port = std::make_unique<Port>(std::move(backend));
    if (!common.portLog.isEmpty() && !port->setTraceFile(common.portLog, &error)) {
        notifier.message(startup::applicationTitle(), error, Notifier::Icon::Critical);
        return nullptr;
    }
    return port;
}

int run(QCoreApplication& app, const Parsed& p, Notifier& notifier) {
    QString error;
    if (!options::applyTcpPort(p.common, &error)) {
        fail(error);
        return 2;
    }
    SettingsStore settings(p.common.settingsFile);
    if (p.setPassword) {
        // No instance guard: the running server reads the password at each login.
        StdinLineInput input;
        return setpassword::run(settings, input, [](const QString& line) { fail(line); });
    }
    QObject::connect(
        &settings, &SettingsStore::problemFound, &app, [&notifier](const QString& text) {
            notifier.message(startup::applicationTitle(), text, Notifier::Icon::Exclamation);
        });
    // One copy per settings store.
    InstanceGuard guard(settings.fileName());
    if (!guard.tryAcquire()) {
        notifier.message(startup::applicationTitle(), startup::alreadyRunningText(),
                         Notifier::Icon::Information);
        return 1;
    }
    auto port = openPort(p.common, notifier);
    if (!port)
        return 2;
    AppContext context{*port, settings, notifier, p.script, p.listen};
    const startup::StartChoice choice = startup::ShowStartWindowChoice(settings, p.mode);

    if (p.headless) {
        Station station(choice.mode, context);
        HeadlessRunner runner(station);
        QObject::connect(&runner, &HeadlessRunner::finished, &app, &QCoreApplication::exit,
                         Qt::QueuedConnection);
        runner.start();
        return app.exec();
    }

    SystemTray tray;
    GuiShell shell(context, tray);
    QObject::connect(&shell, &GuiShell::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    shell.start(choice.mode, choice.shown);
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    // Help and version need no display either.
    const bool headless = wantsHeadless(argc, argv) || wantsHelpOnly(argc, argv);
    if (!headless && !hasDisplay()) {
        fail(QStringLiteral("no display found (DISPLAY is not set). Run it under a desktop, "
                            "or without one: velumor --headless [--server|--client] [script.kmp], "
                            "or QT_QPA_PLATFORM=offscreen velumor, or xvfb-run velumor."));
        return 2;
    }
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(startup::applicationTitle());
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUMOR_VERSION));

    ConsoleNotifier console;
    std::unique_ptr<MessageBoxNotifier> boxes;
    if (!headless)
        boxes = std::make_unique<MessageBoxNotifier>();
    Notifier& notifier = headless ? static_cast<Notifier&>(console) : *boxes;
    try {
        const Parsed parsed = parseCommandLine(*app);
        return run(*app, parsed, notifier);
    } catch (const std::exception& e) {
        notifier.message(
            QStringLiteral("Warning"),
            startup::failureText(1, QStringLiteral("Main"), QString::fromLocal8Bit(e.what())),
            Notifier::Icon::Critical);
        return 1;
    }
}
