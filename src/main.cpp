#include "app/options.h"
#include "app/station.h"
#include "gui/guishell.h"
#include "gui/messageboxnotifier.h"
#include "gui/systemtray.h"
#include "platform/port/port.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {
void fail(const QString& text) {
    std::fprintf(stderr, "velumor: %s\n", qPrintable(text));
}
} // namespace

int main(int argc, char* argv[]) {
    const bool hasDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                            !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                            !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!hasDisplay) {
        fail(QStringLiteral("no display found (DISPLAY is not set). Run it under a desktop, "
                            "or without one: QT_QPA_PLATFORM=offscreen velumor, or "
                            "xvfb-run velumor."));
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velumor"));
    QApplication::setApplicationVersion(QStringLiteral(VELUMOR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Switch loads and read contacts through a parallel port."));
    parser.addHelpOption();
    parser.addVersionOption();
    options::addCommon(parser);
    parser.process(app);
    const CommonOptions common = options::readCommon(parser);

    QString error;
    if (!options::applyTcpPort(common, &error)) {
        fail(error);
        return 2;
    }
    auto backend =
        openPortBackend(portOptionsFromEnvironment(common.portBackend, common.simState), &error);
    if (!backend) {
        fail(error);
        return 2;
    }
    if (!error.isEmpty())
        fail(error);
    Port port(std::move(backend));
    if (!common.portLog.isEmpty() && !port.setTraceFile(common.portLog, &error)) {
        fail(error);
        return 2;
    }
    SettingsStore settings(common.settingsFile);
    MessageBoxNotifier notifier;
    AppContext context{port, settings, notifier,
                       parser.positionalArguments().join(QLatin1Char(' '))};
    SystemTray tray;
    GuiShell shell(context, tray);
    QObject::connect(&shell, &GuiShell::finished, &app, &QCoreApplication::exit);
    const bool server = settings.ReadSetting(QStringLiteral("Start Server")) == QLatin1String("1");
    const bool minimized =
        settings.ReadSetting(QStringLiteral("Start Minimize")) == QLatin1String("1");
    shell.start(server ? Station::Mode::Server : Station::Mode::Client, !minimized);
    return app.exec();
}
