// The client window's remote panel driving a station through a real broker: the same
// Set, Reset, Check and IF INR as with a TCP server.

#include "app/portpanel.h"
#include "app/station.h"
#include "fixture.h"
#include "fleet/fleetdirectory.h"
#include "fleet/fleetremote.h"
#include "fleet/fleetstation.h"
#include "publishedstation.h"
#include "remote/clientsession.h"
#include "remote/serversession.h"
#include "script/scriptinterpreter.h"

#include <QSignalSpy>
#include <cstdio>

namespace {

constexpr int kWait = 20000;

// The station driven: its own simulated port, published on the broker.
struct Far : PublishedStation {
    Far(const Broker& broker, const QString& name)
        : PublishedStation(broker, name, {0x378, 3, 0x379, 0xF8}) {}
};

// The client station whose remote panel drives it.
struct Near {
    Fixture fx;
    fleet::Config config;
    AppContext context{*fx.port, *fx.settings, fx.notifier, QString()};
    std::unique_ptr<Station> station;
    explicit Near(const Broker& broker) : config(configFor(broker, QStringLiteral("near"))) {
        context.fleet = &config;
        station = std::make_unique<Station>(Station::Mode::Client, context);
        station->create();
    }
    ClientSession& client() { return *station->client(); }
    void set(const QString& value) {
        station->panel().setValueText(value);
        client().sendValue();
    }
    bool sees(const QString& name) {
        return station->fleetDirectory()->stations().value(name).online;
    }
};

} // namespace

class TestFleetRemote : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void targetSetsByteAndAnswersTyped();
    void panelDrivesStation();
    void scriptSeesRemoteInput();
    void stationGoneAndBack();
    void tcpServerLeftWithClose();
};

// The target on its own: a set publishes the byte itself, and a status request is
// answered with the station's bytes once it shows the byte set.
void TestFleetRemote::targetSetsByteAndAnswersTyped() {
    Broker broker;
    QVERIFY(broker.start());
    Far far(broker, "far");
    FleetDirectory directory(configFor(broker, "viewer"), createMqttLink());
    QString error;
    QVERIFY2(directory.start(&error), qPrintable(error));
    FleetRemote target(directory);
    QVERIFY(!target.setData(1)); // no station chosen
    QVERIFY(!target.requestStatus());
    QList<RemoteReply> replies;
    connect(&target, &RemoteTarget::replied, this,
            [&replies](const RemoteReply& reply) { replies.append(reply); });
    target.select("far");
    QTRY_COMPARE_WITH_TIMEOUT(target.connection(), RemoteTarget::Connection::Online, kWait);

    QVERIFY(target.setData(200));
    QVERIFY(target.requestStatus());
    QVERIFY(target.requestStatus()); // answered by the same reply
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, kWait);
    QCOMPARE(far.data(), 200);
    const RemoteReply& reply = replies.first();
    QCOMPARE(reply.kind, RemoteReply::Kind::Status);
    QCOMPARE(reply.reading.data, std::optional<quint8>(200));
    QCOMPARE(reply.reading.status, std::optional<quint8>(quint8(far.status())));
    // The log line a server would have sent for the same bytes.
    QCOMPARE(reply.text, QStringLiteral("200       %1").arg(far.status()));
    QCOMPARE(reply.reading.statusText, QString::number(far.status()));
}

void TestFleetRemote::panelDrivesStation() {
    Broker broker;
    QVERIFY(broker.start());
    Far far(broker, "far");
    Near near(broker);
    QTRY_VERIFY_WITH_TIMEOUT(near.sees("far"), kWait);
    ClientSession& client = near.client();
    QVERIFY(!client.useStation(QString()));
    QVERIFY(client.useStation("far"));
    QCOMPARE(client.brokerStation(), QString("far"));
    QVERIFY(client.connected());
    QCOMPARE(client.statusText(), QString("Connected to far via MQTT"));
    QCOMPARE(client.targetAddress(), QString("far via MQTT"));

    // Set writes the station's port, and Check right after it answers with the new
    // data and the status read after it, as a server does.
    near.set("42");
    QTRY_COMPARE_WITH_TIMEOUT(far.data(), 42, kWait);
    near.set("77");
    client.checkRemote();
    QTRY_COMPARE_WITH_TIMEOUT(client.remoteDataText(), QString("77"), kWait);
    QCOMPARE(client.remoteStatusText(), QString::number(far.status()));
    QCOMPARE(client.remoteStatus(), std::optional<quint8>(quint8(far.status())));
    QCOMPARE(client.remoteData(), std::optional<quint8>(77));
    QCOMPARE(client.remoteDataBits(), QString("01001101"));
    QVERIFY(client.replyLog().contains("77"));

    // Reset means 0; a value no server takes publishes nothing.
    client.resetRemote();
    QTRY_COMPARE_WITH_TIMEOUT(far.data(), 0, kWait);
    QSignalSpy written(far.fx.port.get(), &Port::written);
    near.set("300");
    // Back to TCP: Connect leaves the station; a Set then goes nowhere near it.
    client.setServerAddress("127.0.0.1");
    client.connectToServer();
    QCOMPARE(client.brokerStation(), QString());
    near.set("5");
    QVERIFY(client.useStation("far"));
    near.set("9");
    QTRY_COMPARE_WITH_TIMEOUT(far.data(), 9, kWait);
    QCOMPARE(written.count(), 1); // only the 9
}

