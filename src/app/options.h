#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The command-line options shared by velumor and velumor-port.
struct CommonOptions {
    QString settingsFile; // --settings / VELUMOR_SETTINGS
    QString portBackend;  // --port-backend / VELUMOR_PORT_BACKEND
    QString simState;     // --sim-state / VELUMOR_SIM_STATE
    QString portLog;      // --port-log
    QString tcpPort;      // --tcp-port / VELUMOR_TCP_PORT
};

namespace options {
void addCommon(QCommandLineParser& parser);
CommonOptions readCommon(const QCommandLineParser& parser);
// Applies --tcp-port; returns false with a message when the value is bad.
bool applyTcpPort(const CommonOptions& common, QString* error);
} // namespace options
