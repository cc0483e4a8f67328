#pragma once

#include "base/optionspec.h"
#include "hw/portbackend.h"

#include <QString>

class QCommandLineParser;
class SettingsStore;

// The command-line options shared by velumor and velumor-port, as given.
struct CommonOptions {
    QString settingsFile; // --settings (SettingsStore falls back to VELUMOR_SETTINGS)
    PortOptions port;     // the backend options as given, nothing resolved
    QString portLog;      // --port-log
    QString tcpPort;      // --tcp-port (TcpEndpoint falls back to VELUMOR_TCP_PORT)
};

// velumor's options: each declared once, by the layer whose part reads it (the backends'
// in hw/backendoptions, the broker's in fleet/brokerconfig, the safe outputs' in
// app/safeoutput, the rest here). Everything else is derived from these lists.
namespace options {

// --settings, the backends' options, --tcp-port: velumor-port takes these too.
const OptionSpecs& common();
// Every option of velumor, in the order --help lists them.
const OptionSpecs& all();

// Decided before any application object exists, from all(): --headless, --set-password or
// --mqtt-forget among the options. The options come first; the first argument that is
// neither an option nor an option's value starts the script path.
bool wantsHeadless(int argc, char* argv[]);

// The server's source block for penalties and limits (--source-block-ipv4/-ipv6): the
// option's value given, else the setting when it is good, else fallback.
int sourceBlock(const QString& option, const QString& given, SettingsStore& settings, int fallback);

// What the check of the option stored under this settings key says of value ("" : good,
// or no option checks that key): the settings window refuses what the option would.
QString settingProblem(const QString& key, const QString& value);

CommonOptions readCommon(const QCommandLineParser& parser);
// Applies --tcp-port (checked by its declaration); false with the sentence when it is bad.
bool applyTcpPort(const CommonOptions& common, QString* error);
// The port the options name. Each backend option comes from the option, else its
// environment variable, else its setting ("" : none named): those of store where the
// caller has them open, else of the settings file in use, opened only when needed.
PortOptions portOptions(const CommonOptions& common, SettingsStore* store = nullptr);

} // namespace options
