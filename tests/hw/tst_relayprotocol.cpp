/*
 * Tests the relayprotocol helpers without any device. They parse a relay count from a product
 * string, build the 9-byte feature reports, decode a state report, and choose the commands that
 * take a board from one set of relay bits to another. shown() turns a list of command reports into
 * compact text so table rows can state the expected commands. commandsReachTheTarget replays each
 * command list as a board does, over whole ranges of inputs, and checks the end state.
 */
#include "hw/hidrelay/relayprotocol.h"

#include <QTest>

namespace {

// "ff 01" for the command bytes of a report (report number and padding left out).
QString shown(const QList<QByteArray>& commands) {
    QStringList out;
    for (const QByteArray& c : commands) {
        QByteArray bytes = c.mid(1);
        while (bytes.endsWith('\0') && bytes.size() > 1)
            bytes.chop(1);
        out << QString::fromLatin1(bytes.toHex(' '));
    }
    return out.join(QStringLiteral(" | "));
}

} // namespace

class TstRelayProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void relayCount_data();
    void relayCount();
    void commandReports();
    void decodeState_data();
    void decodeState();
    void commandsFor_data();
    void commandsFor();
    void commandsReachTheTarget();
};

void TstRelayProtocol::relayCount_data() {
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("relays"); // 0: not a relay board
    QTest::newRow("one") << "USBRelay1" << 1;
    QTest::newRow("two") << "USBRelay2" << 2;
    QTest::newRow("four") << "USBRelay4" << 4;
    QTest::newRow("eight") << "USBRelay8" << 8;
    // A trailing space is accepted, but text before the name is not.
    QTest::newRow("trailing space") << "USBRelay2 " << 2;
    // A count of 9 is refused, and so is a missing count.
    QTest::newRow("nine") << "USBRelay9" << 0;
    QTest::newRow("no count") << "USBRelay" << 0;
    QTest::newRow("other V-USB device") << "DigiUSB" << 0;
    QTest::newRow("manufacturer in front") << "www.dcttech.com USBRelay2" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TstRelayProtocol::relayCount() {
    QFETCH(QString, product);
    QFETCH(int, relays);
    // value_or(0) maps a refused name to 0, so one int column covers both outcomes.
    QCOMPARE(relayprotocol::relayCount(product).value_or(0), relays);
}

void TstRelayProtocol::commandReports() {
    // Report number 0 first; every report is the full 9 bytes (a 1-byte set is refused).
    QCOMPARE(relayprotocol::switchCommand(3, true), QByteArray::fromHex("00ff03000000000000"));
    QCOMPARE(relayprotocol::switchCommand(8, false), QByteArray::fromHex("00fd08000000000000"));
    QCOMPARE(relayprotocol::allCommand(true), QByteArray::fromHex("00fe00000000000000"));
    QCOMPARE(relayprotocol::allCommand(false), QByteArray::fromHex("00fc00000000000000"));
    // relayMask(n) has the low n bits set: 1 gives 0x01, 4 gives 0x0F, 8 gives 0xFF.
    QCOMPARE(relayprotocol::relayMask(1), quint8(0x01));
    QCOMPARE(relayprotocol::relayMask(4), quint8(0x0F));
    QCOMPARE(relayprotocol::relayMask(8), quint8(0xFF));
}

// Each valid row is 9 bytes: report number 0, serial bytes padded with zeros, and the relay bits
// in the ninth byte. The short-serial row shows that the serial ends at its first zero byte.
void TstRelayProtocol::decodeState_data() {
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("relays");
    QTest::newRow("two relays on") << QByteArray::fromHex("00454d5530310000"
                                                          "03")
                                   << true << "EMU01" << 3;
    QTest::newRow("all eight") << QByteArray::fromHex("004142434445"
                                                      "0000"
                                                      "ff")
                               << true << "ABCDE" << 255;
    QTest::newRow("short serial") << QByteArray::fromHex("0041420000"
                                                         "00"
                                                         "0000"
                                                         "81")
                                  << true << "AB" << 0x81;
    // Without the report number the bits would be read one byte early.
    QTest::newRow("8 bytes: no report number")
        << QByteArray::fromHex("454d553031000003") << false << "" << 0;
    QTest::newRow("nothing read") << QByteArray() << false << "" << 0;
}

void TstRelayProtocol::decodeState() {
    QFETCH(QByteArray, report);
    QFETCH(bool, valid);
    QFETCH(QString, serial);
    QFETCH(int, relays);
    // When no value is expected, serial and relays are not looked at.
    const auto state = relayprotocol::decodeState(report);
    QCOMPARE(state.has_value(), valid);
    if (valid) {
        QCOMPARE(state->serial, serial);
        QCOMPARE(int(state->relays), relays);
    }
}

// from and to are relay bit sets, and the expected text uses shown()'s format. Commands run from
// the lowest relay up, whatever their direction.
void TstRelayProtocol::commandsFor_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("relays");
    QTest::addColumn<QString>("commands");
    QTest::newRow("no change") << 0x05 << 0x05 << 8 << "";
    QTest::newRow("one on") << 0x00 << 0x01 << 2 << "ff 01";
    QTest::newRow("one off") << 0x03 << 0x01 << 2 << "fd 02";
    // Relay 1 goes off before relay 2 goes on only because it is the lower relay.
    QTest::newRow("on and off") << 0x01 << 0x02 << 2 << "fd 01 | ff 02";
    QTest::newRow("relay 8") << 0x00 << 0x80 << 8 << "ff 08";
    QTest::newRow("several on, lowest first") << 0x00 << 0x0A << 4 << "ff 02 | ff 04";
    // A target equal to the board's full mask becomes one all-on, and an empty target one all-off.
    QTest::newRow("all on in one") << 0x00 << 0xFF << 8 << "fe";
    QTest::newRow("all off in one") << 0x0F << 0x00 << 4 << "fc";
    // When only one relay changes, the switch command is chosen even though all-on or all-off
    // would reach the same state.
    QTest::newRow("last one on: one switch") << 0x07 << 0x0F << 4 << "ff 04";
    QTest::newRow("last one off: one switch") << 0x01 << 0x00 << 4 << "fd 01";
    // Bits above the board are dropped before comparing: 0xFD on 2 relays is 0x01, one switch.
    QTest::newRow("bits beyond the board") << 0x00 << 0xFD << 2 << "ff 01";
    QTest::newRow("all of a 2-relay board from 255") << 0x00 << 0xFF << 2 << "fe";
    // 0xF1 cut to one relay is 0x01, equal to from, so nothing is sent.
    QTest::newRow("only bits beyond the board") << 0x01 << 0xF1 << 1 << "";
}

