/*
 * Tests PortState, which holds the last data and status bytes read from a port and emits signals
 * for them. The tests write registers directly on f.port and then call refresh or selectAddresses.
 * They check the held bytes, the pin levels taken from the status byte, and how many signals fire.
 * The bytes update only when refresh or selectAddresses reads them. A write alone updates no held
 * byte.
 */
#include "fixture.h"
#include "io/portstate.h"

#include <QSignalSpy>

class TstPortState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pinLevels_data();
    void pinLevels();
    void readingsAndChanges();
    void probeReadingsAreStatus();
};

// Each input pin's level is its own status bit (pins::bitOfPin), whatever the others do.
void TstPortState::pinLevels_data() {
    QTest::addColumn<int>("status");
    // The string holds one character per pin, in the order 10, 11, 12, 13, 15.
    QTest::addColumn<QString>("levels"); // pins 10 11 12 13 15
    QTest::newRow("all high") << 0xF8 << "11111";
    QTest::newRow("all low") << 0x00 << "00000";
    // Pin 10 sits on status bit 6, so 0x40 gives "10000".
    QTest::newRow("bit 6 only: pin 10") << 0x40 << "10000";
    QTest::newRow("bit 7 only: pin 11") << 0x80 << "01000";
    QTest::newRow("bit 5 only: pin 12") << 0x20 << "00100";
    QTest::newRow("bit 4 only: pin 13") << 0x10 << "00010";
    QTest::newRow("bit 3 only: pin 15") << 0x08 << "00001";
    // Bits 0 to 2 belong to no input pin, so 0x07 reads all low.
    QTest::newRow("low bits are no pins") << 0x07 << "00000";
}

void TstPortState::pinLevels() {
    QFETCH(int, status);
    Fixture f;
    PortState state(*f.port);
    // No status byte is held before the first refresh, so every pin reads low.
    QVERIFY(!state.pinLevel(10)); // nothing read yet
    f.port->writeRegister(state.statusAddress(), quint8(status));
    state.refresh();
    QString levels;
    for (int pin : {10, 11, 12, 13, 15})
        levels += state.pinLevel(pin) ? QLatin1Char('1') : QLatin1Char('0');
    QTEST(levels, "levels");
    // Pin 2 is an output and maps to no status bit, so it reads false.
    QVERIFY(!state.pinLevel(2)); // an output pin has no status bit
}

// A write reads back without refreshing; a refresh signals only what changed.
void TstPortState::readingsAndChanges() {
    Fixture f;
    PortState state(*f.port);
    QVERIFY(!state.dataByte() && !state.statusByte());
    QSignalSpy data(&state, &PortState::dataByteChanged);
    QSignalSpy status(&state, &PortState::statusByteChanged);
    QSignalSpy refreshed(&state, &PortState::refreshed);
    f.port->writeRegister(state.statusAddress(), 95);
    QCOMPARE(int(state.write(9)), 9);
    // write returns the byte at once but emits dataByteChanged only at the next refresh.
    QCOMPARE(data.count(), 0);
    state.refresh();
    QCOMPARE(state.dataByte(), std::optional<quint8>(9));
    QCOMPARE(state.statusByte(), std::optional<quint8>(95));
    QCOMPARE(data.count(), 1);
    QCOMPARE(status.count(), 1);
    state.write(10);
    state.refresh();
    QCOMPARE(data.count(), 2);
    QCOMPARE(data.last().at(0).toInt(), 10);
    // The status still reads 95, so this refresh emits no statusByteChanged, although refreshed
    // fires on both refreshes.
    QCOMPARE(status.count(), 1); // the status did not change
    QCOMPARE(refreshed.count(), 2);
}

void TstPortState::probeReadingsAreStatus() {
    Fixture f;
    f.port->writeRegister(0x379, 127);
    PortState state(*f.port);
    QSignalSpy addresses(&state, &PortState::addressesChanged);
    // The probe reads 127 at 0x379, which picks 0x378 and keeps 127 as the status byte, while the
    // data byte stays unknown.
    state.selectAddresses(*f.settings, portaddress::Probe::StatusRegisters);
    QCOMPARE(addresses.count(), 1);
    QCOMPARE(state.dataAddress(), quint16(0x378));
    QCOMPARE(state.statusByte(), std::optional<quint8>(127));
    QVERIFY(!state.dataByte());
}

QTEST_GUILESS_MAIN(TstPortState)
#include "tst_portstate.moc"
