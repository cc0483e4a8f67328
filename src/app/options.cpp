#include "options.h"

#include "base/settingsstore.h"
#include "base/tcpendpoint.h"
#include "hw/portbackend.h"

#include <QCommandLineParser>
#include <optional>

namespace options {

void addCommon(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("settings"),
                      QStringLiteral("Use this settings file instead of the per-user one "
                                     "(also VELUMOR_SETTINGS)."),
                      QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("port-backend"),
         QStringLiteral("Port access: %1 (also VELUMOR_PORT_BACKEND). auto uses a "
                        "parallel port device when one opens, else the simulated port.")
             .arg(portBackendNames().join(QLatin1Char('|'))),
         QStringLiteral("name")});
    parser.addOption({QStringLiteral("sim-state"),
                      QStringLiteral("State file of the simulated port (also VELUMOR_SIM_STATE)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("port-log"),
                      QStringLiteral("Append one line per port write to this file."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("tcp-port"),
                      QStringLiteral("TCP port of the remote control, server and client "
                                     "(default 692; also VELUMOR_TCP_PORT)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("hidrelay-board"),
                      QStringLiteral("The USB relay board of backend hidrelay, by serial or "
                                     "hidraw path (also VELUMOR_HIDRELAY_BOARD, or the setting "
                                     "HidRelayBoard); auto uses a board only when one is named."),
                      QStringLiteral("serial|path")});
    parser.addOption({QStringLiteral("gpio-chip"),
                      QStringLiteral("GPIO chip of the gpio backend: name, path or label "
                                     "(default gpiochip0; also VELUMOR_GPIO_CHIP, setting "
                                     "GpioChip). Naming one makes auto use it."),
                      QStringLiteral("chip")});
    parser.addOption({QStringLiteral("gpio-lines"),
                      QStringLiteral("GPIO lines of D0..D7 and of input pins 10, 11, 12, 13, "
                                     "15, \"OUT/IN\" (default 0,1,2,3,4,5,6,7/!8,!9,!10,!11,!12;"
                                     " \"!\" active-low, \"-\" none; also VELUMOR_GPIO_LINES, "
                                     "setting GpioLines)."),
                      QStringLiteral("map")});
}

CommonOptions readCommon(const QCommandLineParser& parser) {
    CommonOptions o;
    o.settingsFile = parser.value(QStringLiteral("settings"));
    o.portBackend = parser.value(QStringLiteral("port-backend"));
    o.simState = parser.value(QStringLiteral("sim-state"));
    o.portLog = parser.value(QStringLiteral("port-log"));
    o.tcpPort = parser.value(QStringLiteral("tcp-port"));
    o.hidrelayBoard = parser.value(QStringLiteral("hidrelay-board"));
    o.gpioChip = parser.value(QStringLiteral("gpio-chip"));
    o.gpioLines = parser.value(QStringLiteral("gpio-lines"));
    return o;
}

bool applyTcpPort(const CommonOptions& common, QString* error) {
    if (common.tcpPort.isEmpty())
        return true;
    bool ok = false;
    const uint port = common.tcpPort.toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        if (error)
            *error = QStringLiteral("Bad --tcp-port \"%1\": give a port number from 1 to 65535.")
                         .arg(common.tcpPort);
        return false;
    }
    TcpEndpoint::setDefaultPort(quint16(port));
    return true;
}

PortOptions portOptions(const CommonOptions& common, SettingsStore* store) {
    PortOptions o = portOptionsFromEnvironment(common.portBackend, common.simState);
    // Each device: the option, else the environment, else the setting (the program's store,
    // or the file opened once and only when needed).
    std::optional<SettingsStore> opened;
    SettingsStore* settings = store;
    const auto named = [&](const QString& option, const char* variable, const char* key) {
        if (!option.isEmpty())
            return option;
        const QString fromEnvironment = qEnvironmentVariable(variable);
        if (!fromEnvironment.isEmpty())
            return fromEnvironment;
        if (!settings)
            settings = &opened.emplace(common.settingsFile);
        return settings->ReadSetting(QLatin1String(key)).trimmed();
    };
    o.hidrelayBoard = named(common.hidrelayBoard, "VELUMOR_HIDRELAY_BOARD", kHidrelayBoardKey);
    o.gpioChip = named(common.gpioChip, "VELUMOR_GPIO_CHIP", kGpioChipKey);
    o.gpioLines = named(common.gpioLines, "VELUMOR_GPIO_LINES", kGpioLinesKey);
    return o;
}

} // namespace options
