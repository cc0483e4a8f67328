/*
 * Tests how portaddress picks a parallel port's data and status addresses, and how it parses a
 * typed address or byte value. Each selection row builds a Fixture, stores the settings, writes
 * the listed registers on the simulated port, and then calls selectPortAddress. A server row
 * probes the data registers and a client row probes the status registers. The row then compares
 * the two returned address strings. The parse tests map a rejected input to -1, so one int column
 * covers both success and refusal.
 */
#include "fixture.h"
#include "io/portaddress.h"

class TstPortAddress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void selection_data();
    void selection();
    void probeShowsReadings();
    void userAddresses_data();
    void userAddresses();
    void userValues_data();
    void userValues();
};

void TstPortAddress::selection_data() {
    // Each entry is a "key=value" string handed to Fixture::setAll, so an empty list leaves the
    // settings store empty.
    QTest::addColumn<QStringList>("settings"); // key=value pairs
    // The list is read in pairs: {0x379, 255, 0x279, 120} writes 255 to 0x379 and then 120 to
    // 0x279.
    QTest::addColumn<QList<int>>("registers"); // address, value pairs written before
    // True selects Probe::DataRegisters and false selects Probe::StatusRegisters, as the call in
    // selection() shows.
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("status");

    QTest::newRow("empty store probes LPT1") << QStringList{} << QList<int>{} << false << "&H378"
                                             << "&H379";
    QTest::newRow("no port anywhere falls back to LPT1")
        << QStringList{} << QList<int>{0x379, 255} << false << "&H378"
        << "&H379";
    // LPT1's status register reads 255 and LPT2's reads 120, and this row expects LPT2 to be
    // picked.
    QTest::newRow("client finds LPT2 status")
        << QStringList{} << QList<int>{0x379, 255, 0x279, 120} << false << "&H278"
        << "&H279";
    // The data registers read 255 at 0x378 and 0 at 0x278, and a server probing them is expected
    // to pick 0x278.
    QTest::newRow("server probes data registers")
        << QStringList{} << QList<int>{0x378, 255, 0x278, 0} << true << "&H278"
        << "&H279";
    // These are the same register writes as the server row, but a client probes the status
    // registers, which this row never writes, so LPT1 stays.
    QTest::newRow("client on the same port keeps LPT1")
        << QStringList{} << QList<int>{0x378, 255, 0x278, 0} << false << "&H378"
        << "&H379";
    QTest::newRow("Lpt3 fixed, no probing")
        << QStringList{"Lpt3=1", "LptAuto=0"} << QList<int>{} << false << "&H3BC"
        << "&H3BD";
    QTest::newRow("LptAuto 0 and nothing else gives LPT1")
        << QStringList{"Lpt1=0", "Lpt2=0", "Lpt3=0", "LptAuto=0"} << QList<int>{0x379, 255} << false
        << "&H378"
        << "&H379";
    // Both Lpt1 and Lpt2 are set to 1, and LPT2's addresses are expected.
    QTest::newRow("later key wins")
        << QStringList{"Lpt1=1", "Lpt2=1", "LptAuto=0"} << QList<int>{} << false << "&H278"
        << "&H279";
    // Lpt3=1 without LptAuto=0 still probes, and with an empty register store the probe's LPT1
    // replaces the fixed LPT3.
    QTest::newRow("unset LptAuto probes after a fixed choice")
        << QStringList{"Lpt3=1"} << QList<int>{} << false << "&H378"
        << "&H379";
    QTest::newRow("failed probe keeps the fixed choice")
        << QStringList{"Lpt2=1"} << QList<int>{0x379, 255} << false << "&H278"
        << "&H279";
}

void TstPortAddress::selection() {
    QFETCH(QStringList, settings);
    QFETCH(QList<int>, registers);
    QFETCH(bool, server);
    Fixture f;
    f.setAll(settings);
    f.writeAll(registers);
    // The trailing {} passes no reading callback.
    const auto pair = portaddress::selectPortAddress(
        *f.settings, *f.port,
        server ? portaddress::Probe::DataRegisters : portaddress::Probe::StatusRegisters, {});
    QTEST(pair.data, "data");
    QTEST(pair.status, "status");
}

void TstPortAddress::probeShowsReadings() {
    Fixture f;
    f.port->writeRegister(0x379, 255);
    f.port->writeRegister(0x279, 255);
    QList<int> shown;
    portaddress::selectPortAddress(*f.settings, *f.port, portaddress::Probe::StatusRegisters,
                                   [&](quint8 s) { shown << s; });
    // Only 0x379 and 0x279 were written, yet three readings of 255 are expected.
    QCOMPARE(shown, (QList<int>{255, 255, 255}));
}

void TstPortAddress::userAddresses_data() {
    QTest::addColumn<QString>("text");
    // -1 stands for a rejected text, so one int column holds both outcomes.
    QTest::addColumn<int>("address"); // -1: rejected
    QTest::newRow("0x") << "0x378" << 0x378;
    QTest::newRow("h suffix") << "378h" << 0x378;
    QTest::newRow("&H") << "&H378" << 0x378;
    QTest::newRow("lower &h") << "&h3bd" << 0x3BD;
    QTest::newRow("decimal") << "888" << 888;
    // 0xFFFF is accepted and 0x10000 is refused, so the bound is that of a 16-bit address.
    QTest::newRow("highest") << "0xFFFF" << 0xFFFF;
    QTest::newRow("too big decimal") << "65536" << -1;
    QTest::newRow("too big hex") << "0x10000" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("junk") << "lpt1" << -1;
    // Hex digits need a 0x, h or &H marker, and without one "3BC" is neither decimal nor hex.
    QTest::newRow("bare hex digits") << "3BC" << -1;
}

void TstPortAddress::userAddresses() {
    QFETCH(QString, text);
    QFETCH(int, address);
    const auto parsed = portaddress::parseUserAddress(text);
    QCOMPARE(parsed ? int(*parsed) : -1, address);
}

void TstPortAddress::userValues_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("decimal") << "129" << 129;
    QTest::newRow("hex") << "0xff" << 255;
    QTest::newRow("256") << "256" << -1;
    QTest::newRow("negative") << "-1" << -1;
    // Unlike the server Set rule, a fraction is refused here rather than rounded.
    QTest::newRow("fraction") << "2.5" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("hex too big") << "0x100" << -1;
}

void TstPortAddress::userValues() {
    QFETCH(QString, text);
    QFETCH(int, value);
    const auto parsed = portaddress::parseUserValue(text);
    QCOMPARE(parsed ? int(*parsed) : -1, value);
}

QTEST_GUILESS_MAIN(TstPortAddress)
#include "tst_portaddress.moc"
