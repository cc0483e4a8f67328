/*
 * Maps backend names to opener functions and chooses one of them. kBackends lists the named
 * backends in a fixed order; the direct, hidrelay and gpio entries exist only when the build
 * defines VELUMOR_HAVE_DIRECT_IO, VELUMOR_HAVE_HIDAPI or VELUMOR_HAVE_GPIOD. portBackendNames()
 * lists "auto" and then those names. openPortBackend() either runs the opener whose name matches
 * or, for "auto", tries a named device, then a present ppdev port, then the simulated port. The
 * line devices are wrapped by LineRegisterView::over so that they are used through the PortBackend
 * interface.
 */
#include "hw/portbackend.h"

#include "hw/ppdev/ppdevbackend.h"
#include "hw/sim/simbackend.h"
#ifdef VELUMOR_HAVE_DIRECT_IO
#include "hw/direct/directbackend.h"
#endif
#include "hw/ftdi/ftdidevice.h"
#include "hw/hidrelay/relaydevice.h"
#include "hw/lineregisters.h"
#include "hw/serialrelay/serialrelaydevice.h"
#ifdef VELUMOR_HAVE_GPIOD
#include "hw/gpio/gpiodevice.h"
#endif

#include <QtGlobal>
#include <functional>

namespace {

using Opener = std::function<std::unique_ptr<PortBackend>(const PortOptions&, QString*)>;

// One row of the name table: the exact name the user types, and the function that opens that
// backend from the options, writing its reason into the QString on failure.
struct BackendEntry {
    const char* name;
    Opener open;
};

// Adding a backend: its folder, and one line here.
const BackendEntry kBackends[] = {
    {"sim", [](const PortOptions& o, QString* e) { return SimBackend::open(o.simStateFile, e); }},
    {"ppdev", [](const PortOptions& o, QString* e) { return PpdevBackend::open(o.ppdevRoot, e); }},
#ifdef VELUMOR_HAVE_DIRECT_IO
    {"direct", [](const PortOptions&, QString* e) { return DirectBackend::open(e); }},
#endif
#ifdef VELUMOR_HAVE_HIDAPI
    {"hidrelay",
     [](const PortOptions& o, QString* e) {
         // The device's result goes to LineRegisterView::over, which turns the device into the
         // PortBackend that is returned.
         return LineRegisterView::over(HidRelayDevice::open(o.hidrelayBoard, e));
     }},
#endif
#ifdef VELUMOR_HAVE_GPIOD
    {"gpio", [](const PortOptions& o,
                QString* e) { return LineRegisterView::over(GpioDevice::open(o, e)); }},
#endif
    {"ftdi", [](const PortOptions& o,
                QString* e) { return LineRegisterView::over(FtdiDevice::open(o, e)); }},
    {"serialrelay",
     [](const PortOptions& o, QString* e) {
         return LineRegisterView::over(SerialRelayDevice::open(o, e));
     }},
};

} // namespace

// "auto" comes first, then the rows of kBackends in table order. That same order appears in the
// option help and in the unknown-backend message.
QStringList portBackendNames() {
    QStringList names{QStringLiteral("auto")};
    for (const auto& entry : kBackends)
        names << QString::fromLatin1(entry.name);
    return names;
}

std::unique_ptr<PortBackend> openPortBackend(const PortOptions& options, QString* error) {
    QString ignored;
    // From here on err is never null, so each opener can write its reason without checking for
    // null.
    QString* err = error ? error : &ignored;
    // An empty backend is treated the same as "auto".
    const QString wanted = options.backend.isEmpty() ? QStringLiteral("auto") : options.backend;
    // The named devices are checked in a fixed order: GPIO chip, relay board, FTDI board, serial
    // relay. The first one named wins even when several are named. If it fails to open, nullptr
    // comes back with its reason in err.
    if (wanted == QLatin1String("auto")) {
        // A device named in the settings or options is what is meant: no quiet fall back to
        // the simulated port when it is missing.
#ifdef VELUMOR_HAVE_GPIOD
        if (!options.gpioChip.trimmed().isEmpty())
            return LineRegisterView::over(GpioDevice::open(options, err));
#endif
#ifdef VELUMOR_HAVE_HIDAPI
        // A relay board only when one is named: other devices share its USB id.
        if (!options.hidrelayBoard.isEmpty())
            return LineRegisterView::over(HidRelayDevice::open(options.hidrelayBoard, err));
#endif
        // Values made only of spaces count as not named here and for the serial relay, while the
        // relay board check above takes any non-empty string.
        if (!options.ftdiBoard.trimmed().isEmpty())
            return LineRegisterView::over(FtdiDevice::open(options, err));
        if (!options.serialRelay.trimmed().isEmpty())
            return LineRegisterView::over(SerialRelayDevice::open(options, err));
        // A real port when one is there and usable; the simulated one otherwise.
        QString ppdevError;
        // The ppdev port is tried only when a device node is present. If the node is present but
        // will not open, its error is kept in ppdevError.
        if (PpdevBackend::devicePresent(options.ppdevRoot)) {
            if (auto backend = PpdevBackend::open(options.ppdevRoot, &ppdevError))
                return backend;
        }
        auto sim = SimBackend::open(options.simStateFile, err);
        // The simulated port is returned together with a non-empty error, so a caller can report
        // why the real port was not used while still running.
        if (sim && !ppdevError.isEmpty())
            *err = ppdevError; // opened the simulation, but say why the real port was not used
        return sim;
    }
    // Names are compared exactly and case-sensitively, so "Sim" matches no row and ends in the
    // unknown-backend message.
    for (const auto& entry : kBackends) {
        if (wanted == QLatin1String(entry.name))
            return entry.open(options, err);
    }
    *err = QStringLiteral("Unknown port backend \"%1\". Valid backends: %2.")
               .arg(wanted, portBackendNames().join(QStringLiteral(", ")));
    return nullptr;
}

// Each value is taken first from the option, then from the environment variable. Only backend has
// a final default, "auto"; simStateFile may stay empty, and every other field keeps its
// default-constructed value.
PortOptions portOptionsFromEnvironment(const QString& backendOption,
                                       const QString& simStateOption) {
    PortOptions options;
    options.backend = backendOption;
    if (options.backend.isEmpty())
        options.backend = qEnvironmentVariable("VELUMOR_PORT_BACKEND");
    if (options.backend.isEmpty())
        options.backend = QStringLiteral("auto");
    options.simStateFile = simStateOption;
    if (options.simStateFile.isEmpty())
        options.simStateFile = qEnvironmentVariable("VELUMOR_SIM_STATE");
    return options;
}
