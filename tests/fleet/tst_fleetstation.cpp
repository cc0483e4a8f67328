// A station on a real broker: what it publishes and keeps, the commands it takes and
// refuses, a broker restart, its last will, two stations side by side, passwords.

#include "app/portpanel.h"
#include "app/safeoutput.h"
#include "app/station.h"
#include "brokerfixture.h"
#include "fixture.h"
#include "fleet/discovery.h"
#include "fleet/fleetstation.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <csignal>
#include <cstdio>

namespace {

constexpr int kWait = 20000;

// A server panel on its own simulated port, joined to the broker as `name`.
struct StationUnderTest {
    Fixture fx;
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<FleetStation> station;
    QStringList log;

    StationUnderTest(const Broker& broker, const QString& name, const QString& user = {},
                     const QString& password = {}) {
        panel = std::make_unique<PortPanel>(PortPanel::Role::Server, *fx.port, *fx.settings,
                                            fx.notifier);
        panel->selectPort();
        fleet::Config c = configFor(broker, name);
        c.user = user;
        c.password = password;
        station = std::make_unique<FleetStation>(panel->state(), c, createMqttLink());
        QObject::connect(station.get(), &FleetStation::logLine, station.get(),
                         [this](const QString& line) { log << line; });
    }
    bool online() {
        return station->start() &&
               QTest::qWaitFor([this] { return station->isConnected(); }, kWait);
    }
    int data() { return fx.port->readRegister(0x378); }
};

QString topic(const QString& station, const char* rest) {
    return fleet::baseTopic(station) + QLatin1Char('/') + QLatin1String(rest);
}

} // namespace

class TestFleetStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publishesRetainedStateAndDiscovery();
    void appliesCommands_data();
    void appliesCommands();
    void ignoresBadPayloads_data();
    void ignoresBadPayloads();
    void republishesAfterBrokerRestart();
    void lastWillWhenTheProgramEnds_data();
    void lastWillWhenTheProgramEnds();
    void twoStationsOnOneBroker();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void brokerWithPasswords();
    void safeOutputAfterBrokerLoss_data();
    void safeOutputAfterBrokerLoss();
};

void TestFleetStation::publishesRetainedStateAndDiscovery() {
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest st(broker, QStringLiteral("bench1"));
    // D0 and D2 on; pin 10 grounded (bit 6 low), pin 11 grounded (bit 7 high), rest open.
    st.fx.writeAll({0x378, 5, 0x379, 0xB8});
    QVERIFY(st.online());
    const int topics = 1 + 2 + 8 + 5 + 8 + 5; // availability, data, status, states, discovery
    Watcher first;
    QVERIFY(first.open(broker));
    QTRY_COMPARE_WITH_TIMEOUT(first.last.size(), topics, kWait);
    // One that comes later sees all of it at once: it was retained.
    Watcher w;
    QVERIFY(w.open(broker));
    const QString s = QStringLiteral("bench1");
    QTRY_COMPARE_WITH_TIMEOUT(w.last.size(), topics, kWait);
    QCOMPARE(w.value(topic(s, "availability")), QByteArray("online"));
    for (auto it = w.retained.cbegin(); it != w.retained.cend(); ++it)
        QVERIFY2(it.value(), qPrintable(it.key()));
    QCOMPARE(w.value(topic(s, "data")), QByteArray("5"));
    QCOMPARE(w.value(topic(s, "status")), QByteArray::number(0xB8));
    QCOMPARE(w.value(topic(s, "output/d0")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "output/d1")), QByteArray("OFF"));
    QCOMPARE(w.value(topic(s, "output/d2")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "input/pin10")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "input/pin11")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "input/pin12")), QByteArray("OFF"));
    QCOMPARE(w.value(topic(s, "input/pin15")), QByteArray("OFF"));

    const QJsonObject sw =
        QJsonDocument::fromJson(w.value(fleet::switchConfigTopic(s, 3))).object();
    QCOMPARE(sw.value("unique_id").toString(), QStringLiteral("velumor_bench1_d3"));
    QCOMPARE(sw.value("command_topic").toString(), topic(s, "output/d3/set"));
    QCOMPARE(sw.value("state_topic").toString(), topic(s, "output/d3"));
    QCOMPARE(sw.value("availability_topic").toString(), topic(s, "availability"));
    const QJsonObject bs =
        QJsonDocument::fromJson(w.value(fleet::binarySensorConfigTopic(s, 13))).object();
    QCOMPARE(bs.value("unique_id").toString(), QStringLiteral("velumor_bench1_pin13"));
    QCOMPARE(bs.value("state_topic").toString(), topic(s, "input/pin13"));
    QCOMPARE(bs.value("device").toObject(), sw.value("device").toObject());

    // A change at the port (an input grounded) goes out without a command.
    st.fx.writeAll({0x379, 0xA8}); // pin 13 (bit 4) low too
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic(s, "input/pin13")), QByteArray("ON"), kWait);
    QCOMPARE(w.value(topic(s, "status")), QByteArray::number(0xA8));

    // Leaving cleanly says "offline" too.
    st.station->stop();
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic(s, "availability")), QByteArray("offline"), kWait);
}

