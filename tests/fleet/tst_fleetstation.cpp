// A station on a real broker: what it publishes and keeps, the commands it takes and
// refuses, a broker restart, its last will, two stations side by side, passwords.

#include "app/portpanel.h"
#include "app/safeoutput.h"
#include "app/station.h"
#include "brokerfixture.h"
#include "fixture.h"
#include "fleet/discovery.h"
#include "fleet/fleetstation.h"
#include "fleet/stationremoval.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <csignal>
#include <cstdio>

namespace {

// Upper bound in milliseconds for every wait on the broker, a link or a port change in these
// tests.
constexpr int kWait = 20000;

// A server panel on its own simulated port, joined to the broker as `name`.
struct StationUnderTest {
    // Declared first, so the port and settings exist before the panel that refers to them and are
    // destroyed after it, since members go in reverse order.
    Fixture fx;
    std::unique_ptr<PortPanel> panel;
    // Built from panel->state() and destroyed before the panel; tests may replace it with one
    // built from a changed config before starting it.
    std::unique_ptr<FleetStation> station;
    // Every logLine the station emits, in order; tests count entries by their text with filter().
    QStringList log;

    // The constructor does not start the station; online() does, so a test can swap the station or
    // its config in between, as sameNameTwice and removedWhenRenamed do.
    StationUnderTest(const Broker& broker, const QString& name, const QString& user = {},
                     const QString& password = {}) {
        panel = std::make_unique<PortPanel>(PortPanel::Role::Server, *fx.port, *fx.settings,
                                            fx.notifier);
        panel->selectPort();
        fleet::Config c = configFor(broker, name);
        c.user = user;
        c.password = password;
        station = std::make_unique<FleetStation>(panel->state(), c, createMqttLink());
        // With the station as context object, the connection ends when that station is reset or
        // replaced, so a replacement needs its own connect.
        QObject::connect(station.get(), &FleetStation::logLine, station.get(),
                         [this](const QString& line) { log << line; });
    }
    // True only if start() succeeds and the link reports connected within kWait; start() by itself
    // does not wait for the broker.
    bool online() {
        return station->start() &&
               QTest::qWaitFor([this] { return station->isConnected(); }, kWait);
    }
    // 0x378 is the data register of LPT1, the byte the station publishes and its commands set.
    int data() { return fx.port->readRegister(0x378); }
};

// Builds a topic under the station's base, e.g. "bench1" and "output/d0" give the base topic of
// bench1 followed by "/output/d0".
QString topic(const QString& station, const char* rest) {
    return fleet::baseTopic(station) + QLatin1Char('/') + QLatin1String(rest);
}

} // namespace

