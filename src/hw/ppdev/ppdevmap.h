#pragma once

#include <QList>
#include <QString>
#include <optional>

// Where the parallel ports of a Linux machine answer in the I/O space: each
// /dev/parportN at the base address the kernel reports for it. Plain file reading
// under a root folder ("" is "/"), no device access, so tests use a fake tree. The one
// scan of the machine's parallel ports; the port survey reads it too.
namespace ppdev {

struct Device {
    int number = 0;              // N of /dev/parportN
    QString path;                // <root>/dev/parportN
    std::optional<quint16> base; // none when the kernel tells no usable base
    bool node = true;            // false: the kernel knows the port, /dev has no node for it
};

// Every port of <root>/dev/parportN and of <root>/proc/sys/dev/parport/parportN (the
// ports the kernel found, also where no node was made), sorted by N; each base is the
// first (decimal) number of <root>/proc/sys/dev/parport/parportN/base-addr.
QList<Device> scanPorts(const QString& root);
// The ports of scanPorts that have a device node.
QList<Device> scanDevices(const QString& root);

// The driver that holds port N now, from <root>/proc/sys/dev/parport/parportN/devices/active
// ("ppdev0" for a program through ppdev, "lp" for the printer driver); "" when it is free.
QString holder(const QString& root, int number);

enum class Register { None, Data, Status };
struct Target {
    int device = -1; // index into the scanned list
    Register reg = Register::None;
};

// Data register at base, status at base + 1; the first device in the list wins.
Target locate(const QList<Device>& devices, quint16 address);

} // namespace ppdev
