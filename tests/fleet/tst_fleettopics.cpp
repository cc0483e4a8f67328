// The broker link's pure rules: addresses, names, payloads, pins, discovery, and where
// the credentials come from.

#include "fixture.h"
#include "fleet/brokerconfig.h"
#include "fleet/discovery.h"
#include "fleet/fleettopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

// Registers std::optional<quint8> with Qt's meta-type system so that it can be carried in a
// QVariant, which QTest data columns require for their types.
Q_DECLARE_METATYPE(std::optional<quint8>)

class TestFleetTopics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each _data slot fills a table, and QTest then runs the slot of the same name once per row.
    // commandTargets and discoveryKeys have no table, so each of them runs once.
    void brokerUrl_data();
    void brokerUrl();
    void stationNames_data();
    void stationNames();
    void dataPayload_data();
    void dataPayload();
    void outputPayload_data();
    void outputPayload();
    void commandTargets();
    void inputPins_data();
    void inputPins();
    void discoveryConfig_data();
    void discoveryConfig();
    void discoveryKeys();
    void resolveSources_data();
    void resolveSources();
    void plainPassword_data();
    void plainPassword();
};

// The "normal" column is the URL as text() prints it: the scheme is lower-cased, and a missing
// port becomes 1883 for mqtt or 8883 for mqtts. Refused rows cover other or missing schemes, an
// empty host, user info, a path and a port above 65535, and they leave "normal" empty.
void TestFleetTopics::brokerUrl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("normal");
    QTest::newRow("plain default port") << "mqtt://broker.lan" << true << "mqtt://broker.lan:1883";
    QTest::newRow("tls default port") << "mqtts://broker.lan" << true << "mqtts://broker.lan:8883";
    QTest::newRow("port") << "mqtt://127.0.0.1:18830" << true << "mqtt://127.0.0.1:18830";
    QTest::newRow("upper scheme") << "MQTT://h:1" << true << "mqtt://h:1";
    QTest::newRow("ipv6") << "mqtt://[::1]:1884" << true << "mqtt://[::1]:1884";
    QTest::newRow("other scheme") << "http://h" << false << "";
    QTest::newRow("no scheme") << "broker:1883" << false << "";
    QTest::newRow("no host") << "mqtt://:1883" << false << "";
    QTest::newRow("password in it") << "mqtt://u:p@h" << false << "";
    QTest::newRow("path") << "mqtt://h/x" << false << "";
    QTest::newRow("port too big") << "mqtt://h:70000" << false << "";
}

void TestFleetTopics::brokerUrl() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, normal);
    QString error;
    // The error text is passed by pointer and is only examined when parsing fails.
    const auto url = fleet::parseBrokerUrl(text, &error);
    QCOMPARE(url.has_value(), ok);
    if (ok)
        QCOMPARE(url->text(), normal);
    else
        QVERIFY(error.contains(text));
}

void TestFleetTopics::stationNames_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("station");
    QTest::newRow("plain") << "bench-1"
                           << "bench-1";
    QTest::newRow("domain dropped") << "lab3.example.org"
                                    << "lab3";
    QTest::newRow("wildcards replaced") << "a+b#c/d"
                                        << "a-b-c-d";
    QTest::newRow("non-ASCII replaced") << QString::fromUtf8("b\u00e4nk") << "b-nk";
    QTest::newRow("empty") << ""
                           << "velumor";
}

void TestFleetTopics::stationNames() {
    QFETCH(QString, host);
    QFETCH(QString, station);
    QCOMPARE(fleet::stationNameFrom(host), station);
    // Every derived name must itself pass the validity check, so the derivation can never produce
    // a name the rest of the code refuses.
    QVERIFY(fleet::isValidStationName(station));
    QVERIFY(!fleet::isValidStationName(QStringLiteral("a/b")));
    QVERIFY(!fleet::isValidStationName(QStringLiteral("+")));
    // A name of 65 characters is refused, just like a slash or a bare wildcard.
    QVERIFY(!fleet::isValidStationName(QString(65, QLatin1Char('a'))));
}

