/*
 * Turns the safe-byte, power-on-byte and heartbeat options and settings into a Config, and
 * OutputSafety applies that Config to the port. options() gives the command-line specs with their
 * checkers, readOptions() collects only the options actually given as Overrides, checkOverrides()
 * rejects bad values among them, and resolve() merges them over the stored keys. OutputSafety then
 * starts the watchdog only when a safe byte exists, and records each data register passed to
 * portSelected(). end(), also reached from the destructor, writes the safe byte once to every
 * recorded register.
 */
#include "app/safeoutput.h"

#include "base/settingsstore.h"
#include "hw/port.h"

#include <QCommandLineParser>

namespace safeoutput {

namespace {
const QString kSafeOption = QStringLiteral("safe-output");
const QString kPowerOnOption = QStringLiteral("power-on-output");
const QString kHeartbeatOption = QStringLiteral("watchdog-heartbeat");
// Below this a busy event loop (a large file loading) would pass for a frozen one.
constexpr int kMinHeartbeatMs = 100;
// One hour in milliseconds.
constexpr int kMaxHeartbeatMs = 3600000;

// "" or "0" is off (0); else the milliseconds; -1 when not a value.
int parseHeartbeat(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const int ms = t.toInt(&ok);
    // Examples: " 250 " gives 250, "0" gives 0 (off), "50" and "abc" give -1, because a nonzero
    // value must lie from 100 to 3600000.
    if (!ok || (ms != 0 && (ms < kMinHeartbeatMs || ms > kMaxHeartbeatMs)))
        return -1;
    return ms;
}

QString heartbeatProblem(const QString& value) {
    // "" and "0" count as valid here, since parseHeartbeat returns 0 for both.
    return parseHeartbeat(value) >= 0
               ? QString()
               : QStringLiteral("Bad --%1 \"%2\": give milliseconds from %3 to %4, or 0 "
                                "for none.")
                     .arg(kHeartbeatOption, value)
                     .arg(kMinHeartbeatMs)
                     .arg(kMaxHeartbeatMs);
}

QString byteProblem(const QString& option, const QString& value) {
    bool ok = true;
    // The parsed byte is dropped; only the ok flag decides the message.
    parseByte(value, &ok);
    return ok ? QString()
              : QStringLiteral("Bad --%1 \"%2\": give a byte value from 0 to 255, or \"\" for "
                               "none.")
                    .arg(option, value);
}
} // namespace

std::optional<quint8> parseByte(const QString& text, bool* ok) {
    const QString t = text.trimmed();
    *ok = true;
    if (t.isEmpty())
        return std::nullopt;
    // The length and digit checks come before toInt. "1000", "-1" and "+5" fail them and give -1,
    // while "256" passes them and is rejected by the range test below.
    bool digits = t.size() <= 3;
    for (const QChar c : t)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int value = digits ? t.toInt() : -1;
    if (value < 0 || value > 255) {
        *ok = false;
        return std::nullopt;
    }
    return quint8(value);
}

const OptionSpecs& options() {
    // Each checker captures its own option name, so a bad --power-on-output value is reported
    // under that name and not under --safe-output.
    const auto byteCheck = [](const QString& option) {
        return [option](const QString& value) { return byteProblem(option, value); };
    };
    // Built once, on the first call. Later calls return the same list, and the byteCheck lambda
    // made on those calls goes unused.
    static const OptionSpecs list{
        {kSafeOption, QStringLiteral("N"), QString(), kSafeOutputKey,
         QStringLiteral("Byte (0-255) the outputs fall to when Velumor ends or dies; "
                        "\"\" keeps the last value. This run only (overrides "
                        "\"SafeOutput\")."),
         byteCheck(kSafeOption)},
        {kPowerOnOption, QStringLiteral("N"), QString(), kPowerOnKey,
         QStringLiteral("Byte (0-255) written as soon as the port is selected, "
                        "before any script or client; \"\" leaves the port as "
                        "found. This run only (overrides \"PowerOnOutput\")."),
         byteCheck(kPowerOnOption)},
        {kHeartbeatOption, QStringLiteral("MS"), QString(), kHeartbeatKey,
         QStringLiteral("When Velumor has not answered its output watchdog for this many "
                        "milliseconds (frozen: stopped or hung), the watchdog ends it and "
                        "the outputs fall to the safe byte; 0 is off (the default). Needs "
                        "a safe byte (overrides \"WatchdogHeartbeat\")."),
         heartbeatProblem},
    };
    return list;
}

Overrides readOptions(const QCommandLineParser& parser) {
    Overrides o;
    // Options that are not given stay nullopt, so resolve() falls back to the stored key. A given
    // "" is still an override, and it switches the stored byte off.
    if (parser.isSet(kSafeOption))
        o.safe = parser.value(kSafeOption);
    if (parser.isSet(kPowerOnOption))
        o.powerOn = parser.value(kPowerOnOption);
    if (parser.isSet(kHeartbeatOption))
        o.heartbeat = parser.value(kHeartbeatOption);
    return o;
}

bool checkOverrides(const Overrides& overrides, QString* error) {
    // The two byte options are checked in this order, and the first bad one is returned. A bad
    // safe value is therefore reported even when the power-on value is also bad.
    const std::pair<const std::optional<QString>*, const QString*> options[] = {
        {&overrides.safe, &kSafeOption}, {&overrides.powerOn, &kPowerOnOption}};
    for (const auto& [value, name] : options) {
        const QString problem = *value ? byteProblem(*name, **value) : QString();
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
    }
    const QString problem = overrides.heartbeat ? heartbeatProblem(*overrides.heartbeat) : "";
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    return true;
}

Config resolve(SettingsStore& settings, const Overrides& overrides, QString* warning) {
    Config config;
    QStringList bad;
    // The stored value is parsed even when an override exists. A bad stored value is only listed
    // when no override hides it: stored "300" with an override of "5" yields 5 and no warning. An
    // override that fails parseByte yields no byte.
    const auto take = [&](const QString& key, const std::optional<QString>& override) {
        bool ok = true;
        std::optional<quint8> stored = parseByte(settings.read(key), &ok);
        if (!ok && !override)
            bad << QStringLiteral("\"%1\" = \"%2\"").arg(key, settings.read(key));
        if (override)
            return parseByte(*override, &ok);
        return stored;
    };
    config.safe = take(kSafeOutputKey, overrides.safe);
    config.powerOn = take(kPowerOnKey, overrides.powerOn);
    QString badHeartbeat;
    // An override replaces the stored heartbeat entirely, even when the override is "".
    const QString heartbeat =
        overrides.heartbeat ? *overrides.heartbeat : settings.read(kHeartbeatKey);
    config.heartbeatMs = parseHeartbeat(heartbeat);
    if (config.heartbeatMs < 0) {
        // A bad heartbeat is treated as off, not as an error, so the run still starts and only the
        // warning reports it.
        config.heartbeatMs = 0;
        badHeartbeat = QStringLiteral("\"%1\" = \"%2\"").arg(kHeartbeatKey, heartbeat);
    }
    if (warning && !bad.isEmpty())
        *warning = QStringLiteral("The setting %1 is not a byte value from 0 to 255, so it is "
                                  "not used. Correct it in the settings window.")
                       .arg(bad.join(QStringLiteral(" and ")));
    // Appended after the byte warning, separated by a space, so both problems reach the user in
    // one message.
    if (warning && !badHeartbeat.isEmpty())
        *warning += (warning->isEmpty() ? QString() : QStringLiteral(" ")) +
                    QStringLiteral("The setting %1 is not milliseconds from %2 to %3, so no "
                                   "heartbeat is watched. Correct it in the settings window.")
                        .arg(badHeartbeat)
                        .arg(kMinHeartbeatMs)
                        .arg(kMaxHeartbeatMs);
    return config;
}

QString statusText(const Config& config) {
    // Example: a safe byte of 0 gives "outputs fall to 0 when Velumor ends".
    if (!config.safe)
        return QString();
    return QStringLiteral("outputs fall to %1 when Velumor ends").arg(*config.safe);
}

} // namespace safeoutput