// Each slot that needs a broker starts its own on a fresh loopback port, so no test sees another's
// retained messages or sessions.
class TestFleetStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publishesRetainedStateAndDiscovery();
    void appliesCommands_data();
    void appliesCommands();
    void ignoresBadPayloads_data();
    void ignoresBadPayloads();
    void republishesAfterBrokerRestart();
    void commandsKeptAcrossBrokerRestart();
    void sameNameTwice_data();
    void sameNameTwice();
    void removedWhenRenamed();
    void cleanStopEndsTheSession();
    void forgetsItselfWhenTold_data();
    void forgetsItselfWhenTold();
    void forgettingNeedsTheBroker();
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
    // availability, instance, data, status, outputs, inputs, the device's discovery
    const int topics = 1 + 1 + 2 + 8 + 5 + 1;
    Watcher first;
    QVERIFY(first.open(broker));
    // Live, it may also see the removal of earlier versions' topics.
    QTRY_COMPARE_WITH_TIMEOUT(first.held(), topics, kWait);
    // One that comes later sees all of it at once: it was retained.
    Watcher w;
    QVERIFY(w.open(broker));
    const QString s = QStringLiteral("bench1");
    // Here the plain size: a watcher joining now gets only what is retained, and a retained topic
    // cleared by an empty message is no longer delivered, so the count is exact.
    QTRY_COMPARE_WITH_TIMEOUT(w.last.size(), topics, kWait);
    QCOMPARE(w.value(topic(s, "availability")), QByteArray("online"));
    // Every topic the late watcher saw must carry the retain flag; a failure prints the topic's
    // name.
    for (auto it = w.retained.cbegin(); it != w.retained.cend(); ++it)
        QVERIFY2(it.value(), qPrintable(it.key()));
    QCOMPARE(w.value(topic(s, "data")), QByteArray("5"));
    // The status is published as the register's decimal value: 0xB8 gives "184".
    QCOMPARE(w.value(topic(s, "status")), QByteArray::number(0xB8));
    QCOMPARE(w.value(topic(s, "output/d0")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "output/d1")), QByteArray("OFF"));
    QCOMPARE(w.value(topic(s, "output/d2")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "input/pin10")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "input/pin11")), QByteArray("ON"));
    QCOMPARE(w.value(topic(s, "input/pin12")), QByteArray("OFF"));
    QCOMPARE(w.value(topic(s, "input/pin15")), QByteArray("OFF"));

    QCOMPARE(w.value(topic(s, "instance")), st.station->instance().toUtf8());
    QCOMPARE(w.value(fleet::deviceConfigTopic(s)), fleet::deviceConfig(s));
    // The per-entity topics of earlier versions were cleared.
    for (const QString& old : fleet::entityConfigTopics(s))
        QVERIFY2(!w.last.contains(old), qPrintable(old));
    // Home Assistant's birth message brings discovery again (the same, retained).
    Watcher ha;
    QVERIFY(ha.open(broker));
    // The watcher first waits for the retained copy, then clears its record, so the value checked
    // below can only come from a new publication answering the birth message.
    QTRY_VERIFY_WITH_TIMEOUT(ha.last.contains(fleet::deviceConfigTopic(s)), kWait);
    ha.last.clear();
    QVERIFY(ha.send(fleet::kHomeAssistantStatusTopic, "online"));
    QTRY_COMPARE_WITH_TIMEOUT(ha.value(fleet::deviceConfigTopic(s)), fleet::deviceConfig(s), kWait);

    // A change at the port (an input grounded) goes out without a command.
    st.fx.writeAll({0x379, 0xA8}); // pin 13 (bit 4) low too
    // 0xB8 with bit 4 cleared is 0xA8; the status topic is compared without retrying, so it must
    // have arrived by the time pin 13's change has.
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
    // Each row: the data byte before, the command topic under the station's base, the payload, the
    // byte expected after; the blanks and lower-case rows show payloads are trimmed and words are
    // taken in any case.
    QTest::newRow("byte") << 0 << "data/set" << QByteArray("200") << 200;
    QTest::newRow("byte with blanks") << 9 << "data/set" << QByteArray(" 7\n") << 7;
    QTest::newRow("byte zero") << 255 << "data/set" << QByteArray("0") << 0;
    // Worked bytes: 1 | (1 << 3) = 9, 255 & ~(1 << 7) = 127, 0 ^ 1 = 1 and 3 ^ (1 << 1) = 1.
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
    // Waiting for the starting byte on the data topic first means a later value equal to `after`
    // can only come from the command; the spy is made after it, so it counts that command alone.
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("cmd", "data")), QByteArray::number(before), kWait);
    QSignalSpy applied(st.station.get(), &FleetStation::commandApplied);
    QVERIFY(w.send(fleet::baseTopic("cmd") + QLatin1Char('/') + command, payload));
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 1, kWait);
    QCOMPARE(st.data(), after);
    QCOMPARE(st.panel->dataText(), QString::number(after)); // the window shows it
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("cmd", "data")), QByteArray::number(after), kWait);
    // All eight output topics must follow the new byte, e.g. after = 9 leaves d0 and d3 ON and the
    // other six OFF.
    for (int bit = 0; bit < 8; ++bit)
        QTRY_COMPARE_WITH_TIMEOUT(w.value(fleet::outputTopic("cmd", bit)),
                                  fleet::onOff(after & (1 << bit)), kWait);
}