void TestFleetRemote::scriptSeesRemoteInput() {
    Broker broker;
    QVERIFY(broker.start());
    Far far(broker, "far");
    Near near(broker);
    QTRY_VERIFY_WITH_TIMEOUT(near.sees("far"), kWait);
    ClientSession& client = near.client();
    QVERIFY(client.useStation("far"));
    // Pin 13 grounded: the status the script waits for.
    const int idle = far.status();
    far.fx.writeAll({0x379, idle & ~0x10});
    const int grounded = far.status();
    far.fx.writeAll({0x379, idle});
    QVERIFY(grounded != idle && grounded >= 100);
    client.autoCheckTimer().setInterval(100);
    client.setAutoCheckRemote(true);
    ScriptInterpreter& script = near.station->interpreter();
    script.setStartWait(0);
    script.setScript(QStringLiteral("IF INR %1 200P\r\nSLEEP 50MS\r\n{LOOP}\r\n").arg(grounded));
    script.startOrStop();
    QVERIFY(script.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(client.remoteStatusText(), QString::number(idle), kWait);
    QCOMPARE(int(near.fx.port->readRegister(0x378)), 0);
    // The input switched on at the station reaches the script through the broker.
    far.fx.writeAll({0x379, grounded});
    QTRY_COMPARE_WITH_TIMEOUT(int(near.fx.port->readRegister(0x378)), 200, kWait);
    script.stop();
}

void TestFleetRemote::stationGoneAndBack() {
    Broker broker;
    QVERIFY(broker.start());
    Near near(broker);
    ClientSession& client = near.client();
    // A name nobody has (yet): chosen, but not reachable.
    QVERIFY(client.useStation("later"));
    QVERIFY(!client.connected());
    QCOMPARE(client.statusText(), QString("later offline via MQTT"));
    QVERIFY(!client.setRemoteData(1));
    {
        Far later(broker, "later");
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWait);
        QCOMPARE(client.statusText(), QString("Connected to later via MQTT"));
        near.set("6");
        QTRY_COMPARE_WITH_TIMEOUT(later.data(), 6, kWait);
    } // says "offline" as it goes
    QTRY_VERIFY_WITH_TIMEOUT(!client.connected(), kWait);
    QCOMPARE(client.statusText(), QString("later offline via MQTT"));
    // The broker gone: the panel says so too.
    QVERIFY(client.useStation("later"));
    client.disconnectFromServer();
    QCOMPARE(client.brokerStation(), QString());
    QCOMPARE(client.statusText(), QString("Idle...."));
}

// Choosing a station leaves a TCP server as Disconnect does: with "Close", which the
// server does not take for a lost client (no safe byte there).
void TestFleetRemote::tcpServerLeftWithClose() {
    Broker broker;
    QVERIFY(broker.start());
    Fixture serverFx;
    AppContext serverContext{*serverFx.port, *serverFx.settings, serverFx.notifier, QString()};
    Station server(Station::Mode::Server, serverContext);
    server.server()->tcp().setListenAddress(QHostAddress::LocalHost);
    server.server()->setPort(0);
    server.create();
    QSignalSpy lost(server.server(), &ServerSession::clientLost);
    Far far(broker, "far");
    Near near(broker);
    ClientSession& client = near.client();
    client.setPort(server.server()->tcp().listeningPort());
    client.setServerAddress("127.0.0.1");
    client.connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(server.server()->connected() && client.connected(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(near.sees("far"), kWait);
    QVERIFY(client.useStation("far"));
    QTRY_VERIFY_WITH_TIMEOUT(!server.server()->connected(), kWait);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(client.statusText(), QString("Connected to far via MQTT"));
    const int serverData = serverFx.port->readRegister(0x378);
    near.set("12");
    QTRY_COMPARE_WITH_TIMEOUT(far.data(), 12, kWait);
    QCOMPARE(int(serverFx.port->readRegister(0x378)), serverData);
    server.shutdown();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (Broker::binary().isEmpty()) {
        std::fprintf(stderr, "SKIP: no mosquitto broker here (Debian package mosquitto)\n");
        return 77;
    }
    TestFleetRemote test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fleetremote.moc"
