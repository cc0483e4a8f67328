#include "app/options.h"
#include "gui/placeholderwindow.h"
#include "platform/port/port.h"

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
    PlaceholderWindow window(port);
    window.show();
    return app.exec();
}