OutputSafety::OutputSafety(Port& port, SettingsStore& settings, const safeoutput::Config& config,
                           QObject* parent)
    : QObject(parent), m_port(port), m_settings(settings), m_config(config) {
    connect(&m_watchdog, &OutputWatchdog::ready, this, &OutputSafety::guarded);
    connect(&m_watchdog, &OutputWatchdog::restarted, this, [this](const QString& why) {
        // After end() has run, watchdog reports are no longer passed to the user, because the
        // watchdog is then being left or disarmed on purpose.
        if (!m_ended)
            Q_EMIT problem(why);
    });
    connect(&m_watchdog, &OutputWatchdog::failed, this, [this](const QString& reason) {
        if (m_ended)
            return;
        Q_EMIT problem(QStringLiteral("The outputs are not sure to fall to %1 if Velumor dies "
                                      "(a crash or a kill): %2. They still do when it ends "
                                      "normally.")
                           .arg(*m_config.safe)
                           .arg(reason));
    });
}

OutputSafety::~OutputSafety() {
    end(); // however the program leaves, the outputs fall
}

void OutputSafety::startWatchdog(OutputWatchdog::Setup setup) {
    // Without a safe byte the watchdog is never started, so a heartbeat value on its own has no
    // effect.
    if (!m_config.safe)
        return;
    setup.safeByte = *m_config.safe;
    setup.heartbeatMs = m_config.heartbeatMs;
    QString error;
    if (!m_watchdog.start(setup, &error))
        Q_EMIT problem(QStringLiteral("The outputs are not sure to fall to %1 if Velumor dies: "
                                      "%2")
                           .arg(*m_config.safe)
                           .arg(error));
}

