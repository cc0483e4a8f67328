// The stations a client sees on a real broker: appearing, changing, leaving, and driven
// through the broker.

#include "app/portpanel.h"
#include "fixture.h"
#include "fleet/fleetdirectory.h"
#include "fleet/fleetstation.h"
#include "publishedstation.h"

#include <cstdio>

namespace {

constexpr int kWait = 20000;

struct Bench : PublishedStation {
    Bench(const Broker& broker, const QString& name, int data)
        : PublishedStation(broker, name, {0x378, data}) {}
};

} // namespace

class TestFleetDirectory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seesAndDrivesStations();
};

void TestFleetDirectory::seesAndDrivesStations() {
    Broker broker;
    QVERIFY(broker.start());
    Bench a(broker, "a1", 3);
    Bench b(broker, "b2", 200);
    QTRY_VERIFY_WITH_TIMEOUT(a.station->isConnected() && b.station->isConnected(), kWait);
    // The directory comes later: what it knows at once is what was retained.
    FleetDirectory dir(configFor(broker, "viewer"), createMqttLink());
    QString error;
    QVERIFY2(dir.start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(dir.stations().keys(), QStringList({"a1", "b2"}), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(dir.stations().value("a1").online, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(dir.stations().value("b2").data, std::optional<quint8>(200), kWait);
    QVERIFY(dir.stations().value("b2").status.has_value());

    // Driven through the broker, seen live.
    QVERIFY(dir.setData("a1", 96));
    QTRY_COMPARE_WITH_TIMEOUT(int(a.fx.port->readRegister(0x378)), 96, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(dir.stations().value("a1").data, std::optional<quint8>(96), kWait);
    QVERIFY(dir.setOutput("a1", 0, fleet::OutputCommand::Toggle));
    QTRY_COMPARE_WITH_TIMEOUT(dir.stations().value("a1").data, std::optional<quint8>(97), kWait);
    QCOMPARE(int(b.fx.port->readRegister(0x378)), 200);
    QVERIFY(!dir.setData("a/#", 1));

    b.station.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!dir.stations().value("b2").online, kWait);
    QVERIFY(dir.stations().value("a1").online);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (Broker::binary().isEmpty() || Broker::passwdTool().isEmpty()) {
        std::fprintf(stderr, "SKIP: no mosquitto broker here (Debian package mosquitto)\n");
        return 77;
    }
    TestFleetDirectory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fleetdirectory.moc"
