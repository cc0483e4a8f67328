#include "hw/backendoptions.h"

#include <QCommandLineParser>
#include <QFile>

namespace backendoptions {

const OptionSpecs& specs() {
    static const OptionSpecs list{
        {QStringLiteral("port-backend"),
         QStringLiteral("name"),
         QStringLiteral("VELUMOR_PORT_BACKEND"),
         QString(),
         QStringLiteral("Port access: %1 (also VELUMOR_PORT_BACKEND). auto uses a "
                        "parallel port device when one opens, else the simulated port.")
             .arg(portBackendNames().join(QLatin1Char('|'))),
         {}},
        {QStringLiteral("sim-state"),
         QStringLiteral("file"),
         QStringLiteral("VELUMOR_SIM_STATE"),
         QString(),
         QStringLiteral("State file of the simulated port (also VELUMOR_SIM_STATE)."),
         {},
         false,
         QStringLiteral("simulated port state file")},
        {QStringLiteral("port-log"),
         QStringLiteral("file"),
         QString(),
         QString(),
         QStringLiteral("Append one line per port write to this file."),
         {},
         false,
         QStringLiteral("port log"),
         true},
        {QStringLiteral("hidrelay-board"),
         QStringLiteral("serial|path"),
         QStringLiteral("VELUMOR_HIDRELAY_BOARD"),
         QLatin1String(kHidrelayBoardKey),
         QStringLiteral("The USB relay board of backend hidrelay, by serial or "
                        "hidraw path (also VELUMOR_HIDRELAY_BOARD, or the setting "
                        "HidRelayBoard); auto uses a board only when one is named."),
         {}},
        {QStringLiteral("gpio-chip"),
         QStringLiteral("chip"),
         QStringLiteral("VELUMOR_GPIO_CHIP"),
         QLatin1String(kGpioChipKey),
         QStringLiteral("GPIO chip of the gpio backend: name, path or label "
                        "(default gpiochip0; also VELUMOR_GPIO_CHIP, setting "
                        "GpioChip). Naming one makes auto use it."),
         {}},
        {QStringLiteral("gpio-lines"),
         QStringLiteral("map"),
         QStringLiteral("VELUMOR_GPIO_LINES"),
         QLatin1String(kGpioLinesKey),
         QStringLiteral("GPIO lines of D0..D7 and of input pins 10, 11, 12, 13, "
                        "15, \"OUT/IN\" (default 0,1,2,3,4,5,6,7/!8,!9,!10,!11,!12;"
                        " \"!\" active-low, \"-\" none; also VELUMOR_GPIO_LINES, "
                        "setting GpioLines)."),
         {}},
        {QStringLiteral("ppdev-root"),
         QStringLiteral("folder"),
         QString(),
         QString(),
         QStringLiteral("Root folder the ppdev backend reads the devices from."),
         {},
         true},
    };
    return list;
}

const std::vector<Field>& fields() {
    static const std::vector<Field> list{
        {"port-backend", &PortOptions::backend}, {"sim-state", &PortOptions::simStateFile},
        {"ppdev-root", &PortOptions::ppdevRoot}, {"hidrelay-board", &PortOptions::hidrelayBoard},
        {"gpio-chip", &PortOptions::gpioChip},   {"gpio-lines", &PortOptions::gpioLines},
    };
    return list;
}

PortOptions given(const QCommandLineParser& parser) {
    PortOptions options;
    for (const Field& f : fields())
        options.*f.field = parser.value(QLatin1String(f.name));
    return options;
}

QByteArrayList arguments(const PortOptions& options) {
    QByteArrayList args;
    for (const Field& f : fields()) {
        const QString& value = options.*f.field;
        if (value.isEmpty())
            continue;
        args << QByteArray("--") + f.name;
        args << QFile::encodeName(value);
    }
    return args;
}

} // namespace backendoptions
