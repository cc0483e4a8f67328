#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The USB HID relay boards (16c0:05df, product "USBRelayN"): one 8-byte feature report,
// no report ID. Reading it gives serial[5], two zero bytes and the relay bits (bit i:
// relay i+1 on); setting it takes a command in its first bytes. Buffers here are as
// hidapi takes them: byte 0 is the report number (0), the 8 data bytes follow.
namespace relayprotocol {

constexpr quint16 kVendorId = 0x16C0;
constexpr quint16 kProductId = 0x05DF;
constexpr int kReportSize = 9; // report number + 8 data bytes

// The relay count a product string names: "USBRelay2" -> 2; nothing for other devices
// that share the id.
std::optional<int> relayCount(const QString& product);

// The relays a board of this many relays has, as data bits.
constexpr quint8 relayMask(int relays) {
    return relays >= 8 ? 0xFF : quint8((1u << relays) - 1u);
}

// One relay on (FF n) or off (FD n); relay is 1-based.
QByteArray switchCommand(int relay, bool on);
// Every relay on (FE) or off (FC). Padded: the kernel refuses a 1-byte feature report.
QByteArray allCommand(bool on);

struct BoardState {
    QString serial; // the 5 characters of the report, trailing NULs dropped
    quint8 relays = 0;
};
// The state report as hid_get_feature_report fills it (length is what it returned);
// nothing when it is too short to hold the relay bits.
std::optional<BoardState> decodeState(const QByteArray& report);

// The fewest commands that take a board of relays relays from one set of relay bits to
// another: all-on or all-off where that is one command instead of several, else one
// command per changed relay, lowest first. Bits above the board's relays are left out.
QList<QByteArray> commandsFor(quint8 from, quint8 to, int relays);

} // namespace relayprotocol