void TstRelayProtocol::commandsFor() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, relays);
    QFETCH(QString, commands);
    QCOMPARE(shown(relayprotocol::commandsFor(quint8(from), quint8(to), relays)), commands);
}

void TstRelayProtocol::commandsReachTheTarget() {
    // Every board size, many pairs of states: the commands, applied as a board does, reach
    // the wanted relays.
    for (int relays : {1, 2, 4, 8}) {
        const int mask = relayprotocol::relayMask(relays);
        for (int from = 0; from <= mask; ++from) {
            // On 8 relays the target steps by 7 to keep the run short. Smaller boards try every
            // byte, including bits they do not have.
            for (int to = 0; to <= 255; to += (relays == 8 ? 7 : 1)) {
                int state = from;
                for (const QByteArray& c :
                     relayprotocol::commandsFor(quint8(from), quint8(to), relays)) {
                    const quint8 cmd = quint8(c[1]);
                    if (cmd == 0xFE || cmd == 0xFC) { // all on / all off: no relay number
                        state = cmd == 0xFE ? mask : 0;
                        continue;
                    }
                    // Relay n is bit n-1, as on the board.
                    const int bit = 1 << (quint8(c[2]) - 1);
                    if (cmd == 0xFF)
                        state |= bit;
                    else
                        state &= ~bit;
                }
                // Only the board's own bits must match: a 2-relay board asked for 0xFD must end at
                // 0x01.
                QCOMPARE(state, to & mask);
            }
        }
    }
}

QTEST_GUILESS_MAIN(TstRelayProtocol)
#include "tst_relayprotocol.moc"
