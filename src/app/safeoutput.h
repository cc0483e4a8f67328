#pragma once

#include "base/optionspec.h"
#include "hw/outputwatchdog.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class Port;
class QCommandLineParser;
class SettingsStore;

// What the outputs do when the program is not watching them: a byte written when the
// program ends or dies ("SafeOutput"), one written as soon as a port is selected
// ("PowerOnOutput"), and optionally the safe byte when the user stops a script
// ("SafeOnStop") or the server loses its client without "Close" ("SafeOnClientLoss").
// Nothing is written unless configured.
namespace safeoutput {

inline const QString kSafeOutputKey = QStringLiteral("SafeOutput");
inline const QString kPowerOnKey = QStringLiteral("PowerOnOutput");
inline const QString kSafeOnStopKey = QStringLiteral("SafeOnStop");
inline const QString kSafeOnClientLossKey = QStringLiteral("SafeOnClientLoss");
// Milliseconds a program may leave its output watchdog unanswered before it is taken as
// frozen; "" or "0" is off.
inline const QString kHeartbeatKey = QStringLiteral("WatchdogHeartbeat");

// "" is no byte (*ok true); "0" to "255" (blanks around allowed) the byte; anything else
// sets *ok false.
std::optional<quint8> parseByte(const QString& text, bool* ok);

struct Config {
    std::optional<quint8> safe;
    std::optional<quint8> powerOn;
    int heartbeatMs = 0; // 0: off
};

// --safe-output N and --power-on-output N: this run only; "" switches the stored one off.
struct Overrides {
    std::optional<QString> safe;
    std::optional<QString> powerOn;
    std::optional<QString> heartbeat; // --watchdog-heartbeat MS
};
// --safe-output, --power-on-output and --watchdog-heartbeat.
const OptionSpecs& options();
Overrides readOptions(const QCommandLineParser& parser);
// False with a sentence naming the bad option value.
bool checkOverrides(const Overrides& overrides, QString* error);

// The stored keys, then the overrides. A stored value that is not a byte is left out and
// said in *warning (the program then writes nothing for it).
Config resolve(SettingsStore& settings, const Overrides& overrides, QString* warning);

// "outputs fall to 0 when Velumor ends"; "" when no safe byte is set.
QString statusText(const Config& config);

} // namespace safeoutput

// The safe and power-on bytes of one run. Every byte goes through the program's Port, so
// the --port-log trace shows it; the watchdog writes through the same backend.
class OutputSafety : public QObject {
    Q_OBJECT
public:
    OutputSafety(Port& port, SettingsStore& settings, const safeoutput::Config& config,
                 QObject* parent = nullptr);
    // Ends, if nothing has: the port must outlive this object.
    ~OutputSafety() override;

    const safeoutput::Config& config() const { return m_config; }
    QString statusText() const { return safeoutput::statusText(m_config); }

    // Starts the watchdog when a safe byte is set (setup.safeByte is filled in here).
    // Its answer follows as guarded() or problem().
    void startWatchdog(OutputWatchdog::Setup setup);
    OutputWatchdog& watchdog() { return m_watchdog; }

    // A main window has chosen its data register: the first one of the run gets the
    // power-on byte; each becomes a place the safe byte goes.
    void portSelected(quint16 dataAddress);
    QList<quint16> addresses() const { return m_addresses; }

    // The user stopped a script / the server lost its client without "Close": writes the
    // safe byte to that register when the matching key is "1". True when written.
    bool scriptStopped(quint16 dataAddress);
    bool clientLost(quint16 dataAddress);

    // The program ends: the safe byte to every selected register, then the watchdog is
    // told not to write and waited for. Only the first call acts.
    void end();
    bool ended() const { return m_ended; }

Q_SIGNALS:
    // The watchdog holds the port: the safe byte is written even if the program dies.
    void guarded();
    // Said to the user: the safe byte would not be guaranteed.
    void problem(const QString& text);

private:
    bool writeOn(const QString& key, quint16 dataAddress);

    Port& m_port;
    SettingsStore& m_settings;
    safeoutput::Config m_config;
    OutputWatchdog m_watchdog;
    QList<quint16> m_addresses;
    bool m_ended = false;
};
