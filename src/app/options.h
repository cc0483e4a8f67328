#pragma once

#include "platform/port/portbackend.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;
struct PortOptions;

// The command-line options shared by velumor and velumor-port.
struct CommonOptions {
    QString settingsFile; // --settings / VELUMOR_SETTINGS
    QString portBackend;  // --port-backend / VELUMOR_PORT_BACKEND
    QString simState;     // --sim-state / VELUMOR_SIM_STATE
    QString portLog;      // --port-log
    QString tcpPort;      // --tcp-port / VELUMOR_TCP_PORT

    // --hidrelay-board / VELUMOR_HIDRELAY_BOARD
    QString hidrelayBoard;
    QString gpioChip;  // --gpio-chip / VELUMOR_GPIO_CHIP / setting "GpioChip"
    QString gpioLines; // --gpio-lines / VELUMOR_GPIO_LINES / setting "GpioLines"
};

namespace options {
// The settings that name the gpio backend's chip and line map.
inline constexpr const char* kGpioChipKey = "GpioChip";
inline constexpr const char* kGpioLinesKey = "GpioLines";
void addCommon(QCommandLineParser& parser);
CommonOptions readCommon(const QCommandLineParser& parser);
// Applies --tcp-port; returns false with a message when the value is bad.
bool applyTcpPort(const CommonOptions& common, QString* error);
// The relay board a run names: --hidrelay-board, else VELUMOR_HIDRELAY_BOARD, else the
// setting "HidRelayBoard" of the settings file in use; "" when none is named.
QString hidrelayBoard(const CommonOptions& common);
// The port backend options of a run, the relay board included.
// The port the options name, with the environment and the settings file as fallbacks
// (the GPIO chip and line map: option, then environment, then setting).
PortOptions portOptions(const CommonOptions& common);
} // namespace options