void TestFleetStation::appliesCommands_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("after");
    QTest::newRow("byte") << 0 << "data/set" << QByteArray("200") << 200;
    QTest::newRow("byte with blanks") << 9 << "data/set" << QByteArray(" 7\n") << 7;
    QTest::newRow("byte zero") << 255 << "data/set" << QByteArray("0") << 0;
    QTest::newRow("output on") << 1 << "output/d3/set" << QByteArray("ON") << 9;
    QTest::newRow("output off") << 255 << "output/d7/set" << QByteArray("OFF") << 127;
    QTest::newRow("toggle on") << 0 << "output/d0/set" << QByteArray("TOGGLE") << 1;
    QTest::newRow("toggle off") << 3 << "output/d1/set" << QByteArray("toggle") << 1;
}

void TestFleetStation::appliesCommands() {
    QFETCH(int, before);
    QFETCH(QString, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, after);
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest st(broker, QStringLiteral("cmd"));
    st.fx.writeAll({0x378, before});
    QVERIFY(st.online());
    Watcher w;
    QVERIFY(w.open(broker));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("cmd", "data")), QByteArray::number(before), kWait);
    QSignalSpy applied(st.station.get(), &FleetStation::commandApplied);
    QVERIFY(w.send(fleet::baseTopic("cmd") + QLatin1Char('/') + command, payload));
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 1, kWait);
    QCOMPARE(st.data(), after);
    QCOMPARE(st.panel->dataText(), QString::number(after)); // the window shows it
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("cmd", "data")), QByteArray::number(after), kWait);
    for (int bit = 0; bit < 8; ++bit)
        QTRY_COMPARE_WITH_TIMEOUT(w.value(fleet::outputTopic("cmd", bit)),
                                  fleet::onOff(after & (1 << bit)), kWait);
}

void TestFleetStation::ignoresBadPayloads_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("above a byte") << "data/set" << QByteArray("256");
    QTest::newRow("negative") << "data/set" << QByteArray("-1");
    QTest::newRow("not a number") << "data/set" << QByteArray("abc");
    QTest::newRow("empty") << "data/set" << QByteArray();
    QTest::newRow("exponent") << "data/set" << QByteArray("1e2");
    QTest::newRow("oversized") << "data/set" << QByteArray(4000, '1');
    QTest::newRow("unknown word") << "output/d2/set" << QByteArray("MAYBE");
    QTest::newRow("number for an output") << "output/d2/set" << QByteArray("1");
    QTest::newRow("no such output") << "output/d8/set" << QByteArray("ON");
}

void TestFleetStation::ignoresBadPayloads() {
    QFETCH(QString, command);
    QFETCH(QByteArray, payload);
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest st(broker, QStringLiteral("bad"));
    st.fx.writeAll({0x378, 42});
    QVERIFY(st.online());
    Watcher w;
    QVERIFY(w.open(broker));
    QSignalSpy applied(st.station.get(), &FleetStation::commandApplied);
    // A burst of the same bad message, then a good one: only the good one writes, and the
    // burst is logged once.
    const QString t = fleet::baseTopic("bad") + QLatin1Char('/') + command;
    for (int i = 0; i < 20; ++i)
        QVERIFY(w.send(t, payload));
    QVERIFY(w.send(fleet::dataSetTopic("bad"), "43"));
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 1, kWait);
    QCOMPARE(applied.at(0).at(0).value<quint8>(), quint8(43));
    QCOMPARE(st.log.filter(QStringLiteral("ignored a message")).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(st.log.filter(QStringLiteral("ignored 19 more")).size(), 1, kWait);
}

