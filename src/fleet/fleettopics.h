#pragma once

#include "base/mqtt/mqttlink.h"
#include "hw/pins.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;
class SettingsStore;

// The broker link of a station: its topics, payloads and Home Assistant discovery, the
// broker address and where the credentials come from. Pure, apart from the settings read
// by resolve().
namespace fleet {

inline const QString kUrlKey = QStringLiteral("MqttUrl");
inline const QString kStationKey = QStringLiteral("MqttStation");
inline const QString kUserKey = QStringLiteral("MqttUser");
inline const QString kPasswordKey = QStringLiteral("MqttPassword");
inline const QString kCaFileKey = QStringLiteral("MqttCaFile");
inline const QString kAllowPlainKey = QStringLiteral("MqttAllowPlainPassword");
inline const QString kSafeAfterKey = QStringLiteral("MqttSafeAfter");
inline const char kPasswordEnv[] = "VELUMOR_MQTT_PASSWORD";

// Longest command payload looked at; anything longer is a bad payload.
constexpr int kMaxCommandBytes = 16;

struct BrokerUrl {
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString text() const; // "mqtt://host:port"
};

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883); no path, user or query.
std::optional<BrokerUrl> parseBrokerUrl(const QString& text, QString* error);
bool isLoopbackHost(const QString& host);

// Topic levels and Home Assistant object ids take letters, digits, "_" and "-".
bool isValidStationName(const QString& name);
// The host name made into a station name (other characters become "-").
QString stationNameFrom(const QString& hostName);

QString baseTopic(const QString& station); // velumor/<station>
QString availabilityTopic(const QString& station);
QString dataTopic(const QString& station);
QString statusTopic(const QString& station);
QString outputTopic(const QString& station, int bit); // .../output/d<bit>
QString inputTopic(const QString& station, int pin);  // .../input/pin<pin>
QString dataSetTopic(const QString& station);
QString outputSetTopic(const QString& station, int bit);
QString switchConfigTopic(const QString& station, int bit);
QString binarySensorConfigTopic(const QString& station, int pin);

// The input pins as the status register shows them: active means grounded.
inline constexpr const auto& kInputPins = pins::kInputPins;
bool inputActive(quint8 status, int pin);

QByteArray onOff(bool on);

enum class OutputCommand { On, Off, Toggle };
// "0".."255" (blanks around allowed), else none.
std::optional<quint8> parseDataPayload(const QByteArray& payload);
// "ON", "OFF", "TOGGLE" in any letter case (blanks around allowed), else none.
std::optional<OutputCommand> parseOutputPayload(const QByteArray& payload);
quint8 applyOutputCommand(quint8 data, int bit, OutputCommand command);

// What a command topic asks for: the whole byte (bit -1) or one output (bit 0..7).
struct CommandTarget {
    int bit = -1;
};
std::optional<CommandTarget> commandTarget(const QString& station, const QString& topic);

// Retained discovery configurations (JSON), one device per station.
QByteArray switchConfig(const QString& station, int bit);
QByteArray binarySensorConfig(const QString& station, int pin);

// Everything a station needs to join a broker.
struct Config {
    BrokerUrl broker;
    QString station;
    QString user;
    QString password;
    QString caFile;
    bool allowPlainPassword = false;
    int safeAfterSeconds = 0; // 0: the link's loss writes nothing
};

// The broker link's set-up for this configuration, under the given client id.
MqttLink::Setup linkSetup(const Config& config, const QString& clientId);

// Command-line values for this run; unset ones fall back to the settings.
struct Overrides {
    std::optional<QString> url;
    std::optional<QString> station;
    std::optional<QString> user;
    std::optional<QString> passwordFile;
    std::optional<QString> caFile;
    bool allowPlainPassword = false;
    std::optional<QString> safeAfter; // --mqtt-safe-after, as given
};
void addOptions(QCommandLineParser& parser);
Overrides readOptions(const QCommandLineParser& parser);
// Values wrong whatever the settings say (a bad --mqtt-safe-after); *error a sentence.
bool checkOverrides(const Overrides& overrides, QString* error);
// "MqttSafeAfter" / --mqtt-safe-after: whole seconds from 0 (never) to 86400; "" is 0.
std::optional<int> parseSafeAfter(const QString& text);

// No URL anywhere: none, no error. A bad value: none, with *error a sentence. The
// password comes from --mqtt-password-file, else VELUMOR_MQTT_PASSWORD, else the
// settings; the host name is the station's name unless one is given.
std::optional<Config> resolve(SettingsStore& settings, const Overrides& overrides,
                              const QString& hostName, QString* error);
// A password must not cross the network in clear: refused over mqtt:// to anything but
// this machine unless allowed.
bool passwordSendable(const Config& config, QString* error);

} // namespace fleet
