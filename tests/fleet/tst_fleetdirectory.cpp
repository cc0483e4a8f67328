// The stations a client sees on a real broker: appearing, changing, leaving, and driven
// through the broker.

#include "app/portpanel.h"
#include "app/stationlist.h"
#include "fixture.h"
#include "fleet/fleetdirectory.h"
#include "fleet/fleetstation.h"
#include "publishedstation.h"

#include <QSignalSpy>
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
    void boundedUnderAFloodOfNames();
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

// Thousands of made-up names: the list keeps at most its limit, pushes out the station
// offline longest, never a live one, and every message touches one row of the window's
// list (no rebuild), so a change at a real station costs the same as before the flood.
void TestFleetDirectory::boundedUnderAFloodOfNames() {
    Broker broker;
    QVERIFY(broker.start());
    Bench real(broker, "real", 3);
    QTRY_VERIFY_WITH_TIMEOUT(real.station->isConnected(), kWait);
    fleet::Config c = configFor(broker, "viewer");
    c.stationLimit = 300;
    FleetDirectory dir(c, createMqttLink());
    StationList list(dir);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QString error;
    QVERIFY2(dir.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(dir.station("real").online, kWait);
    Watcher w;
    QVERIFY(w.open(broker));
    constexpr int kNames = 2000;
    for (int i = 0; i < kNames; ++i) {
        const QString name = QStringLiteral("fake%1").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY(w.send(fleet::availabilityTopic(name), "offline"));
        QVERIFY(w.send(fleet::dataTopic(name), "1"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(dir.stations().size() + dir.leftOut(), qint64(kNames + 1), kWait);
    QCOMPARE(dir.stations().size(), 300);
    QCOMPARE(list.rowCount(), 300);
    QVERIFY(dir.stations().contains("real"));
    QVERIFY(dir.stations().contains("fake1999")); // the newest stay
    QVERIFY(!dir.stations().contains("fake0000"));
    QCOMPARE(list.countText(), QStringLiteral("300 stations (at most 300; 1701 left out)"));
    // Rows one at a time, never the whole list again.
    QCOMPARE(reset.size(), 0);
    for (const QSignalSpy* spy : {&inserted, &removed})
        for (const QList<QVariant>& args : *spy)
            QCOMPARE(args.at(1).toInt(), args.at(2).toInt());
    for (const QList<QVariant>& args : changed)
        QCOMPARE(args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row());
    QCOMPARE(inserted.size() - removed.size(), 300);
    // The real station is still driven and shown, by one changed row.
    changed.clear();
    QVERIFY(dir.setData("real", 9));
    QTRY_COMPARE_WITH_TIMEOUT(dir.station("real").data, std::optional<quint8>(9), kWait);
    QVERIFY(!changed.isEmpty());
    for (const QList<QVariant>& args : changed)
        QCOMPARE(args.at(0).toModelIndex().data(StationList::kNameRole).toString(),
                 QStringLiteral("real"));
    // Every listed station online: a new name is left out, not a live one pushed out.
    fleet::Config tiny = configFor(broker, "viewer2");
    tiny.stationLimit = 1;
    FleetDirectory small(tiny, createMqttLink());
    QVERIFY(small.start(&error));
    QTRY_VERIFY_WITH_TIMEOUT(small.station("real").online, kWait);
    QVERIFY(w.send(fleet::availabilityTopic("late"), "online"));
    QTRY_VERIFY_WITH_TIMEOUT(small.leftOut() > 0, kWait);
    QCOMPARE(small.stations().keys(), QStringList{"real"});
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
