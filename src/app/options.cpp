/*
 * Declares velumor's command-line options once, as OptionSpec lists built on first use, and
 * answers questions that need the whole list. common() holds --settings, the backend options and
 * --tcp-port, and all() extends a copy of it with the safe-output, broker and program options.
 * wantsHeadless scans raw argv before any application object exists, while readCommon takes values
 * from a parsed command line. applyTcpPort and portOptions then resolve those values: portOptions
 * fills each empty backend option from its environment variable, then from the settings file.
 */
#include "options.h"

#include "app/safeoutput.h"
#include "base/settingsstore.h"
#include "base/tcpendpoint.h"
#include "fleet/brokerconfig.h"
#include "hw/backendoptions.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <cstring>
#include <optional>

namespace options {

namespace {

// The same constants name the option in its spec and in the parser lookups of readCommon, so the
// two always agree.
const QString kSettings = QStringLiteral("settings");
const QString kTcpPort = QStringLiteral("tcp-port");

// Empty means --tcp-port was not given, which is good. "0", "70000" and "abc" each fail, because
// toUInt fails on "abc" and the range is 1 to 65535.
QString tcpPortProblem(const QString& value) {
    if (value.isEmpty())
        return QString();
    bool ok = false;
    const uint port = value.toUInt(&ok);
    if (ok && port != 0 && port <= 65535)
        return QString();
    return QStringLiteral("Bad --tcp-port \"%1\": give a port number from 1 to 65535.").arg(value);
}

// The value is trimmed before parsing, so " 24 " passes for IPv4 (8 to 32) and "33" fails. option
// has no leading dashes because the message adds them.
QString prefixProblem(const QString& value, int low, int high, const char* option) {
    bool ok = false;
    const int bits = value.trimmed().toInt(&ok);
    if (ok && bits >= low && bits <= high)
        return QString();
    return QStringLiteral("Bad --%1 \"%2\": give a number of bits from %3 to %4.")
        .arg(QLatin1String(option), value)
        .arg(low)
        .arg(high);
}

// The options of the program itself.
const OptionSpecs& programOptions() {
    // The function-local static is built on the first call and shared afterwards. The fourth field
    // is the settings key: sourceBlock and settingProblem reach the two source-block entries
    // through it, and an empty check means the option's value is not checked.
    static const OptionSpecs list{
        {QStringLiteral("headless"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Run without windows: the client runs the script and exits "
                        "when it ends (on a broker without a script it serves until "
                        "SIGINT/SIGTERM); the server serves until SIGINT/SIGTERM."),
         {}},
        {QStringLiteral("server"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Start in server mode for this run (overrides \"Start "
                        "Server\")."),
         {}},
        {QStringLiteral("client"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Start in client mode for this run."),
         {}},
        {QStringLiteral("vcd"), QStringLiteral("file"), QString(), QString(),
         QStringLiteral("Write the port's levels over the run to this file as a "
                        "Value Change Dump (IEEE 1364, 1 us, one wire per line) for "
                        "sigrok-cli, PulseView or GTKWave."),
         [](const QString& value) {
             // Only an empty path is refused; whether the file can be written is not judged here.
             return value.isEmpty()
                        ? QStringLiteral("Bad --vcd: give the path of the file to write.")
                        : QString();
         }},
        {QStringLiteral("vcd-vector"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Add the data byte as an 8-bit vector to the --vcd file, for "
                        "GTKWave (sigrok-cli stops reading at a vector)."),
         {}},
        {QStringLiteral("listen"), QStringLiteral("address"), QString(), QString(),
         QStringLiteral("Server: listen on this address only, e.g. 127.0.0.1 "
                        "(overrides \"ListenAddress\"; default every address)."),
         [](const QString& value) {
             // The value is trimmed and must parse as an IP literal: a host name such as
             // "localhost" gives a null QHostAddress and is refused.
             const QString address = value.trimmed();
             return QHostAddress(address).isNull()
                        ? QStringLiteral("Bad --listen \"%1\": give an IP address of this "
                                         "machine, e.g. 127.0.0.1 or ::1.")
                              .arg(address)
                        : QString();
         }},
        {QStringLiteral("source-block-ipv4"), QStringLiteral("bits"), QString(),
         QStringLiteral("SourceBlockIPv4"),
         QStringLiteral("Server: count failed logins and waiting connections per IPv4 "
                        "network of this many leading bits (8 to 32; default 32, each "
                        "address alone; overrides \"SourceBlockIPv4\")."),
         [](const QString& value) { return prefixProblem(value, 8, 32, "source-block-ipv4"); }},
        {QStringLiteral("source-block-ipv6"), QStringLiteral("bits"), QString(),
         QStringLiteral("SourceBlockIPv6"),
         QStringLiteral("Server: the same per IPv6 network (16 to 128; default 64, one "
                        "site's subnet; overrides \"SourceBlockIPv6\")."),
         [](const QString& value) { return prefixProblem(value, 16, 128, "source-block-ipv6"); }},
        // Handled before the program starts (main); listed here for --help.
        {QStringLiteral("check"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("velumor --check [--server] FILE...: print what each script "
                        "line does wrong as FILE:LINE:COLUMN: severity: message; "
                        "exit 0 when no error, 1 when one, 2 on bad use."),
         {}},
        {QStringLiteral("set-password"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Read a new server password (from the terminal without "
                        "echo, else one line of standard input), store it hashed "
                        "in the settings file and exit."),
         {}},
    };
    // Callers keep references into this static list; it lives for the whole program.
    return list;
}

// The order is kept, so the order of the append calls in all() is the order --help shows.
void append(OptionSpecs& to, const OptionSpecs& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

const OptionSpecs& common() {
    // The immediately invoked lambda lets the list be built by several steps while still being
    // initialised only once.
    static const OptionSpecs list = [] {
        OptionSpecs l{{kSettings,
                       QStringLiteral("file"),
                       QStringLiteral("VELUMOR_SETTINGS"),
                       QString(),
                       QStringLiteral("Use this settings file instead of the per-user one "
                                      "(also VELUMOR_SETTINGS)."),
                       {},
                       false,
                       QStringLiteral("settings file")}};
        // The backend options sit between --settings and --tcp-port in the list and in --help.
        append(l, backendoptions::specs());
        l.push_back({kTcpPort, QStringLiteral("port"), QStringLiteral("VELUMOR_TCP_PORT"),
                     QString(),
                     QStringLiteral("TCP port of the remote control, server and client "
                                    "(default 692; also VELUMOR_TCP_PORT)."),
                     tcpPortProblem});
        return l;
    }();
    return list;
}

const OptionSpecs& all() {
    // This is a copy of common(), so velumor lists the shared options first, followed by the
    // options velumor-port lacks.
    static const OptionSpecs list = [] {
        OptionSpecs l = common();
        append(l, safeoutput::options());
        append(l, fleet::options());
        append(l, programOptions());
        return l;
    }();
    return list;
}

bool wantsHeadless(int argc, char* argv[]) {
    const OptionSpecs& specs = all();
    // Index 0 is the program name.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The options that run without a window.
        if (std::strcmp(arg, "--headless") == 0 || std::strcmp(arg, "--set-password") == 0 ||
            std::strcmp(arg, "--mqtt-forget") == 0)
            return true;
        // The scan stops at the first non-option or "--". In "velumor --tcp-port 700 script.txt
        // --headless", --headless follows the script path and counts as the script's argument, so
        // the result is false.
        if (arg[0] != '-' || std::strcmp(arg, "--") == 0)
            break;
        // Only long options are looked up; a single-dash argument is passed over without skipping
        // a value.
        if (arg[1] == '-') {
            const OptionSpec* spec = optionspec::find(specs, QString::fromLocal8Bit(arg + 2));
            // Skipping the value keeps "--tcp-port 700" from treating "700" as the start of the
            // script path.
            if (spec && spec->takesValue())
                ++i; // its value
        }
    }
    return false;
}

int sourceBlock(const QString& option, const QString& given, SettingsStore& settings,
                int fallback) {
    // option must name an entry of all() that has a settings key, because spec is dereferenced
    // below whenever no value was given.
    const OptionSpec* spec = optionspec::find(all(), option);
    if (!given.isEmpty())
        return given.trimmed().toInt(); // checked by the parser
    const QString stored = settings.read(spec->settingsKey).trimmed();
    // A stored value is used only when the option's own check accepts it. For example, "40" stored
    // for IPv4 fails the 8-to-32 check, and fallback is returned.
    if (!stored.isEmpty() && spec->check(stored).isEmpty())
        return stored.toInt();
    return fallback;
}

QString settingProblem(const QString& key, const QString& value) {
    // The first spec with this key and a check decides; keys that no option checks yield "".
    for (const OptionSpec& spec : all()) {
        if (spec.settingsKey == key && spec.check)
            return spec.check(value);
    }
    return QString();
}

CommonOptions readCommon(const QCommandLineParser& parser) {
    CommonOptions o;
    o.settingsFile = parser.value(kSettings);
    o.port = backendoptions::given(parser);
    o.portLog = parser.value(QStringLiteral("port-log"));
    o.tcpPort = parser.value(kTcpPort);
    return o;
}

// error may be null when the caller wants only the yes or no.
bool applyTcpPort(const CommonOptions& common, QString* error) {
    const QString problem = tcpPortProblem(common.tcpPort);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    // An empty value leaves TcpEndpoint's default untouched. The check above has already bounded
    // the value to 1..65535, so the quint16 cast cannot truncate.
    if (!common.tcpPort.isEmpty())
        TcpEndpoint::setDefaultPort(quint16(common.tcpPort.toUInt()));
    return true;
}

PortOptions portOptions(const CommonOptions& common, SettingsStore* store) {
    // The values as given on the command line; a non-empty one is never replaced below.
    PortOptions o = common.port;
    // The program's store, or the file opened once and only when a setting is needed.
    std::optional<SettingsStore> opened;
    SettingsStore* settings = store;
    for (const backendoptions::Field& field : backendoptions::fields()) {
        // Each field's name must match a spec in backendoptions::specs(), because spec is
        // dereferenced without a null test.
        const OptionSpec* spec =
            optionspec::find(backendoptions::specs(), QLatin1String(field.name));
        // This is a pointer-to-member, so one loop fills every backend field of o in place.
        QString& value = o.*field.field;
        // The precedence is option, then environment variable, then setting: the setting is read
        // only while the value is still empty.
        if (value.isEmpty() && !spec->environment.isEmpty())
            value = qEnvironmentVariable(qPrintable(spec->environment));
        if (value.isEmpty() && !spec->settingsKey.isEmpty()) {
            // The file is opened on the first field that needs a setting; after that, settings
            // points at it, so it is opened at most once.
            if (!settings)
                settings = &opened.emplace(common.settingsFile);
            value = settings->read(spec->settingsKey).trimmed();
        }
    }
    // When nothing names a backend, "auto" is used.
    if (o.backend.isEmpty())
        o.backend = QStringLiteral("auto");
    return o;
}

} // namespace options