void TestFleetStation::ignoresBadPayloads_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("logged"); // else the broker drops it (longer than announced)
    QTest::newRow("above a byte") << "data/set" << QByteArray("256") << true;
    QTest::newRow("negative") << "data/set" << QByteArray("-1") << true;
    QTest::newRow("not a number") << "data/set" << QByteArray("abc") << true;
    QTest::newRow("empty") << "data/set" << QByteArray() << true;
    QTest::newRow("exponent") << "data/set" << QByteArray("1e2") << true;
    // 200 digits still fit in a packet, so the message reaches the station and is refused there by
    // its length.
    QTest::newRow("longer than a command") << "data/set" << QByteArray(200, '1') << true;
    QTest::newRow("longer than a packet")
        << "data/set" << QByteArray(fleet::kMaxPacketBytes + 1, '1') << false;
    QTest::newRow("unknown word") << "output/d2/set" << QByteArray("MAYBE") << true;
    QTest::newRow("number for an output") << "output/d2/set" << QByteArray("1") << true;
    // The outputs are d0 to d7, so d8 names none.
    QTest::newRow("no such output") << "output/d8/set" << QByteArray("ON") << true;
}

void TestFleetStation::ignoresBadPayloads() {
    QFETCH(QString, command);
    QFETCH(QByteArray, payload);
    QFETCH(bool, logged);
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
    // Twenty copies of the same bad message, so the log check below can tell one line per message
    // from a single first line plus one summary.
    for (int i = 0; i < 20; ++i)
        QVERIFY(w.send(t, payload));
    QVERIFY(w.send(fleet::dataSetTopic("bad"), "43"));
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 1, kWait);
    // The first argument of commandApplied is the byte written; 43 shows none of the bad payloads
    // was taken as a byte.
    QCOMPARE(applied.at(0).at(0).value<quint8>(), quint8(43));
    // MQTT 5 is the protocol version in which a client announces a maximum packet size, which the
    // "longer than a packet" row depends on.
    QCOMPARE(st.station->link().protocolVersion(), 5);
    // A message the broker dropped never reaches the station, so no "ignored" line is written at
    // all.
    if (!logged) {
        QCOMPARE(st.log.filter(QStringLiteral("ignored")).size(), 0);
        return;
    }
    QCOMPARE(st.log.filter(QStringLiteral("ignored a message")).size(), 1);
    // The summary of the other 19 may come after the good command has been applied, hence the
    // retry.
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
    // While the broker is down the link text says it keeps retrying.
    QVERIFY(st.station->linkText().contains(QStringLiteral("retrying")));
    QVERIFY(broker.start());
    // Reconnecting is not enough: the broker came back empty, so the checks below show the station
    // published its retained topics again.
    QTRY_VERIFY_WITH_TIMEOUT(st.station->isConnected(), kWait);
    Watcher w;
    QVERIFY(w.open(broker));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("again", "availability")), QByteArray("online"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("again", "data")), QByteArray("77"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!w.value(fleet::deviceConfigTopic("again")).isEmpty(), kWait);
    // Subscriptions are back as well.
    QVERIFY(w.send(fleet::outputSetTopic("again", 7), "ON"));
    // Output d7 set ON over 77 gives 77 | 128 = 205, which only a renewed subscription to the set
    // topic can produce.
    QTRY_COMPARE_WITH_TIMEOUT(st.data(), 77 | 128, kWait);
}

// The broker keeps the station's session (its subscriptions and the QoS 1 commands for
// it) across its own restart: commands sent before the station is back are applied once,
// in order. The broker saves its state on the way down (persistence in its folder).
void TestFleetStation::commandsKeptAcrossBrokerRestart() {
    Broker broker;
    // Set before start() so the written configuration turns persistence on; the second start
    // reuses the same folder and, since the port is already set, the same port.
    broker.persistent = true;
    QVERIFY(broker.start());
    StationUnderTest st(broker, QStringLiteral("kept"));
    QVERIFY(st.online());
    // Made after the station is online, so only the commands sent below are counted.
    QSignalSpy applied(st.station.get(), &FleetStation::commandApplied);
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!st.station->isConnected(), kWait);
    QVERIFY(broker.start());
    // A sender that comes first: the station waits out its back-off before it returns.
    Watcher sender;
    QVERIFY(sender.open(broker));
    constexpr int kCommands = 300;
    // i % 256 keeps every command a valid byte: 1 to 255, then 0 for 256, then 1 to 44 for 257 to
    // 300.
    for (int i = 1; i <= kCommands; ++i)
        QVERIFY(sender.send(fleet::dataSetTopic("kept"), QByteArray::number(i % 256)));
    // Records whether all 300 went out while the station was still away, the case this test is
    // about; otherwise it still passes and says so at the end.
    const bool sentFirst = !st.station->isConnected();
    QTRY_VERIFY_WITH_TIMEOUT(st.station->isConnected(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), kCommands, kWait);
    // Nothing twice: a last command is the next one applied.
    QVERIFY(sender.send(fleet::dataSetTopic("kept"), "7"));
    QTRY_COMPARE_WITH_TIMEOUT(applied.size(), kCommands + 1, kWait);
    // Each applied byte matches its position in the sending order, so none was skipped, repeated
    // or reordered.
    for (int i = 1; i <= kCommands; ++i)
        QCOMPARE(applied.at(i - 1).at(0).value<quint8>(), quint8(i % 256));
    QCOMPARE(st.data(), 7);
    if (!sentFirst)
        qInfo("the station was back before the commands were sent");
}

