#include "fleet/fleettopics.h"

#include "base/settingsstore.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace fleet {

namespace {

QJsonObject device(const QString& station) {
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("velumor_") + station}},
        {QStringLiteral("name"), QStringLiteral("Velumor ") + station},
        {QStringLiteral("manufacturer"), QStringLiteral("Velumor")},
        {QStringLiteral("model"), QStringLiteral("Parallel port station")},
        {QStringLiteral("sw_version"), QStringLiteral(VELUMOR_VERSION)}};
}

QJsonObject common(const QString& station, const QString& id, const QString& name,
                   const QString& stateTopic) {
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("unique_id"), id},
                       {QStringLiteral("object_id"), id},
                       {QStringLiteral("state_topic"), stateTopic},
                       {QStringLiteral("payload_on"), QStringLiteral("ON")},
                       {QStringLiteral("payload_off"), QStringLiteral("OFF")},
                       {QStringLiteral("availability_topic"), availabilityTopic(station)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
                       {QStringLiteral("device"), device(station)}};
}

QByteArray trimmedPayload(const QByteArray& payload, bool* ok) {
    *ok = payload.size() <= kMaxCommandBytes;
    return *ok ? payload.trimmed() : QByteArray();
}

} // namespace

QString BrokerUrl::text() const {
    const QString h =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? "mqtts" : "mqtt", h).arg(port);
}

std::optional<BrokerUrl> parseBrokerUrl(const QString& text, QString* error) {
    auto bad = [&](const QString& why) -> std::optional<BrokerUrl> {
        if (error)
            *error = QStringLiteral("Bad MQTT broker \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return bad(QStringLiteral("give mqtt://host:port or mqtts://host:port."));
    if (url.host().isEmpty())
        return bad(QStringLiteral("no host."));
    if (!url.userInfo().isEmpty())
        return bad(QStringLiteral("put the user name in the settings, never a password in the "
                                  "address."));
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return bad(QStringLiteral("no path or query."));
    BrokerUrl b;
    b.tls = scheme == QLatin1String("mqtts");
    b.host = url.host();
    const int port = url.port(b.tls ? 8883 : 1883);
    if (port <= 0 || port > 65535)
        return bad(QStringLiteral("the port must be from 1 to 65535."));
    b.port = quint16(port);
    return b;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isValidStationName(const QString& name) {
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

QString stationNameFrom(const QString& hostName) {
    QString name = hostName.section(QLatin1Char('.'), 0, 0).left(64);
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            c = QLatin1Char('-');
    }
    return name.isEmpty() ? QStringLiteral("velumor") : name;
}

QString baseTopic(const QString& station) {
    return QStringLiteral("velumor/") + station;
}
QString availabilityTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/availability");
}
QString dataTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/data");
}
QString statusTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/status");
}
QString outputTopic(const QString& station, int bit) {
    return baseTopic(station) + QStringLiteral("/output/d%1").arg(bit);
}
QString inputTopic(const QString& station, int pin) {
    return baseTopic(station) + QStringLiteral("/input/pin%1").arg(pin);
}
QString dataSetTopic(const QString& station) {
    return dataTopic(station) + QStringLiteral("/set");
}
QString outputSetTopic(const QString& station, int bit) {
    return outputTopic(station, bit) + QStringLiteral("/set");
}
QString switchConfigTopic(const QString& station, int bit) {
    return QStringLiteral("homeassistant/switch/velumor_%1_d%2/config").arg(station).arg(bit);
}
QString binarySensorConfigTopic(const QString& station, int pin) {
    return QStringLiteral("homeassistant/binary_sensor/velumor_%1_pin%2/config")
        .arg(station)
        .arg(pin);
}

bool inputActive(quint8 status, int pin) {
    return pins::groundedIn(status, pin);
}

QByteArray onOff(bool on) {
    return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

std::optional<quint8> parseDataPayload(const QByteArray& payload) {
    bool ok = false;
    const QByteArray text = trimmedPayload(payload, &ok);
    if (!ok || text.isEmpty() || text.size() > 3)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value > 255)
        return std::nullopt;
    return quint8(value);
}

