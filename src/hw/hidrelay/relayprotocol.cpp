/*
 * Builds and reads the feature reports of USB HID relay boards. It takes the relay count from the
 * product name, makes switch commands for one relay or for all, and reads the serial and relay
 * bits from a state report. commandsFor turns a change of state into such commands, using a single
 * all-relays command where that covers the change.
 */
#include "hw/hidrelay/relayprotocol.h"

#include <QRegularExpression>

namespace relayprotocol {

namespace {

constexpr quint8 kOn = 0xFF;
constexpr quint8 kOff = 0xFD;
constexpr quint8 kAllOn = 0xFE;
constexpr quint8 kAllOff = 0xFC;
constexpr int kSerialSize = 5;
constexpr int kStateByte = 8; // in the buffer, after the report number

// Byte 0 stays 0 as the report number; the command and its argument follow, and the rest stays
// zero.
QByteArray report(quint8 command, quint8 argument) {
    QByteArray buffer(kReportSize, '\0');
    buffer[1] = char(command);
    buffer[2] = char(argument);
    return buffer;
}

} // namespace

std::optional<int> relayCount(const QString& product) {
    static const QRegularExpression name(QStringLiteral("^USBRelay([1-8])$"));
    const auto match = name.match(product.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QByteArray switchCommand(int relay, bool on) {
    return report(on ? kOn : kOff, quint8(relay));
}

QByteArray allCommand(bool on) {
    return report(on ? kAllOn : kAllOff, 0);
}

std::optional<BoardState> decodeState(const QByteArray& report) {
    // Reports no longer than kStateByte lack the state byte and are rejected; this covers an empty
    // report from a failed read.
    if (report.size() <= kStateByte)
        return std::nullopt;
    BoardState state;
    QByteArray serial = report.mid(1, kSerialSize);
    // Trailing NULs of the fixed-size serial field are dropped, so a shorter serial comes out
    // without padding.
    while (serial.endsWith('\0'))
        serial.chop(1);
    state.serial = QString::fromLatin1(serial);
    state.relays = quint8(report[kStateByte]);
    return state;
}

QList<QByteArray> commandsFor(quint8 from, quint8 to, int relays) {
    const quint8 mask = relayMask(relays);
    from &= mask;
    to &= mask;
    const quint8 changed = from ^ to;
    QList<QByteArray> commands;
    if (!changed)
        return commands;
    // x & (x - 1) clears the lowest set bit, so it is nonzero only when more than one relay
    // changes; changed 0b0101 gives 0b0100, which is several.
    const bool several = (changed & (changed - 1)) != 0;
    // A single change always gets its own switch command: 2 relays going from 1 to 3 change only
    // bit 1 and send switchCommand(2, true).
    if (several && (to == mask || to == 0))
        return {allCommand(to == mask)};
    // Relay numbers are one more than the bit, and the loop stops at 8 bits whatever relays says.
    for (int bit = 0; bit < relays && bit < 8; ++bit) {
        if (changed & (1u << bit))
            commands << switchCommand(bit + 1, to & (1u << bit));
    }
    return commands;
}

} // namespace relayprotocol