void TestFleetStation::sameNameTwice_data() {
    QTest::addColumn<bool>("takeOver");
    QTest::newRow("newcomer waits") << false;
    QTest::newRow("newcomer told to take over") << true;
}

// Two stations under one name: the instance each puts on the broker tells them apart, each
// says so once, and the name is held by one of them at a time.
void TestFleetStation::sameNameTwice() {
    QFETCH(bool, takeOver);
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest first(broker, QStringLiteral("twin"));
    first.fx.writeAll({0x378, 1});
    QVERIFY(first.online());
    Watcher w;
    QVERIFY(w.open(broker));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("twin", "instance")),
                              first.station->instance().toUtf8(), kWait);
    StationUnderTest second(broker, QStringLiteral("twin"));
    second.fx.writeAll({0x378, 2});
    // The station the constructor made was never started; it is replaced by one with takeOver set,
    // and its log connection goes with it, so it is made again.
    fleet::Config c = second.station->config();
    c.takeOver = takeOver;
    second.station = std::make_unique<FleetStation>(second.panel->state(), c, createMqttLink());
    QObject::connect(second.station.get(), &FleetStation::logLine, second.station.get(),
                     [&second](const QString& line) { second.log << line; });
    QVERIFY(second.station->start());
    // Without takeOver the newcomer stays off the name and only waits for it.
    if (!takeOver) {
        QTRY_COMPARE_WITH_TIMEOUT(second.log.filter("another station is online as twin").size(), 1,
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(first.log.filter("tries to join as twin").size(), 1, kWait);
        QVERIFY(!second.station->isConnected());
        QVERIFY(second.station->linkText().contains("in use by another station"));
        // The name stays with the first: commands reach it, its session is not taken.
        QVERIFY(w.send(fleet::dataSetTopic("twin"), "40"));
        QTRY_COMPARE_WITH_TIMEOUT(first.data(), 40, kWait);
        QCOMPARE(second.data(), 2);
        QVERIFY(first.station->isConnected());
        // Once the first leaves, the second takes the name by itself.
        first.station->stop();
        // On failure this prints the second station's whole log and its link text.
        QTRY_VERIFY2_WITH_TIMEOUT(second.station->isConnected(),
                                  qPrintable(second.log.join('\n') + second.station->linkText()),
                                  kWait);
        QCOMPARE(second.log.filter("is free now").size(), 1);
    } else {
        // Told to take over, the newcomer connects, and the first one learns of it and goes
        // offline.
        QTRY_VERIFY_WITH_TIMEOUT(second.station->isConnected(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(first.log.filter("another station took the name twin").size(), 1,
                                  kWait);
        QVERIFY(!first.station->isConnected());
        QCOMPARE(second.log.filter("taking the name twin").size(), 1);
    }
    // In either row the second ends up holding the name: its instance and online availability are
    // what the broker keeps.
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("twin", "instance")),
                              second.station->instance().toUtf8(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("twin", "availability")), QByteArray("online"), kWait);
    QVERIFY(w.send(fleet::dataSetTopic("twin"), "99"));
    QTRY_COMPARE_WITH_TIMEOUT(second.data(), 99, kWait);
    QVERIFY(first.data() != 99);
    // Said once each, however long they stay.
    QCOMPARE(first.log.filter("tries to join as twin").size(), 1);
    QCOMPARE(first.log.filter("took the name").size(), takeOver ? 1 : 0);
    QCOMPARE(second.log.filter("another station is online").size(), takeOver ? 0 : 1);
}

