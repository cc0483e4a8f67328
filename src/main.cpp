// velumor: options first, then a main window, or with --headless a station without one.

#include "app/startup.h"
#include "base/notifier.h"
#include "gui/messageboxnotifier.h"
#include "gui/program.h"
#include "hw/outputwatchdog.h"
#include "script/scriptcheck.h"

#include <QApplication>
#include <QTextStream>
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
    static const char* const withValue[] = {"--settings",        "--port-backend", "--sim-state",
                                            "--port-log",        "--tcp-port",     "--safe-output",
                                            "--power-on-output", "--listen"};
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

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], OutputWatchdog::kOption) == 0)
        return outputwatchdog::runProcess(argc, argv);
    // --check reads files and prints: no display, settings, instance guard or port.
    if (scriptcheck::wanted(argc, argv)) {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        return scriptcheck::run(app.arguments(), out, err);
    }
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
        Program program(notifier, headless);
        QObject::connect(&program, &Program::finished, app.get(), &QCoreApplication::exit,
                         Qt::QueuedConnection);
        if (const std::optional<int> early = program.start(app->arguments()))
            return *early;
        const int code = app->exec(); // also left at logout
        program.end();
        return code;
    } catch (const std::exception& e) {
        notifier.message(
            QStringLiteral("Warning"),
            startup::failureText(1, QStringLiteral("Main"), QString::fromLocal8Bit(e.what())),
            Notifier::Icon::Critical);
        return 1;
    }
}
