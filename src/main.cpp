// velumor: options first, then a main window, or with --headless a station without one.

#include "app/configuration.h"
#include "app/options.h"
#include "app/program.h"
#include "app/startup.h"
#include "base/notifier.h"
#include "gui/guiwindows.h"
#include "gui/messageboxnotifier.h"
#include "hw/outputwatchdog.h"
#include "script/scriptcheck.h"

#include <QApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace {

void fail(const QString& text) {
    // The message is flushed at once because the caller returns right after it.
    std::fprintf(stderr, "velumor: %s\n", qPrintable(text));
    std::fflush(stderr);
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
    // Any one of the three, set and non-empty, counts as a display; QT_QPA_PLATFORM also lets an
    // offscreen platform run.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[]) {
    // The watchdog mode is recognised only as the first argument, and it returns before main
    // builds any Qt application.
    if (argc > 1 && std::strcmp(argv[1], OutputWatchdog::kOption) == 0)
        return outputwatchdog::runProcess(argc, argv);
    // --check reads files and prints: no display, settings, instance guard or port.
    if (scriptcheck::wanted(argc, argv)) {
        // A core application is enough for checking, since no window is made.
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        return scriptcheck::run(app.arguments(), out, err);
    }
    // A usage error is said first, before the display is asked for.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Usage errors exit with 2 before any application object exists, so they are reported even
    // without a display.
    if (const QString problem = configuration::usageProblem(arguments); !problem.isEmpty()) {
        fail(problem);
        return 2;
    }
    // Help and version need no display either.
    const bool headless = options::wantsHeadless(argc, argv) || wantsHelpOnly(argc, argv);
    if (!headless && !hasDisplay()) {
        fail(QStringLiteral("no display found (DISPLAY is not set). Run it under a desktop, "
                            "or without one: velumor --headless [--server|--client] [script.kmp], "
                            "or QT_QPA_PLATFORM=offscreen velumor, or xvfb-run velumor."));
        return 2;
    }
    std::unique_ptr<QCoreApplication> app;
    // Only a run with windows gets a QApplication; headless runs, help and version use
    // QCoreApplication.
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
    // Headless runs report to the console, others through message boxes; both notifiers are
    // declared outside the try block so the catch can still use them.
    Notifier& notifier = headless ? static_cast<Notifier&>(console) : *boxes;
    try {
        std::unique_ptr<GuiWindows> windows;
        if (!headless)
            windows = std::make_unique<GuiWindows>();
        // windows stays null in a headless run, and Program receives that null pointer.
        Program program(notifier, windows.get());
        // The connection is queued, so a finished signal emitted during start, before exec runs,
        // still ends the event loop once it starts.
        QObject::connect(&program, &Program::finished, app.get(), &QCoreApplication::exit,
                         Qt::QueuedConnection);
        // A value from start means the program has already ended, and main returns it without
        // entering the event loop.
        if (const std::optional<int> early = program.start(app->arguments()))
            return *early;
        const int code = app->exec(); // also left at logout
        // end runs after the loop stops and before program and windows are destroyed.
        program.end();
        return code;
    } catch (const std::exception& e) {
        // Any std::exception thrown out of start, the loop or end is reported through the chosen
        // notifier, and the exit code is 1.
        notifier.message(
            QStringLiteral("Warning"),
            startup::failureText(1, QStringLiteral("Main"), QString::fromLocal8Bit(e.what())),
            Notifier::Icon::Critical);
        return 1;
    }
}