// Renamed, a station removes its former name (its retained topics and Home Assistant device)
// once.
void TestFleetStation::removedWhenRenamed() {
    Broker broker;
    QVERIFY(broker.start());
    Watcher w;
    QVERIFY(w.open(broker));
    {
        // The scope destroys the first station before the renamed one starts, as when the program
        // is run again under a new name.
        StationUnderTest before(broker, QStringLiteral("oldname"));
        QVERIFY(before.online());
        QTRY_VERIFY_WITH_TIMEOUT(!w.value(fleet::deviceConfigTopic("oldname")).isEmpty(), kWait);
        before.station->stop();
        QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("oldname", "availability")), QByteArray("offline"),
                                  kWait);
    }
    StationUnderTest after(broker, QStringLiteral("newname"));
    fleet::Config c = after.station->config();
    // The new station is told its former name, then rebuilt from that config before it starts.
    c.previousStation = QStringLiteral("oldname");
    after.station = std::make_unique<FleetStation>(after.panel->state(), c, createMqttLink());
    // Made before online(), since announced may be emitted while the link comes up.
    QSignalSpy announced(after.station.get(), &FleetStation::announced);
    QVERIFY(after.online());
    // QList::value returns an empty list when no signal came, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(announced.value(0).value(0).toString(), QStringLiteral("newname"));
    // The watcher saw "offline" earlier, so an empty value now is a removal message received live,
    // not a topic never seen.
    QTRY_VERIFY_WITH_TIMEOUT(w.value(topic("oldname", "availability")).isEmpty(), kWait);
    QVERIFY(w.value(fleet::deviceConfigTopic("oldname")).isEmpty());
    QVERIFY(w.value(topic("oldname", "data")).isEmpty());
    // A later watcher finds nothing left of the former name.
    Watcher later;
    QVERIFY(later.open(broker));
    QTRY_VERIFY_WITH_TIMEOUT(later.last.contains(fleet::deviceConfigTopic("newname")), kWait);
    // The late watcher's topics are all checked for the former name, so any retained leftover
    // fails with its topic printed.
    for (auto it = later.last.cbegin(); it != later.last.cend(); ++it)
        QVERIFY2(!it.key().contains("oldname"), qPrintable(it.key()));
}

// A clean stop says "offline" and ends the session the broker kept: commands sent while the
// program is off are not applied at its next start.
void TestFleetStation::cleanStopEndsTheSession() {
    Broker broker;
    QVERIFY(broker.start());
    StationUnderTest st(broker, QStringLiteral("leaving"));
    QVERIFY(st.online());
    st.station->stop();
    Watcher w;
    QVERIFY(w.open(broker));
    // settled() returns once the watcher's own marker has come back, after everything the broker
    // keeps was delivered to it, so the absence checks below are meaningful.
    QVERIFY(w.settled());
    QCOMPARE(w.value(topic("leaving", "availability")), QByteArray("offline"));
    // Availability stays retained as "offline", while the instance topic is gone after a clean
    // stop.
    QVERIFY(!w.last.contains(topic("leaving", "instance")));
    // sessionKept connects with the station's client id asking for a persistent session; false
    // means the broker had dropped the old one.
    QCOMPARE(sessionKept(broker, QStringLiteral("leaving")), std::optional<bool>(false));
}

void TestFleetStation::forgetsItselfWhenTold_data() {
    QTest::addColumn<bool>("holderOnline");
    QTest::addColumn<bool>("takeOver");
    QTest::addColumn<int>("exitCode");
    // Rows: whether the holder of the name is still online, whether the removal may take over, and
    // the exit code expected; only an online holder without takeOver keeps the name.
    QTest::newRow("left before") << false << false << int(StationRemoval::kExitRemoved);
    QTest::newRow("online: refused") << true << false << int(StationRemoval::kExitNotRemoved);
    QTest::newRow("online: taken over") << true << true << int(StationRemoval::kExitRemoved);
}

