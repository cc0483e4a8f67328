#pragma once

#include <QList>
#include <QString>
#include <optional>

// The USB HID relay boards plugged in, as hidapi's hidraw backend finds them, with what
// the doctor and the error messages need to know about their device nodes.
namespace relayboards {

struct Board {
    QString path;    // the hidraw node, "/dev/hidraw0"
    QString product; // "USBRelay2"
    int relays = 0;
    QString serial;              // from the state report; "" when the node did not open
    std::optional<quint8> state; // the relay bits, when read
    uint ownerUid = 0;
    uint groupGid = 0;
    QString ownerName; // "" when the id has no name
    QString groupName;
    uint mode = 0;     // permission bits of the node
    int openError = 0; // errno of opening the node for reading and writing; 0: it opened
};

// Whether this build drives relay boards (it was built with hidapi).
bool supported();

// Every board, in the order hidapi lists them. Reads each board's state report where
// the node opens; switches nothing.
QList<Board> find();

// "root:plugdev 0660" of a node.
QString accessText(const Board& board);

// What to do when the node of a board does not open for lack of permission.
QString permissionFix();

} // namespace relayboards