void TestFleetTopics::dataPayload_data() {
    QTest::addColumn<QByteArray>("payload");
    // Accepted payloads are decimal 0 to 255, with surrounding blanks trimmed and at most three
    // digits, as "007" gives 7 but "0001" is refused. Signs, hex, fractions and empty payloads are
    // refused.
    QTest::addColumn<int>("value"); // -1: refused
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("max") << QByteArray("255") << 255;
    QTest::newRow("blanks") << QByteArray(" 12\r\n") << 12;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    QTest::newRow("256") << QByteArray("256") << -1;
    QTest::newRow("negative") << QByteArray("-0") << -1;
    QTest::newRow("plus") << QByteArray("+5") << -1;
    QTest::newRow("hex") << QByteArray("0x10") << -1;
    QTest::newRow("fraction") << QByteArray("1.5") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("four digits") << QByteArray("0001") << -1;
    // 17 blanks plus "1" is 18 bytes and is refused, even though trimming would leave "1". So the
    // raw length is limited before any trimming.
    QTest::newRow("oversized") << QByteArray(17, ' ') + "1" << -1;
    // The explicit length 3 keeps the embedded NUL. Without it, QByteArray would stop at the NUL
    // and hold only "1", which would be accepted.
    QTest::newRow("nul inside") << QByteArray("1\0"
                                              "2",
                                              3)
                                << -1;
}

void TestFleetTopics::dataPayload() {
    QFETCH(QByteArray, payload);
    QFETCH(int, value);
    const auto parsed = fleet::parseDataPayload(payload);
    // A parse must succeed exactly when the row expects a value of 0 or more.
    QCOMPARE(parsed.has_value(), value >= 0);
    if (parsed)
        QCOMPARE(int(*parsed), value);
}

void TestFleetTopics::outputPayload_data() {
    QTest::addColumn<QByteArray>("payload");
    // 0b0101 has bits 0 and 2 set, so a command on bit 2 shows its effect directly. ON keeps
    // 0b0101, OFF clears it to 0b0001, and TOGGLE flips the set bit to 0b0001. Words are matched
    // without regard to case and after trimming. "1", "true", empty and 22-byte payloads are
    // refused.
    QTest::addColumn<int>("data"); // D2 applied to 0b0101, -1: refused
    QTest::newRow("ON") << QByteArray("ON") << 0b0101;
    QTest::newRow("OFF") << QByteArray("OFF") << 0b0001;
    QTest::newRow("TOGGLE") << QByteArray("TOGGLE") << 0b0001;
    QTest::newRow("lower case") << QByteArray("off") << 0b0001;
    QTest::newRow("blanks") << QByteArray(" ON\n") << 0b0101;
    QTest::newRow("1") << QByteArray("1") << -1;
    QTest::newRow("true") << QByteArray("true") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("oversized") << QByteArray(20, ' ') + "ON" << -1;
}

void TestFleetTopics::outputPayload() {
    QFETCH(QByteArray, payload);
    QFETCH(int, data);
    const auto command = fleet::parseOutputPayload(payload);
    QCOMPARE(command.has_value(), data >= 0);
    // The command is only applied when the parse succeeded; refused rows stop at the has_value
    // check.
    if (command)
        QCOMPARE(int(fleet::applyOutputCommand(0b0101, 2, *command)), data);
}

void TestFleetTopics::commandTargets() {
    // "data/set" targets the whole byte and reports bit -1. "output/dN/set" targets bit N for N
    // from 0 to 7.
    QCOMPARE(fleet::commandTarget("s1", "velumor/s1/data/set")->bit, -1);
    QCOMPARE(fleet::commandTarget("s1", "velumor/s1/output/d0/set")->bit, 0);
    QCOMPARE(fleet::commandTarget("s1", "velumor/s1/output/d7/set")->bit, 7);
    // d8, an upper-case D, another station's topic and a topic without "/set" all give no target.
    // The checks that dereference ->bit rely on the earlier rows parsing.
    QVERIFY(!fleet::commandTarget("s1", "velumor/s1/output/d8/set"));
    QVERIFY(!fleet::commandTarget("s1", "velumor/s1/output/D1/set"));
    QVERIFY(!fleet::commandTarget("s1", "velumor/s2/data/set"));
    QVERIFY(!fleet::commandTarget("s1", "velumor/s1/data"));
}