// Every retained topic and the Home Assistant device go, confirmed by the broker before the
// link leaves; a run online with the name keeps it unless told to take over.
void TestFleetStation::forgetsItselfWhenTold() {
    QFETCH(bool, holderOnline);
    QFETCH(bool, takeOver);
    QFETCH(int, exitCode);
    Broker broker;
    QVERIFY(broker.start());
    const QString name = QStringLiteral("gone");
    StationUnderTest holder(broker, name);
    QVERIFY(holder.online());
    Watcher w;
    QVERIFY(w.open(broker));
    QTRY_VERIFY_WITH_TIMEOUT(!w.value(fleet::deviceConfigTopic(name)).isEmpty(), kWait);
    if (!holderOnline) {
        holder.station->stop();
        QTRY_COMPARE_WITH_TIMEOUT(w.value(topic(name, "availability")), QByteArray("offline"),
                                  kWait);
    }
    fleet::Config c = configFor(broker, name);
    c.takeOver = takeOver;
    StationRemoval removal(c, createMqttLink());
    QSignalSpy done(&removal, &StationRemoval::finished);
    removal.start();
    QVERIFY(done.wait(kWait));
    // finished carries the exit code first and the line to show second.
    QCOMPARE(done.at(0).at(0).toInt(), exitCode);
    const QString line = done.at(0).at(1).toString();
    Watcher later;
    QVERIFY(later.open(broker));
    QVERIFY(later.settled());
    if (exitCode == StationRemoval::kExitRemoved) {
        QVERIFY2(line.contains(QStringLiteral("gone removed")), qPrintable(line));
        // Every topic in retainedTopics for the name must be gone from a watcher that joined after
        // the removal.
        for (const QString& t : fleet::retainedTopics(name))
            QVERIFY2(!later.last.contains(t), qPrintable(t));
        // In the taken-over row the online holder is pushed off the broker; in the other the
        // holder had already stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!holder.station->isConnected(), kWait);
    } else {
        // The refusal line names the instance of the station that holds the name.
        QVERIFY2(line.contains(holder.station->instance()), qPrintable(line));
        QCOMPARE(later.value(topic(name, "availability")), QByteArray("online"));
        QCOMPARE(later.value(fleet::deviceConfigTopic(name)), fleet::deviceConfig(name));
        QVERIFY(holder.station->isConnected());
    }
}

// Not reached: not removed, and said so with the reason (after saying at once that it retries).
void TestFleetStation::forgettingNeedsTheBroker() {
    Broker closed; // a free port nobody listens on
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    closed.port = probe.serverPort();
    // Closing the probe frees the port, so connection attempts to it fail.
    probe.close();
    StationRemoval removal(configFor(closed, QStringLiteral("gone")), createMqttLink());
    // Bounds how long the removal keeps retrying, so finished arrives within kWait.
    removal.setDeadline(1500);
    QSignalSpy said(&removal, &StationRemoval::logLine);
    QSignalSpy done(&removal, &StationRemoval::finished);
    removal.start();
    QVERIFY(done.wait(kWait));
    QCOMPARE(done.at(0).at(0).toInt(), int(StationRemoval::kExitNotRemoved));
    QVERIFY2(done.at(0).at(1).toString().contains(QStringLiteral("not removed")),
             qPrintable(done.at(0).at(1).toString()));
    QVERIFY(!said.isEmpty());
    // The first line said is the notice that it retries, before the final one.
    QVERIFY2(said.at(0).at(0).toString().contains(QStringLiteral("retrying")),
             qPrintable(said.at(0).at(0).toString()));
}

void TestFleetStation::lastWillWhenTheProgramEnds_data() {
    QTest::addColumn<int>("signalNumber");
    // SIGKILL cannot be caught, so "offline" can then come only from the last will the broker
    // holds; SIGTERM can be handled by the program, and both rows expect "offline".
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("terminated") << int(SIGTERM);
}

