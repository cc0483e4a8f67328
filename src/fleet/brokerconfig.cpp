/*
 * Turns command-line options, the environment and stored settings into the configuration a station
 * joins a broker with. options() describes each option, and some carry a check that returns an
 * empty string when the value is acceptable or an error sentence otherwise. readOptions() copies
 * what the parser saw into Overrides. resolve() then merges these with SettingsStore reads and
 * checks each value, giving a Config or none. passwordSendable() gates the password before
 * linkSetup() builds the link's setup, and beginNameProbe() with nameHeldByAnother() lets a run
 * see whether another run holds its name.
 */
#include "fleet/brokerconfig.h"

#include "base/settingsstore.h"
#include "fleet/fleettopics.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QUrl>

namespace fleet {

QString BrokerUrl::text() const {
    const QString h =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? "mqtts" : "mqtt", h).arg(port);
}

// error may be null; bad() fills it only when given. The checks run in a fixed order (scheme,
// host, user info, path and query, port), and the first failure decides the message.
std::optional<BrokerUrl> parseBrokerUrl(const QString& text, QString* error) {
    auto bad = [&](const QString& why) -> std::optional<BrokerUrl> {
        if (error)
            *error = QStringLiteral("Bad MQTT broker \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    // StrictMode makes QUrl refuse malformed text instead of repairing it; surrounding whitespace
    // is trimmed first.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return bad(QStringLiteral("give mqtt://host:port or mqtts://host:port."));
    if (url.host().isEmpty())
        return bad(QStringLiteral("no host."));
    // Any user info is refused, a bare user name included, not only a password.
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

// Built once, on the first call, and returned by reference for the program's lifetime.
const OptionSpecs& options() {
    static const OptionSpecs list{
        {QStringLiteral("mqtt"), QStringLiteral("url"), QString(), kUrlKey,
         QStringLiteral("Join this MQTT broker, mqtt://host:port or mqtts://host:port "
                        "(overrides \"MqttUrl\")."),
         [](const QString& value) {
             // A blank --mqtt passes here, and resolve() then finds no URL and returns none
             // without an error. Only a non-blank value is parsed, and the parsed broker is
             // dropped because only the error text is wanted.
             QString error;
             if (!value.trimmed().isEmpty())
                 parseBrokerUrl(value, &error);
             return error;
         }},
        {QStringLiteral("station"),
         QStringLiteral("name"),
         QString(),
         kStationKey,
         QStringLiteral("This station's name on the broker (overrides "
                        "\"MqttStation\"; default the host name)."),
         {}},
        {QStringLiteral("mqtt-user"),
         QStringLiteral("name"),
         QString(),
         kUserKey,
         QStringLiteral("Broker user name (overrides \"MqttUser\")."),
         {}},
        {QStringLiteral("mqtt-password-file"),
         QStringLiteral("file"),
         QString::fromLatin1(kPasswordEnv),
         kPasswordKey,
         QStringLiteral("Read the broker password from the first line of this file "
                        "(else VELUMOR_MQTT_PASSWORD, else \"MqttPassword\")."),
         {}},
        {QStringLiteral("mqtt-cafile"),
         QStringLiteral("file"),
         QString(),
         kCaFileKey,
         QStringLiteral("Certificate authority file for mqtts:// (overrides "
                        "\"MqttCaFile\"; default the system's)."),
         {}},
        {QStringLiteral("mqtt-allow-plain-password"),
         QString(),
         QString(),
         kAllowPlainKey,
         QStringLiteral("Send the broker password over plain mqtt:// to another "
                        "machine."),
         {}},
        {QStringLiteral("mqtt-safe-after"), QStringLiteral("seconds"), QString(), kSafeAfterKey,
         QStringLiteral("Apply \"SafeOnClientLoss\" when the broker link has been "
                        "lost this long, in whole seconds from 0 (never) to 86400 "
                        "(overrides \"MqttSafeAfter\")."),
         [](const QString& value) {
             // Goes through checkOverrides, so the command-line check and resolve() refuse the
             // same values with the same sentence.
             Overrides o;
             o.safeAfter = value;
             QString error;
             checkOverrides(o, &error);
             return error;
         }},
        {QStringLiteral("mqtt-take-over"),
         QString(),
         QString(),
         kTakeOverKey,
         QStringLiteral("Take this station's name from another station that is online with "
                        "it (else wait until it goes)."),
         {}},
        {QStringLiteral("mqtt-forget"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Remove this station from the broker and from Home Assistant (what it "
                        "left retained, its discovery, its kept session) and exit; refused "
                        "while another run is online with the name, unless --mqtt-take-over."),
         {}},
        {QStringLiteral("mqtt-station-limit"), QStringLiteral("count"), QString(), kStationLimitKey,
         QStringLiteral("List at most this many broker stations in a client, the one offline "
                        "longest going first (overrides \"MqttStationLimit\"; default %1).")
             .arg(kDefaultStationLimit),
         [](const QString& value) {
             // An empty value passes here because parseStationLimit reads "" as the default.
             return parseStationLimit(value)
                        ? QString()
                        : QStringLiteral("Bad --mqtt-station-limit \"%1\": give a whole "
                                         "number from 1 to %2.")
                              .arg(value)
                              .arg(kMaxStationLimit);
         }},
    };
    return list;
}

// Only options the parser saw are filled, so an absent option leaves its optional empty and
// resolve() falls back to the settings. An option given with an empty value still counts as given.
// The three flags are plain bools: false when absent, after which resolve() consults the settings
// for the first two.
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
    o.takeOver = parser.isSet(QStringLiteral("mqtt-take-over"));
    o.forget = parser.isSet(QStringLiteral("mqtt-forget"));
    take("mqtt-station-limit", o.stationLimit);
    return o;
}

// Blank text means 0, which is never. "1.5", "10s", "-1" and "86401" all give none.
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

// Blank gives kDefaultStationLimit (3000); "0" and anything above kMaxStationLimit are refused.
std::optional<int> parseStationLimit(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return kDefaultStationLimit;
    bool ok = false;
    const int count = t.toInt(&ok);
    if (!ok || count < 1 || count > kMaxStationLimit)
        return std::nullopt;
    return count;
}

// A given but blank --mqtt-safe-after is an error here, although parseSafeAfter alone would read
// "" as 0. An absent option always passes.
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

// Values are taken in order: the URL first (empty means nothing is configured, so none with no
// error), then the broker, station, password, station limit, previously announced name and finally
// the safe-after delay. The first bad value ends the call with none.
std::optional<Config> resolve(SettingsStore& settings, const Overrides& overrides,
                              const QString& hostName, QString* error) {
    // A given override wins even when blank: "--station=" yields "" and so the name derived from
    // the host, not the stored one.
    auto pick = [&settings](const std::optional<QString>& given, const QString& key) {
        return given ? given->trimmed() : settings.read(key).trimmed();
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
    // Only the file's first line is used, read with a limit of 4096 bytes. Trailing CR and LF are
    // stripped so files with either line ending work. Nothing else is trimmed, so leading and
    // inner spaces stay part of the password, and an empty file gives an empty password.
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
        c.password = settings.read(kPasswordKey);
    }
    c.caFile = pick(overrides.caFile, kCaFileKey);
    // A stored flag counts only when it is exactly "1", untrimmed; "true" or " 1" leave it off.
    c.allowPlainPassword =
        overrides.allowPlainPassword || settings.read(kAllowPlainKey) == QLatin1String("1");
    c.takeOver = overrides.takeOver || settings.read(kTakeOverKey) == QLatin1String("1");
    const QString limit = pick(overrides.stationLimit, kStationLimitKey);
    const auto stations = parseStationLimit(limit);
    if (!stations) {
        if (error)
            *error = QStringLiteral("Bad \"%1\" \"%2\": give a whole number from 1 to %3.")
                         .arg(kStationLimitKey, limit)
                         .arg(kMaxStationLimit);
        return std::nullopt;
    }
    c.stationLimit = *stations;
    // The last announced name is passed on only when it differs from the current one and is itself
    // a valid name, so an empty or invalid stored value is ignored. For example, announced "lab-1"
    // and now "lab-2" gives previousStation "lab-1".
    const QString announced = settings.read(kAnnouncedKey).trimmed();
    if (announced != c.station && isValidStationName(announced))
        c.previousStation = announced;
    // This run's value wins over the stored one, which is then not looked at.
    if (overrides.safeAfter) {
        // Once checkOverrides passes, parseSafeAfter cannot fail, which the dereference below
        // relies on.
        if (!checkOverrides(overrides, error))
            return std::nullopt;
        c.safeAfterSeconds = *parseSafeAfter(*overrides.safeAfter);
        return c;
    }
    const QString after = settings.read(kSafeAfterKey).trimmed();
    // A blank stored value leaves safeAfterSeconds at 0. A non-blank one is checked here with its
    // own message, which names the settings key rather than the option.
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

// Copies the resolved fields; the packet limit is always the fixed kMaxPacketBytes and is not
// taken from the settings.
MqttLink::Setup linkSetup(const Config& config, const QString& clientId) {
    MqttLink::Setup s;
    s.host = config.broker.host;
    s.port = config.broker.port;
    s.tls = config.broker.tls;
    s.caFile = config.caFile;
    s.clientId = clientId;
    s.user = config.user;
    s.password = config.password;
    s.maxPacketBytes = kMaxPacketBytes;
    return s;
}

// The three subscriptions come before the publish, so this run also receives its own newcomer
// notice. The notice is sent with QoS 1 and is not retained.
void beginNameProbe(MqttLink& link, const QString& station, const QString& instance) {
    link.subscribe(availabilityTopic(station), 1);
    link.subscribe(instanceTopic(station), 1);
    link.subscribe(newcomerTopic(station), 1);
    link.publish(newcomerTopic(station), instance.toUtf8(), 1, false);
}

// Both a retained "online" and a non-empty instance that differs from this run's are needed. An
// "online" with no instance, or with this run's own instance, does not count as held.
bool nameHeldByAnother(const QByteArray& availability, const QByteArray& heldInstance,
                       const QString& ownInstance) {
    return availability == "online" && !heldInstance.isEmpty() &&
           heldInstance != ownInstance.toUtf8();
}

} // namespace fleet
