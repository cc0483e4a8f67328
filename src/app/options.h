#pragma once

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
};

namespace options {
void addCommon(QCommandLineParser& parser);
CommonOptions readCommon(const QCommandLineParser& parser);
// Applies --tcp-port; returns false with a message when the value is bad.
bool applyTcpPort(const CommonOptions& common, QString* error);
// The relay board a run names: --hidrelay-board, else VELUMOR_HIDRELAY_BOARD, else the
// setting "HidRelayBoard" of the settings file in use; "" when none is named.
QString hidrelayBoard(const CommonOptions& common);
// The port backend options of a run, the relay board included.
PortOptions portOptions(const CommonOptions& common);
} // namespace options
