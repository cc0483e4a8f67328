#pragma once

#include "hw/portbackend.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;
class SettingsStore;
struct PortOptions;

// The command-line options shared by velumor and velumor-port.
struct CommonOptions {
    QString settingsFile;  // --settings / VELUMOR_SETTINGS
    QString portBackend;   // --port-backend / VELUMOR_PORT_BACKEND
    QString simState;      // --sim-state / VELUMOR_SIM_STATE
    QString portLog;       // --port-log
    QString tcpPort;       // --tcp-port / VELUMOR_TCP_PORT
    QString hidrelayBoard; // --hidrelay-board / VELUMOR_HIDRELAY_BOARD / setting "HidRelayBoard"
    QString gpioChip;      // --gpio-chip / VELUMOR_GPIO_CHIP / setting "GpioChip"
    QString gpioLines;     // --gpio-lines / VELUMOR_GPIO_LINES / setting "GpioLines"
};

namespace options {
// The settings that name the relay board and the gpio backend's chip and line map.
inline constexpr const char* kHidrelayBoardKey = "HidRelayBoard";
inline constexpr const char* kGpioChipKey = "GpioChip";
inline constexpr const char* kGpioLinesKey = "GpioLines";
void addCommon(QCommandLineParser& parser);
CommonOptions readCommon(const QCommandLineParser& parser);
// Applies --tcp-port; returns false with a message when the value is bad.
bool applyTcpPort(const CommonOptions& common, QString* error);
// The port the options name. The relay board, the GPIO chip and the line map each come from
// the option, else the environment, else the settings ("" : none named): those of store
// where the caller has them open, else of the settings file in use.
PortOptions portOptions(const CommonOptions& common, SettingsStore* store = nullptr);
} // namespace options