void TestFleetStation::republishesAfterBrokerRestart() {
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest st(broker, QStringLiteral("again"));
    st.fx.writeAll({0x378, 77});
    QVERIFY(st.online());
    broker.stop(); // no persistence: everything retained is gone with it
    QTRY_VERIFY_WITH_TIMEOUT(!st.station->isConnected(), kWait);
    QVERIFY(st.station->linkText().contains(QStringLiteral("retrying")));
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(st.station->isConnected(), kWait);
    Watcher w;
    QVERIFY(w.open(broker));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("again", "availability")), QByteArray("online"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("again", "data")), QByteArray("77"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!w.value(fleet::switchConfigTopic("again", 7)).isEmpty(), kWait);
    // Subscriptions are back as well.
    QVERIFY(w.send(fleet::outputSetTopic("again", 7), "ON"));
    QTRY_COMPARE_WITH_TIMEOUT(st.data(), 77 | 128, kWait);
}

void TestFleetStation::lastWillWhenTheProgramEnds_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("terminated") << int(SIGTERM);
}

// Through the program's own start-up path: the executable, headless, with --mqtt.
void TestFleetStation::lastWillWhenTheProgramEnds() {
    QFETCH(int, signalNumber);
    const QString app = qEnvironmentVariable("VELUMOR_APP");
    if (app.isEmpty())
        QSKIP("VELUMOR_APP is not set");
    Broker broker;
    QVERIFY(broker.start());
    Watcher w;
    QVERIFY(w.open(broker));
    QTemporaryDir dir;
    QProcess velumor;
    velumor.setProcessChannelMode(QProcess::ForwardedChannels);
    velumor.start(app, {"--headless", "--server", "--settings", dir.filePath("settings.ini"),
                        "--sim-state", dir.filePath("sim"), "--port-backend", "sim", "--mqtt",
                        broker.url(), "--station", "will1"});
    QVERIFY(velumor.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "availability")), QByteArray("online"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "data")), QByteArray("0"), kWait);
    // It takes commands as a station in a window does.
    QVERIFY(w.send(fleet::dataSetTopic("will1"), "12"));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "data")), QByteArray("12"), kWait);
    ::kill(pid_t(velumor.processId()), signalNumber);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "availability")), QByteArray("offline"),
                              kWait);
    QTRY_COMPARE_WITH_TIMEOUT(velumor.state(), QProcess::NotRunning, kWait);
}

void TestFleetStation::refusedBeforeConnecting_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    QTest::newRow("bad address") << QStringList{"--mqtt", "tcp://127.0.0.1:1"} << "Bad MQTT broker";
    QTest::newRow("bad station") << QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--station", "a+b"}
                                 << "Bad station name";
    // 192.0.2.1 is a documentation address: nothing is ever sent there.
    QTest::newRow("password in clear")
        << QStringList{"--mqtt", "mqtt://192.0.2.1"} << "Not sending the MQTT password in clear";
}

// The program ends at once, with the reason, and never opens a link.
void TestFleetStation::refusedBeforeConnecting() {
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    const QString app = qEnvironmentVariable("VELUMOR_APP");
    if (app.isEmpty())
        QSKIP("VELUMOR_APP is not set");
    QTemporaryDir dir;
    QProcess velumor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(fleet::kPasswordEnv, "pw");
    velumor.setProcessEnvironment(env);
    velumor.start(app,
                  QStringList{"--headless", "--server", "--settings", dir.filePath("settings.ini"),
                              "--sim-state", dir.filePath("sim"), "--port-backend", "sim"} +
                      options);
    QVERIFY(velumor.waitForFinished(kWait));
    QCOMPARE(velumor.exitCode(), 2);
    const QString err = QString::fromUtf8(velumor.readAllStandardError());
    QVERIFY2(err.contains(said), qPrintable(err));
}