void TestFleetTopics::inputPins_data() {
    QTest::addColumn<int>("status");
    // The status byte is read per pin. Pins 10, 12, 13 and 15 are active when bits 6, 5, 4 and 3
    // are clear, and pin 11 is active when bit 7 is set. For example, 0x78 (0111 1000) leaves
    // every pin inactive, and 0x80 makes all five active.
    QTest::addColumn<QString>("active"); // pins 10 11 12 13 15 as 1/0
    QTest::newRow("all open (pin 11 as read)") << 0x78 << "00000";
    QTest::newRow("all grounded") << 0x80 << "11111";
    QTest::newRow("pin 10") << 0x38 << "10000";
    QTest::newRow("pin 11") << 0xF8 << "01000";
    QTest::newRow("pin 12") << 0x58 << "00100";
    QTest::newRow("pin 13") << 0x68 << "00010";
    QTest::newRow("pin 15") << 0x70 << "00001";
    // 0x7F only adds bits 0 to 2 to 0x78 and still reads all inactive, so those bits play no part.
    QTest::newRow("low bits ignored") << 0x7F << "00000";
}

void TestFleetTopics::inputPins() {
    QFETCH(int, status);
    QFETCH(QString, active);
    QString got;
    // The string is built in the order of kInputPins, so that list must hold exactly pins 10, 11,
    // 12, 13 and 15 in that order for the five-character comparison.
    for (int pin : fleet::kInputPins)
        got += fleet::inputActive(quint8(status), pin) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(got, active);
}

namespace {

// A value in the device message by its path ("cmps/velumor_lab_d4/p"; a number picks
// from an array), as text.
QString at(const QJsonObject& root, const QString& path) {
    QJsonValue v = root;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        bool isIndex = false;
        // A segment that parses as an integer indexes into the current value only if that value is
        // an array. Otherwise the segment is used as an object key.
        const int i = part.toInt(&isIndex);
        // A missing key or index gives an undefined value, and later segments keep it undefined,
        // so a deep path never throws.
        v = isIndex && v.isArray() ? v.toArray().at(i) : v.toObject().value(part);
    }
    return v.isDouble() ? QString::number(v.toInt()) : v.toString(QStringLiteral("<none>"));
}

// The keys Home Assistant documents for device-based discovery and for these components
// (abbreviated where the message uses the abbreviation).
const QSet<QString> kTopKeys{
    "dev", "o", "cmps", "availability_topic", "payload_available", "payload_not_available", "qos"};
// The device block may only use these abbreviated keys.
const QSet<QString> kDeviceKeys{"ids", "name", "mf", "mdl", "sw"};
const QSet<QString> kOriginKeys{"name", "sw", "url"};
// Only switches may carry command_topic and state_on/state_off; the binary sensor set below omits
// them.
const QSet<QString> kSwitchKeys{"p",           "name",          "unique_id",  "default_entity_id",
                                "state_topic", "command_topic", "payload_on", "payload_off",
                                "state_on",    "state_off",     "icon"};
const QSet<QString> kBinarySensorKeys{
    "p", "name", "unique_id", "default_entity_id", "state_topic", "payload_on", "payload_off"};

// QSet::contains(QSet) is a subset test, so a message may leave documented keys out, but any key
// it adds fails the check.
QSet<QString> keysOf(const QJsonObject& o) {
    const QStringList keys = o.keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

} // namespace