std::optional<OutputCommand> parseOutputPayload(const QByteArray& payload) {
    bool ok = false;
    const QByteArray text = trimmedPayload(payload, &ok).toUpper();
    if (text == "ON")
        return OutputCommand::On;
    if (text == "OFF")
        return OutputCommand::Off;
    if (text == "TOGGLE")
        return OutputCommand::Toggle;
    return std::nullopt;
}

quint8 applyOutputCommand(quint8 data, int bit, OutputCommand command) {
    const quint8 mask = quint8(1u << bit);
    switch (command) {
    case OutputCommand::On:
        return data | mask;
    case OutputCommand::Off:
        return data & quint8(~mask);
    case OutputCommand::Toggle:
        return data ^ mask;
    }
    return data;
}

std::optional<CommandTarget> commandTarget(const QString& station, const QString& topic) {
    if (topic == dataSetTopic(station))
        return CommandTarget{-1};
    for (int bit = 0; bit < 8; ++bit) {
        if (topic == outputSetTopic(station, bit))
            return CommandTarget{bit};
    }
    return std::nullopt;
}

QByteArray switchConfig(const QString& station, int bit) {
    const QString id = QStringLiteral("velumor_%1_d%2").arg(station).arg(bit);
    QJsonObject o = common(station, id, QStringLiteral("D%1").arg(bit), outputTopic(station, bit));
    o.insert(QStringLiteral("command_topic"), outputSetTopic(station, bit));
    o.insert(QStringLiteral("state_on"), QStringLiteral("ON"));
    o.insert(QStringLiteral("state_off"), QStringLiteral("OFF"));
    o.insert(QStringLiteral("qos"), 1);
    o.insert(QStringLiteral("icon"), QStringLiteral("mdi:electric-switch"));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray binarySensorConfig(const QString& station, int pin) {
    const QString id = QStringLiteral("velumor_%1_pin%2").arg(station).arg(pin);
    QJsonObject o =
        common(station, id, QStringLiteral("Pin %1").arg(pin), inputTopic(station, pin));
    o.insert(QStringLiteral("qos"), 1);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void addOptions(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("mqtt"),
                      QStringLiteral("Join this MQTT broker, mqtt://host:port or mqtts://host:port "
                                     "(overrides \"MqttUrl\")."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("station"),
                      QStringLiteral("This station's name on the broker (overrides "
                                     "\"MqttStation\"; default the host name)."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("mqtt-user"),
                      QStringLiteral("Broker user name (overrides \"MqttUser\")."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("mqtt-password-file"),
                      QStringLiteral("Read the broker password from the first line of this file "
                                     "(else VELUMOR_MQTT_PASSWORD, else \"MqttPassword\")."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("mqtt-cafile"),
                      QStringLiteral("Certificate authority file for mqtts:// (overrides "
                                     "\"MqttCaFile\"; default the system's)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("mqtt-allow-plain-password"),
                      QStringLiteral("Send the broker password over plain mqtt:// to another "
                                     "machine.")});
    parser.addOption({QStringLiteral("mqtt-safe-after"),
                      QStringLiteral("Apply \"SafeOnClientLoss\" when the broker link has been "
                                     "lost this long, in whole seconds from 0 (never) to 86400 "
                                     "(overrides \"MqttSafeAfter\")."),
                      QStringLiteral("seconds")});
}

Overrides readOptions(const QCommandLineParser& parser) {
    Overrides o;
    auto take = [&parser](const char* name, std::optional<QString>& into) {
        const QString option = QString::fromLatin1(name);
        if (parser.isSet(option))
            into = parser.value(option);
    };
    take("mqtt", o.url);
    take("station", o.station);
    take("mqtt-user", o.user);
    take("mqtt-password-file", o.passwordFile);
    take("mqtt-cafile", o.caFile);
    o.allowPlainPassword = parser.isSet(QStringLiteral("mqtt-allow-plain-password"));
    take("mqtt-safe-after", o.safeAfter);
    return o;
}

std::optional<int> parseSafeAfter(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const int seconds = t.toInt(&ok);
    if (!ok || seconds < 0 || seconds > 86400)
        return std::nullopt;
    return seconds;
}

bool checkOverrides(const Overrides& overrides, QString* error) {
    if (overrides.safeAfter &&
        (overrides.safeAfter->trimmed().isEmpty() || !parseSafeAfter(*overrides.safeAfter))) {
        if (error)
            *error = QStringLiteral("Bad --mqtt-safe-after \"%1\": give whole seconds from 0 "
                                    "(never) to 86400.")
                         .arg(*overrides.safeAfter);
        return false;
    }
    return true;
}

std::optional<Config> resolve(SettingsStore& settings, const Overrides& overrides,
                              const QString& hostName, QString* error) {
    auto pick = [&settings](const std::optional<QString>& given, const QString& key) {
        return given ? given->trimmed() : settings.ReadSetting(key).trimmed();
    };
    const QString url = pick(overrides.url, kUrlKey);
    if (url.isEmpty())
        return std::nullopt;
    Config c;
    const auto broker = parseBrokerUrl(url, error);
    if (!broker)
        return std::nullopt;
    c.broker = *broker;
    c.station = pick(overrides.station, kStationKey);
    if (c.station.isEmpty())
        c.station = stationNameFrom(hostName);
    if (!isValidStationName(c.station)) {
        if (error)
            *error = QStringLiteral("Bad station name \"%1\": use up to 64 letters, digits, "
                                    "\"_\" and \"-\".")
                         .arg(c.station);
        return std::nullopt;
    }
    c.user = pick(overrides.user, kUserKey);
    if (overrides.passwordFile) {
        QFile file(*overrides.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("Cannot read the MQTT password file \"%1\": %2")
                             .arg(*overrides.passwordFile, file.errorString());
            return std::nullopt;
        }
        QByteArray line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        c.password = QString::fromUtf8(line);
    } else if (qEnvironmentVariableIsSet(kPasswordEnv)) {
        c.password = qEnvironmentVariable(kPasswordEnv);
    } else {
        c.password = settings.ReadSetting(kPasswordKey);
    }
    c.caFile = pick(overrides.caFile, kCaFileKey);
    c.allowPlainPassword =
        overrides.allowPlainPassword || settings.ReadSetting(kAllowPlainKey) == QLatin1String("1");
    // This run's value wins over the stored one, which is then not looked at.
    if (overrides.safeAfter) {
        if (!checkOverrides(overrides, error))
            return std::nullopt;
        c.safeAfterSeconds = *parseSafeAfter(*overrides.safeAfter);
        return c;
    }
    const QString after = settings.ReadSetting(kSafeAfterKey).trimmed();
    if (!after.isEmpty()) {
        bool ok = false;
        const int seconds = after.toInt(&ok);
        if (!ok || seconds < 0 || seconds > 86400) {
            if (error)
                *error = QStringLiteral("Bad \"%1\" \"%2\": give seconds from 0 to 86400.")
                             .arg(kSafeAfterKey, after);
            return std::nullopt;
        }
        c.safeAfterSeconds = seconds;
    }
    return c;
}

bool passwordSendable(const Config& config, QString* error) {
    if (config.password.isEmpty() || config.broker.tls || config.allowPlainPassword ||
        isLoopbackHost(config.broker.host))
        return true;
    if (error)
        *error = QStringLiteral("Not sending the MQTT password in clear to %1: use mqtts://, or "
                                "allow it with --mqtt-allow-plain-password (\"%2\" = \"1\").")
                     .arg(config.broker.host, kAllowPlainKey);
    return false;
}

MqttLink::Setup linkSetup(const Config& config, const QString& clientId) {
    MqttLink::Setup s;
    s.host = config.broker.host;
    s.port = config.broker.port;
    s.tls = config.broker.tls;
    s.caFile = config.caFile;
    s.clientId = clientId;
    s.user = config.user;
    s.password = config.password;
    return s;
}

} // namespace fleet