void TestFleetStation::twoStationsOnOneBroker() {
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest a(broker, QStringLiteral("left"));
    StationUnderTest b(broker, QStringLiteral("right"));
    a.fx.writeAll({0x378, 1});
    b.fx.writeAll({0x378, 2});
    QVERIFY(a.online());
    QVERIFY(b.online());
    Watcher w;
    QVERIFY(w.open(broker));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("left", "data")), QByteArray("1"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("right", "data")), QByteArray("2"), kWait);
    QVERIFY(w.send(fleet::dataSetTopic("right"), "240"));
    QTRY_COMPARE_WITH_TIMEOUT(b.data(), 240, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("right", "data")), QByteArray("240"), kWait);
    QCOMPARE(a.data(), 1);
    QCOMPARE(w.value(topic("left", "data")), QByteArray("1"));
    // One leaving does not take the other with it.
    b.station.reset();
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("right", "availability")), QByteArray("offline"),
                              kWait);
    QCOMPARE(w.value(topic("left", "availability")), QByteArray("online"));
    QVERIFY(a.station->isConnected());
}

void TestFleetStation::brokerWithPasswords() {
    Broker broker;
    QVERIFY(broker.start({"bench:s3cret", "watch:look"}));
    StationUnderTest wrong(broker, QStringLiteral("pw"), "bench", "guess");
    QVERIFY(wrong.station->start());
    QTRY_VERIFY_WITH_TIMEOUT(wrong.station->linkText().contains(QStringLiteral("refused")), kWait);
    QVERIFY(!wrong.station->isConnected());
    wrong.station.reset();

    StationUnderTest right(broker, QStringLiteral("pw"), "bench", "s3cret");
    right.fx.writeAll({0x378, 66});
    QVERIFY(right.online());
    Watcher anonymous;
    QVERIFY(!anonymous.open(broker)); // refused without a name
    Watcher w;
    QVERIFY(w.open(broker, "watch", "look"));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("pw", "data")), QByteArray("66"), kWait);
}

void TestFleetStation::safeOutputAfterBrokerLoss_data() {
    QTest::addColumn<QString>("onClientLoss");
    QTest::addColumn<int>("after");
    QTest::newRow("SafeOnClientLoss on") << "1" << 0x0F;
    QTest::newRow("SafeOnClientLoss off") << "0" << 0xAA;
}

// Through a whole station: the broker gone longer than "MqttSafeAfter" counts as a lost client.
void TestFleetStation::safeOutputAfterBrokerLoss() {
    QFETCH(QString, onClientLoss);
    QFETCH(int, after);
    Broker broker;
    QVERIFY(broker.start());
    Fixture fx;
    fx.setAll({"SafeOutput=15", "SafeOnClientLoss=" + onClientLoss});
    OutputSafety safety(*fx.port, *fx.settings, safeoutput::resolve(*fx.settings, {}, nullptr));
    fleet::Config c;
    c.broker = *fleet::parseBrokerUrl(broker.url(), nullptr);
    c.station = QStringLiteral("safe");
    c.safeAfterSeconds = 1;
    AppContext context{*fx.port, *fx.settings, fx.notifier,
                       {},       &safety,      QStringLiteral("127.0.0.1")};
    context.fleet = &c;
    Station station(Station::Mode::Server, context);
    station.create();
    QTRY_VERIFY_WITH_TIMEOUT(station.fleet()->isConnected(), kWait);
    fx.port->writeRegister(0x378, 0xAA);
    QSignalSpy lost(station.fleet(), &FleetStation::linkLostTooLong);
    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWait);
    QCOMPARE(int(fx.port->readRegister(0x378)), after);
    station.shutdown();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (Broker::binary().isEmpty() || Broker::passwdTool().isEmpty()) {
        std::fprintf(stderr, "SKIP: no mosquitto broker here (Debian package mosquitto)\n");
        return 77;
    }
    TestFleetStation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fleetstation.moc"