void OutputSafety::portSelected(quint16 dataAddress) {
    if (m_ended)
        return;
    // Taken before the new address is appended, so only the very first register of the run
    // receives the power-on byte. Registers chosen later by other windows are only recorded.
    const bool first = m_addresses.isEmpty();
    // A duplicate address is kept once, so end() writes to each register a single time.
    if (!m_addresses.contains(dataAddress)) {
        m_addresses << dataAddress;
        // Known to the watchdog before anything is written there.
        m_watchdog.addAddress(dataAddress);
    }
    if (first && m_config.powerOn)
        m_port.writeRegister(dataAddress, *m_config.powerOn);
}

bool OutputSafety::writeOn(const QString& key, quint16 dataAddress) {
    // The matching key must read exactly "1". After end(), or with no safe byte, nothing is
    // written and false is returned.
    if (m_ended || !m_config.safe || m_settings.read(key) != QLatin1String("1"))
        return false;
    m_port.writeRegister(dataAddress, *m_config.safe);
    return true;
}

bool OutputSafety::scriptStopped(quint16 dataAddress) {
    return writeOn(safeoutput::kSafeOnStopKey, dataAddress);
}

bool OutputSafety::clientLost(quint16 dataAddress) {
    return writeOn(safeoutput::kSafeOnClientLossKey, dataAddress);
}

void OutputSafety::end() {
    if (m_ended)
        return;
    // Set before any write, so the destructor's call after an explicit end() returns at once, and
    // no watchdog report after this point is passed on.
    m_ended = true;
    if (m_config.safe) {
        for (const quint16 address : m_addresses)
            m_port.writeRegister(address, *m_config.safe);
    }
    // The watchdog is left when it keeps the port lines and disarmed otherwise. Both happen after
    // the program's own safe-byte writes above.
    if (m_watchdog.keepsLines())
        m_watchdog.leave();
    else
        m_watchdog.disarm();
}