void TestFleetTopics::discoveryConfig_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    // Each row reads one path out of the discovery message built for station "lab". The device id
    // and the component keys are "velumor_" plus the station, and the components are named
    // velumor_lab_dN for outputs and velumor_lab_pinN for inputs.
    QTest::newRow("origin") << "o/name"
                            << "Velumor";
    // The origin version must match the version macro this build was compiled with.
    QTest::newRow("origin version") << "o/sw" << VELUMOR_VERSION;
    QTest::newRow("device id") << "dev/ids/0"
                               << "velumor_lab";
    QTest::newRow("device name") << "dev/name"
                                 << "Velumor lab";
    QTest::newRow("availability") << "availability_topic"
                                  << "velumor/lab/availability";
    QTest::newRow("available") << "payload_available"
                               << "online";
    QTest::newRow("not available") << "payload_not_available"
                                   << "offline";
    QTest::newRow("qos") << "qos"
                         << "1";
    QTest::newRow("switch platform") << "cmps/velumor_lab_d4/p"
                                     << "switch";
    QTest::newRow("switch unique id") << "cmps/velumor_lab_d4/unique_id"
                                      << "velumor_lab_d4";
    QTest::newRow("switch entity id") << "cmps/velumor_lab_d4/default_entity_id"
                                      << "switch.velumor_lab_d4";
    QTest::newRow("switch state") << "cmps/velumor_lab_d4/state_topic"
                                  << "velumor/lab/output/d4";
    QTest::newRow("switch command") << "cmps/velumor_lab_d4/command_topic"
                                    << "velumor/lab/output/d4/set";
    QTest::newRow("switch on") << "cmps/velumor_lab_d0/payload_on"
                               << "ON";
    QTest::newRow("switch off") << "cmps/velumor_lab_d7/payload_off"
                                << "OFF";
    QTest::newRow("switch name") << "cmps/velumor_lab_d7/name"
                                 << "D7";
    QTest::newRow("sensor platform") << "cmps/velumor_lab_pin15/p"
                                     << "binary_sensor";
    QTest::newRow("sensor entity id") << "cmps/velumor_lab_pin12/default_entity_id"
                                      << "binary_sensor.velumor_lab_pin12";
    QTest::newRow("sensor state") << "cmps/velumor_lab_pin15/state_topic"
                                  << "velumor/lab/input/pin15";
    QTest::newRow("sensor has no command") << "cmps/velumor_lab_pin15/command_topic"
                                           << "<none>";
    QTest::newRow("no object id") << "cmps/velumor_lab_d4/object_id"
                                  << "<none>";
}

// One retained device message per station, read as Home Assistant documents it.
void TestFleetTopics::discoveryConfig() {
    QFETCH(QString, path);
    QFETCH(QString, value);
    // The device message is published on one topic per station, under homeassistant/device/.
    QCOMPARE(fleet::deviceConfigTopic("lab"),
             QStringLiteral("homeassistant/device/velumor_lab/config"));
    const QJsonObject o = QJsonDocument::fromJson(fleet::deviceConfig("lab")).object();
    QCOMPARE(at(o, path), value);
}

// Only documented keys, every output and input pin a component, entity ids Home Assistant
// accepts whatever the station's name.
void TestFleetTopics::discoveryKeys() {
    // "Bench-2", with its capital letter and dash, checks that entity ids are normalised whatever
    // the station name is.
    const QJsonObject o = QJsonDocument::fromJson(fleet::deviceConfig("Bench-2")).object();
    QVERIFY(kTopKeys.contains(keysOf(o)));
    QVERIFY(kDeviceKeys.contains(keysOf(o.value("dev").toObject())));
    QVERIFY(kOriginKeys.contains(keysOf(o.value("o").toObject())));
    const QJsonObject cmps = o.value("cmps").toObject();
    // There are eight output switches, d0 to d7, plus one binary sensor for each input pin.
    QCOMPARE(cmps.size(), 8 + int(fleet::kInputPins.size()));
    for (auto it = cmps.constBegin(); it != cmps.constEnd(); ++it) {
        const QJsonObject c = it.value().toObject();
        const bool isSwitch = c.value("p").toString() == QLatin1String("switch");
        // The platform field decides which key list applies. The failure message names the
        // offending component.
        QVERIFY2((isSwitch ? kSwitchKeys : kBinarySensorKeys).contains(keysOf(c)),
                 qPrintable(it.key()));
        // Each component is keyed in cmps by its own unique_id.
        QCOMPARE(c.value("unique_id").toString(), it.key());
        const QString entity = c.value("default_entity_id").toString();
        QVERIFY2(
            QRegularExpression("^(switch|binary_sensor)\\.[a-z0-9_]+$").match(entity).hasMatch(),
            qPrintable(entity));
    }
    // "Bench-2" gives "velumor_bench_2": it is lower-cased, and the dash becomes an underscore.
    QCOMPARE(fleet::switchEntityId("Bench-2", 3), QStringLiteral("switch.velumor_bench_2_d3"));
    QCOMPARE(fleet::binarySensorEntityId("bench1", 12),
             QStringLiteral("binary_sensor.velumor_bench1_pin12"));
    // The older per-entity topics, cleared once.
    const QStringList old = fleet::entityConfigTopics("lab");
    // 13 is 8 output switches plus the 5 input pins.
    QCOMPARE(old.size(), 13);
    QVERIFY(old.contains("homeassistant/switch/velumor_lab_d3/config"));
    QVERIFY(old.contains("homeassistant/binary_sensor/velumor_lab_pin12/config"));
}

