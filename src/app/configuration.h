#pragma once

#include "app/options.h"
#include "app/safeoutput.h"
#include "app/startup.h"
#include "app/station.h"
#include "fleet/brokerconfig.h"

#include <QString>
#include <QStringList>
#include <optional>

class SettingsStore;

// One run's configuration: the command line, checked against the options' declarations,
// then what the environment and the settings add, resolved once when the program starts.
// The parts get their piece of it and read neither the command line nor the settings
// for it again.
struct CommandLine {
    CommonOptions common;
    bool headless = false;
    bool setPassword = false;
    std::optional<Station::Mode> mode; // --server / --client
    QString script;                    // the remaining arguments joined by single spaces
    QString listen;
    QString sourceBlockIpv4; // --source-block-ipv4 ("": the setting)
    QString sourceBlockIpv6;
    QString vcd;
    bool vcdVector = false; // --vcd-vector: the data byte as a vector as well
    safeoutput::Overrides safe;
    fleet::Overrides fleet;
};

struct Configuration {
    CommandLine given;
    PortOptions port; // the backend and its devices: option, else environment, else setting
    safeoutput::Config safe;
    QString safeWarning;                 // a stored safe or power-on byte that is not one
    std::optional<fleet::Config> broker; // none: no broker link
    QString brokerError;                 // a bad broker value, or a password not sendable
    startup::StartChoice start;
    int sourceBlockIpv4 = 32; // the server's source blocks, in leading bits
    int sourceBlockIpv6 = 64;
};

namespace configuration {

// The options of velumor on a parser (help, version, the script path).
void describe(QCommandLineParser& parser);
// The usage error of this command line ("" : none): an unknown option, a missing or bad
// value, options that exclude each other. Needs no application object, so main() says it
// before it asks for a display.
QString usageProblem(const QStringList& arguments);
// Help and version end the process here (exit code 0), as QCommandLineParser does. A usage
// error: none, said on stderr as "velumor: ..." (the program then ends with exit code 2).
std::optional<CommandLine> parse(const QStringList& arguments);
// The settings and the environment added to the command line, in one pass.
Configuration resolve(const CommandLine& given, SettingsStore& settings, const QString& hostName);

} // namespace configuration
