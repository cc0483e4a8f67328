#pragma once

#include "base/optionspec.h"
#include "hw/portbackend.h"

#include <QByteArrayList>
#include <optional>

class QCommandLineParser;

// The options of the port backends and of the port's trace, declared once here; velumor,
// velumor-port and the output watchdog derive their command lines from them.
namespace backendoptions {

inline constexpr const char* kHidrelayBoardKey = "HidRelayBoard";
inline constexpr const char* kGpioChipKey = "GpioChip";
inline constexpr const char* kGpioLinesKey = "GpioLines";
inline constexpr const char* kFtdiBoardKey = "FtdiBoard";
inline constexpr const char* kFtdiPinsKey = "FtdiPins";
inline constexpr const char* kSerialRelayKey = "SerialRelay";
inline constexpr const char* kSerialRelayChannelsKey = "SerialRelayChannels";

// --port-backend, --sim-state, --port-log, --hidrelay-board, --gpio-chip, --gpio-lines,
// --ftdi-board, --ftdi-pins, --serial-relay, --serial-relay-channels, and the hidden
// --ppdev-root (tests point it at a fake tree).
const OptionSpecs& specs();

// The PortOptions field each backend option fills (--port-log is not one).
struct Field {
    const char* name;
    QString PortOptions::*field;
};
const std::vector<Field>& fields();

// The channel count of a serial relay module from its option's text ("" : the default);
// none when it is no count a module has.
std::optional<int> serialRelayChannels(const QString& text);

// The options as given on parser, nothing resolved.
PortOptions given(const QCommandLineParser& parser);
// The command line that names the same backend ("--name value" for every field set).
QByteArrayList arguments(const PortOptions& options);

} // namespace backendoptions