void TestFleetTopics::resolveSources_data() {
    QTest::addColumn<QStringList>("stored");
    // Options are written as name=value. A password-file value that does not start with '/' is
    // turned into a fixture path, and fileText is written there.
    QTest::addColumn<QStringList>("given"); // option=value; "password-file" names fileText
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected"); // url|station|user|password|safeAfter, or "error"
    const QStringList none;
    // With nothing configured, resolve returns no config and leaves the error empty. Having no
    // settings is not a failure.
    QTest::newRow("nothing") << none << none << ""
                             << ""
                             << "";
    QTest::newRow("settings only")
        << QStringList{"MqttUrl=mqtt://b:1", "MqttStation=s1", "MqttUser=u", "MqttPassword=pw",
                       "MqttSafeAfter=5"}
        << none << ""
        << ""
        << "mqtt://b:1|s1|u|pw|5";
    // The station defaults to the host name up to its first dot, so "myhost.lan" gives "myhost".
    // The wait defaults to 0.
    QTest::newRow("host name default") << QStringList{"MqttUrl=mqtt://b"} << none << ""
                                       << ""
                                       << "mqtt://b:1883|myhost|||0";
    QTest::newRow("options win") << QStringList{"MqttUrl=mqtt://b:1", "MqttStation=s1",
                                                "MqttUser=u"}
                                 << QStringList{"url=mqtts://c", "station=s2", "user=v"} << ""
                                 << ""
                                 << "mqtts://c:8883|s2|v||0";
    QTest::newRow("environment before settings")
        << QStringList{"MqttUrl=mqtt://b", "MqttPassword=stored"} << none << ""
        << "fromenv"
        << "mqtt://b:1883|myhost||fromenv|0";
    // A password file beats the environment, which in turn beats the stored password, and only the
    // first line of the file is used.
    QTest::newRow("file before environment")
        << QStringList{"MqttUrl=mqtt://b", "MqttPassword=stored"} << QStringList{"password-file=x"}
        << "fromfile\nsecond line"
        << "fromenv"
        << "mqtt://b:1883|myhost||fromfile|0";
    QTest::newRow("bad url") << QStringList{"MqttUrl=tcp://b"} << none << ""
                             << ""
                             << "error";
    QTest::newRow("bad station") << QStringList{"MqttUrl=mqtt://b"} << QStringList{"station=a/b"}
                                 << ""
                                 << ""
                                 << "error";
    QTest::newRow("bad wait") << QStringList{"MqttUrl=mqtt://b", "MqttSafeAfter=soon"} << none << ""
                              << ""
                              << "error";
    // This run's wait wins, even over a stored value that is wrong.
    QTest::newRow("wait option wins") << QStringList{"MqttUrl=mqtt://b", "MqttSafeAfter=soon"}
                                      << QStringList{"safe-after=7"} << ""
                                      << ""
                                      << "mqtt://b:1883|myhost|||7";
    QTest::newRow("wait option never")
        << QStringList{"MqttUrl=mqtt://b", "MqttSafeAfter=5"} << QStringList{"safe-after=0"} << ""
        << ""
        << "mqtt://b:1883|myhost|||0";
    // 86401 is one second over a day and is refused.
    QTest::newRow("bad wait option")
        << QStringList{"MqttUrl=mqtt://b"} << QStringList{"safe-after=86401"} << ""
        << ""
        << "error";
    // A password file that cannot be read makes resolve fail.
    QTest::newRow("missing file") << QStringList{"MqttUrl=mqtt://b"}
                                  << QStringList{"password-file=/nonexistent/pw"} << ""
                                  << ""
                                  << "error";
}

