#pragma once

#include "hw/devicenode.h"

#include <QList>
#include <QString>

// The FTDI boards plugged in (USB vendor 0403, the FT232R/FT245R, FT2232, FT4232, FT232H
// and FT230X product ids), read from sysfs under a root folder ("" is "/"; tests point it
// at a fake tree) without opening them, with what the doctor and the messages say of them.
namespace ftdiboards {

struct Board {
    QString busPath; // sysfs name: "1-1.2"
    int bus = 0;     // busnum
    int address = 0; // devnum
    quint16 productId = 0;
    QString product; // the description string: "FT245R USB FIFO"
    QString manufacturer;
    QString serial; // "" when the chip has none
    QString node;   // /dev/bus/usb/BBB/DDD
    devicenode::Access access;
    QString driver; // the kernel driver on interface 0 ("ftdi_sio"); "" : none
    QString tty;    // the tty that driver made ("/dev/ttyUSB0"); "" : none
    QList<devicenode::Holder> nodeHolders; // processes with the USB node open
    QList<devicenode::Holder> ttyHolders;  // processes with the tty open

    // "FT245R USB FIFO A1B2C3 at 1-1.2".
    QString name() const;
    // Whether text names it: its serial, description or bus path.
    bool matches(const QString& text) const;
};

// Whether this build drives FTDI boards (it was built with libftdi1).
bool supported();

// Every board, in bus path order. Reads files; opens only the USB nodes, each once, to
// see whether this process may. withHolders also looks through every process's open
// files for the node and the tty (the output watchdog, which starts beside a running
// script, leaves that out).
QList<Board> find(const QString& root = QString(), bool withHolders = true);

// One board: the named one, or the only one when name is ""; else a sentence to act on.
const Board* choose(const QList<Board>& boards, const QString& name, QString* error);

// What to do when the USB node of a board does not open for lack of permission.
QString permissionFix();

} // namespace ftdiboards