// Through the program's own start-up path: the executable, headless, with --mqtt.
void TestFleetStation::lastWillWhenTheProgramEnds() {
    QFETCH(int, signalNumber);
    // VELUMOR_APP names the program's executable; without it the test is skipped, not failed.
    const QString app = qEnvironmentVariable("VELUMOR_APP");
    if (app.isEmpty())
        QSKIP("VELUMOR_APP is not set");
    Broker broker;
    QVERIFY(broker.start());
    Watcher w;
    QVERIFY(w.open(broker));
    QTemporaryDir dir;
    QProcess velumor;
    // The program's own output goes straight to the test's output, to help read a failure.
    velumor.setProcessChannelMode(QProcess::ForwardedChannels);
    // A simulated port with its state and a settings file in the temporary folder, so the program
    // touches no real port.
    velumor.start(app, {"--headless", "--server", "--settings", dir.filePath("settings.ini"),
                        "--sim-state", dir.filePath("sim"), "--port-backend", "sim", "--mqtt",
                        broker.url(), "--station", "will1"});
    QVERIFY(velumor.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "availability")), QByteArray("online"), kWait);
    // The test expects a fresh simulated port to start with data byte 0.
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "data")), QByteArray("0"), kWait);
    // It takes commands as a station in a window does.
    QVERIFY(w.send(fleet::dataSetTopic("will1"), "12"));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "data")), QByteArray("12"), kWait);
    ::kill(pid_t(velumor.processId()), signalNumber);
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("will1", "availability")), QByteArray("offline"),
                              kWait);
    // The program must actually end after the signal, not only go offline.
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
    // Set for every row; the first two rows fail on their own reason before the password matters.
    env.insert(fleet::kPasswordEnv, "pw");
    velumor.setProcessEnvironment(env);
    velumor.start(app,
                  QStringList{"--headless", "--server", "--settings", dir.filePath("settings.ini"),
                              "--sim-state", dir.filePath("sim"), "--port-backend", "sim"} +
                      options);
    QVERIFY(velumor.waitForFinished(kWait));
    // Exit code 2 marks a refusal at start-up, with the reason written to standard error.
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
    // The other station's byte and its published data are untouched by the command to "right".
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
    // Two accounts as "name:password": one for the station, one for the watcher.
    QVERIFY(broker.start({"bench:s3cret", "watch:look"}));
    StationUnderTest wrong(broker, QStringLiteral("pw"), "bench", "guess");
    QVERIFY(wrong.station->start());
    // A wrong password shows as "refused" in the link text, and the station stays disconnected.
    QTRY_VERIFY_WITH_TIMEOUT(wrong.station->linkText().contains(QStringLiteral("refused")), kWait);
    QVERIFY(!wrong.station->isConnected());
    // Reset before the right station starts under the same name, so the two never compete for it.
    wrong.station.reset();

    StationUnderTest right(broker, QStringLiteral("pw"), "bench", "s3cret");
    right.fx.writeAll({0x378, 66});
    QVERIFY(right.online());
    Watcher anonymous;
    // The broker was started with accounts, so it refuses anonymous access.
    QVERIFY(!anonymous.open(broker)); // refused without a name
    Watcher w;
    QVERIFY(w.open(broker, "watch", "look"));
    QTRY_COMPARE_WITH_TIMEOUT(w.value(topic("pw", "data")), QByteArray("66"), kWait);
}

void TestFleetStation::safeOutputAfterBrokerLoss_data() {
    QTest::addColumn<QString>("onClientLoss");
    QTest::addColumn<int>("after");
    // SafeOutput=15 is 0x0F: with SafeOnClientLoss on, the 0xAA written before the loss is
    // replaced by it; off, 0xAA stays.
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
    // One second keeps the wait short; the broker being gone longer than this counts as a lost
    // client.
    c.safeAfterSeconds = 1;
    AppContext context{*fx.port, *fx.settings, fx.notifier,
                       {},       &safety,      QStringLiteral("127.0.0.1")};
    context.fleet = &c;
    Station station(Station::Mode::Server, context);
    station.create();
    QTRY_VERIFY_WITH_TIMEOUT(station.fleet()->isConnected(), kWait);
    // Written after the link is up, so it is the byte on the port when the broker goes.
    fx.port->writeRegister(0x378, 0xAA);
    // Made before the broker stops, so the one emission is caught.
    QSignalSpy lost(station.fleet(), &FleetStation::linkLostTooLong);
    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWait);
    // Read after the signal, so the safe byte, where it applies, has already been written.
    QCOMPARE(int(fx.port->readRegister(0x378)), after);
    station.shutdown();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Every test here needs the broker, and brokerWithPasswords its password tool; 77 is the exit
    // status Automake-style test harnesses read as a skipped test.
    if (Broker::binary().isEmpty() || Broker::passwdTool().isEmpty()) {
        std::fprintf(stderr, "SKIP: no mosquitto broker here (Debian package mosquitto)\n");
        return 77;
    }
    TestFleetStation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fleetstation.moc"
