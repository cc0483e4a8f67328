#pragma once

#include "base/mqtt/mqttlink.h"
#include "base/optionspec.h"

#include <QString>
#include <optional>

class QCommandLineParser;
class SettingsStore;

// The broker a station joins: its address, the station's name, where the credentials come
// from, as the options, the environment and the settings give them. Pure, apart from the
// settings read by resolve().
namespace fleet {

inline const QString kUrlKey = QStringLiteral("MqttUrl");
inline const QString kStationKey = QStringLiteral("MqttStation");
inline const QString kUserKey = QStringLiteral("MqttUser");
inline const QString kPasswordKey = QStringLiteral("MqttPassword");
inline const QString kCaFileKey = QStringLiteral("MqttCaFile");
inline const QString kAllowPlainKey = QStringLiteral("MqttAllowPlainPassword");
inline const QString kSafeAfterKey = QStringLiteral("MqttSafeAfter");
inline const QString kTakeOverKey = QStringLiteral("MqttTakeOver");
inline const QString kStationLimitKey = QStringLiteral("MqttStationLimit");
// The name this station last announced on the broker (kept by the program, not an option):
// after a rename the old name's retained topics and discovery are removed.
inline const QString kAnnouncedKey = QStringLiteral("MqttAnnouncedStation");
// Stations a client lists at most unless "MqttStationLimit" says otherwise.
constexpr int kDefaultStationLimit = 3000;
constexpr int kMaxStationLimit = 1000000;
// Longest MQTT packet a station or a client takes from the broker: commands and station
// bytes are a few bytes under topics of at most ~100.
constexpr int kMaxPacketBytes = 1024;
inline const char kPasswordEnv[] = "VELUMOR_MQTT_PASSWORD";

struct BrokerUrl {
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString text() const; // "mqtt://host:port"
};

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883); no path, user or query.
std::optional<BrokerUrl> parseBrokerUrl(const QString& text, QString* error);
bool isLoopbackHost(const QString& host);

// Everything a station needs to join a broker.
struct Config {
    BrokerUrl broker;
    QString station;
    QString user;
    QString password;
    QString caFile;
    bool allowPlainPassword = false;
    int safeAfterSeconds = 0; // 0: the link's loss writes nothing
    // Take the name from another station that is online with it (else wait until it goes).
    bool takeOver = false;
    // Stations a client lists; beyond it the one offline longest goes first.
    int stationLimit = kDefaultStationLimit;
    // The name announced before, when it differs from station.
    QString previousStation;
};

// The broker link's set-up for this configuration, under the given client id.
MqttLink::Setup linkSetup(const Config& config, const QString& clientId);

// The look a run takes before it uses a station's name (on a link of its own, clean): it
// subscribes to what says who holds the name and sends its notice, which comes back after
// everything the broker kept for those topics.
void beginNameProbe(MqttLink& link, const QString& station, const QString& instance);
// Another run holds the name: the retained availability says "online" under another instance.
bool nameHeldByAnother(const QByteArray& availability, const QByteArray& heldInstance,
                       const QString& ownInstance);

// Command-line values for this run; unset ones fall back to the settings.
struct Overrides {
    std::optional<QString> url;
    std::optional<QString> station;
    std::optional<QString> user;
    std::optional<QString> passwordFile;
    std::optional<QString> caFile;
    bool allowPlainPassword = false;
    std::optional<QString> safeAfter; // --mqtt-safe-after, as given
    bool takeOver = false;
    bool forget = false; // --mqtt-forget: remove the station from the broker and end
    std::optional<QString> stationLimit; // --mqtt-station-limit, as given
};
// --mqtt, --station, --mqtt-user, --mqtt-password-file, --mqtt-cafile,
// --mqtt-allow-plain-password, --mqtt-safe-after, --mqtt-take-over, --mqtt-forget,
// --mqtt-station-limit.
const OptionSpecs& options();
Overrides readOptions(const QCommandLineParser& parser);
// Values wrong whatever the settings say (a bad --mqtt-safe-after); *error a sentence.
bool checkOverrides(const Overrides& overrides, QString* error);
// "MqttSafeAfter" / --mqtt-safe-after: whole seconds from 0 (never) to 86400; "" is 0.
std::optional<int> parseSafeAfter(const QString& text);
// "MqttStationLimit" / --mqtt-station-limit: whole number from 1 to kMaxStationLimit; ""
// is the default.
std::optional<int> parseStationLimit(const QString& text);

// No URL anywhere: none, no error. A bad value: none, with *error a sentence. The
// password comes from --mqtt-password-file, else VELUMOR_MQTT_PASSWORD, else the
// settings; the host name is the station's name unless one is given.
std::optional<Config> resolve(SettingsStore& settings, const Overrides& overrides,
                              const QString& hostName, QString* error);
// A password must not cross the network in clear: refused over mqtt:// to anything but
// this machine unless allowed.
bool passwordSendable(const Config& config, QString* error);

} // namespace fleet
