/*
 * Declares the port backend options once, as a table of option specs (name, value placeholder,
 * environment variable, settings key, help text, validator, then further flags and labels whose
 * meaning lives in OptionSpec), and a second table that maps each backend option onto a QString
 * member of PortOptions. given() walks that second table to copy what a QCommandLineParser holds
 * into a PortOptions. arguments() walks it the other way to rebuild "--name value" pairs for
 * another process. serialRelayChannels() is both the validator of --serial-relay-channels and the
 * parser of its value. Both tables are function-local statics, built on the first call and shared
 * after that.
 */
#include "hw/backendoptions.h"

#include "hw/ftdi/ftdipinmap.h"
#include "hw/serialrelay/relayframes.h"
#include "hw/serialrelay/serialrelaydevice.h"

#include <QCommandLineParser>
#include <QFile>

namespace backendoptions {

// The list is built once, on the first call, and every later call returns the same reference. So
// the backend names in the --port-backend help text come from portBackendNames() at that first
// call.
const OptionSpecs& specs() {
    // An entry with an empty settings key (sim-state, port-log, ppdev-root) cannot come from the
    // settings. port-log and ppdev-root have no environment variable either, so they come only
    // from the command line.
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
        {QStringLiteral("ftdi-board"),
         QStringLiteral("serial|description|bus-path"),
         QStringLiteral("VELUMOR_FTDI_BOARD"),
         QLatin1String(kFtdiBoardKey),
         QStringLiteral("The FTDI bit-bang board of backend ftdi, by serial, description or "
                        "USB bus path such as 1-1.2 (also VELUMOR_FTDI_BOARD, setting "
                        "FtdiBoard). Naming one makes auto use it."),
         {}},
        {QStringLiteral("ftdi-pins"), QStringLiteral("map"), QStringLiteral("VELUMOR_FTDI_PINS"),
         QLatin1String(kFtdiPinsKey),
         QStringLiteral("FTDI pins (0..7) of D0..D7 and of input pins 10, 11, 12, 13, 15, "
                        "\"OUT/IN\" (default 0,1,2,3,4,5,6,7/: all outputs; \"!\" "
                        "active-low, \"-\" none; also VELUMOR_FTDI_PINS, setting FtdiPins)."),
         [](const QString& value) {
             // A validator returns "" to accept. A blank value passes because FtdiDevice::open
             // then uses the default FtdiPinMap. Anything else must parse, and on failure the text
             // FtdiPinMap::parse wrote into error is returned.
             QString error;
             return value.trimmed().isEmpty() || FtdiPinMap::parse(value.trimmed(), &error)
                        ? QString()
                        : error;
         }},
        {QStringLiteral("serial-relay"),
         QStringLiteral("tty"),
         QStringLiteral("VELUMOR_SERIAL_RELAY"),
         QLatin1String(kSerialRelayKey),
         QStringLiteral("The tty of a serial relay module (frames A0 channel state sum, 9600 "
                        "baud), e.g. /dev/ttyUSB0 (also VELUMOR_SERIAL_RELAY, setting "
                        "SerialRelay). Naming one makes auto use it."),
         {}},
        {QStringLiteral("serial-relay-channels"), QStringLiteral("count"),
         QStringLiteral("VELUMOR_SERIAL_RELAY_CHANNELS"), QLatin1String(kSerialRelayChannelsKey),
         QStringLiteral("Channels of the serial relay module: 1, 2, 4 or 8 (default 8; also "
                        "VELUMOR_SERIAL_RELAY_CHANNELS, setting SerialRelayChannels)."),
         [](const QString& value) {
             // Blank text passes, since it yields the default count. Text that is not a number,
             // such as "eight", or a count relayframes::validChannelCount rejects, gets this
             // message.
             return serialRelayChannels(value)
                        ? QString()
                        : QStringLiteral("The serial relay module's channels must be 1, 2, 4 "
                                         "or 8, not \"%1\".")
                              .arg(value);
         }},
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

// --port-log has no row because it fills no PortOptions field. The row order is the order in which
// arguments() emits the options.
const std::vector<Field>& fields() {
    static const std::vector<Field> list{
        {"port-backend", &PortOptions::backend},
        {"sim-state", &PortOptions::simStateFile},
        {"ppdev-root", &PortOptions::ppdevRoot},
        {"hidrelay-board", &PortOptions::hidrelayBoard},
        {"gpio-chip", &PortOptions::gpioChip},
        {"gpio-lines", &PortOptions::gpioLines},
        {"ftdi-board", &PortOptions::ftdiBoard},
        {"ftdi-pins", &PortOptions::ftdiPins},
        {"serial-relay", &PortOptions::serialRelay},
        {"serial-relay-channels", &PortOptions::serialRelayChannels},
    };
    return list;
}

// A blank or all-space value means the module's default, SerialRelayDevice::kDefaultChannels, and
// never fails.
std::optional<int> serialRelayChannels(const QString& text) {
    if (text.trimmed().isEmpty())
        return SerialRelayDevice::kDefaultChannels;
    bool ok = false;
    // The value is trimmed before parsing, so " 4 " parses as 4. Text such as "8ch" leaves ok
    // false and gives nullopt.
    const int channels = text.trimmed().toInt(&ok);
    if (!ok || !relayframes::validChannelCount(channels))
        return std::nullopt;
    return channels;
}

// The values are taken as the parser holds them. Nothing from the environment or the settings is
// merged in here.
PortOptions given(const QCommandLineParser& parser) {
    PortOptions options;
    for (const Field& f : fields())
        options.*f.field = parser.value(QLatin1String(f.name));
    return options;
}

// Example: backend "ftdi" and ftdiPins "0,1/" with every other field empty give the list
// "--port-backend", "ftdi", "--ftdi-pins", "0,1/", in fields() order.
QByteArrayList arguments(const PortOptions& options) {
    QByteArrayList args;
    for (const Field& f : fields()) {
        const QString& value = options.*f.field;
        // An empty field is left off, so the receiving process falls back to its own environment,
        // settings or defaults for it.
        if (value.isEmpty())
            continue;
        args << QByteArray("--") + f.name;
        // QFile::encodeName gives the local 8-bit file name encoding, which suits values that are
        // paths, such as a state file or a tty.
        args << QFile::encodeName(value);
    }
    return args;
}

} // namespace backendoptions