void TestFleetTopics::resolveSources() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, given);
    QFETCH(QString, fileText);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    Fixture fx;
    // The stored list is key=value pairs for the fixture's settings.
    fx.setAll(stored);
    fleet::Overrides o;
    for (const QString& g : given) {
        const QString name = g.section(QLatin1Char('='), 0, 0);
        // Section 1 with no end index keeps everything after the first '=', so a value may itself
        // contain '='.
        const QString value = g.section(QLatin1Char('='), 1);
        if (name == QLatin1String("url"))
            o.url = value;
        else if (name == QLatin1String("station"))
            o.station = value;
        else if (name == QLatin1String("user"))
            o.user = value;
        else if (name == QLatin1String("safe-after"))
            o.safeAfter = value;
        else if (name == QLatin1String("password-file"))
            o.passwordFile = value.startsWith(QLatin1Char('/')) ? value : fx.path(value);
    }
    // A file is only written when a row supplies text. Such rows must also give a password-file
    // option, because the path is dereferenced here. The "missing file" row writes nothing, so its
    // path stays absent.
    if (!fileText.isEmpty()) {
        QFile f(*o.passwordFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileText.toUtf8());
    }
    // The variable is set or removed on every row, so a value from the outer environment or an
    // earlier row cannot leak in.
    if (env.isEmpty())
        qunsetenv(fleet::kPasswordEnv);
    else
        qputenv(fleet::kPasswordEnv, env.toUtf8());
    QString error;
    const auto c = fleet::resolve(*fx.settings, o, QStringLiteral("myhost.lan"), &error);
    // The variable is cleared again straight after resolve, so that no later test sees it.
    qunsetenv(fleet::kPasswordEnv);
    // An expected error needs both an empty result and a non-empty message.
    if (expected == QLatin1String("error")) {
        QVERIFY(!c);
        QVERIFY(!error.isEmpty());
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An empty expectation means no config at all, without an error, as in the "nothing" row.
    if (expected.isEmpty()) {
        QVERIFY(!c);
        return;
    }
    QVERIFY(c);
    // The five fields are compared as one '|'-joined string, matching the format of the expected
    // column.
    QCOMPARE(QStringList({c->broker.text(), c->station, c->user, c->password,
                          QString::number(c->safeAfterSeconds)})
                 .join(QLatin1Char('|')),
             expected);
}

void TestFleetTopics::plainPassword_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("no password") << "mqtt://far.example"
                                 << "" << false << true;
    QTest::newRow("clear to another machine") << "mqtt://far.example"
                                              << "pw" << false << false;
    QTest::newRow("clear, allowed") << "mqtt://far.example"
                                    << "pw" << true << true;
    QTest::newRow("tls") << "mqtts://far.example"
                         << "pw" << false << true;
    QTest::newRow("loopback v4") << "mqtt://127.0.0.5"
                                 << "pw" << false << true;
    QTest::newRow("loopback v6") << "mqtt://[::1]"
                                 << "pw" << false << true;
    QTest::newRow("localhost") << "mqtt://localhost"
                               << "pw" << false << true;
    QTest::newRow("lan address") << "mqtt://192.168.1.2"
                                 << "pw" << false << false;
}

void TestFleetTopics::plainPassword() {
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(bool, allowed);
    QFETCH(bool, sendable);
    fleet::Config c;
    // The optional is dereferenced without a check, so every row's URL must parse.
    c.broker = *fleet::parseBrokerUrl(url, nullptr);
    c.password = password;
    c.allowPlainPassword = allowed;
    QString error;
    QCOMPARE(fleet::passwordSendable(c, &error), sendable);
    // An error message is written exactly when sending is refused.
    QCOMPARE(error.isEmpty(), sendable);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFleetTopics)
#include "tst_fleettopics.moc"
