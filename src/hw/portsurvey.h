#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What a Linux machine offers for parallel ports, read from the files the kernel shows
// (under a root folder: "" is "/", tests point it at a fake tree) and from two questions
// to the kernel that files cannot answer (may a device be opened, may port I/O be asked
// for), which tests replace. It only reads; it never claims a port or writes to one.
namespace portsurvey {

struct Device {
    int number = 0;              // N of /dev/parportN
    QString path;                // <root>/dev/parportN
    std::optional<quint16> base; // from /proc/sys/dev/parport/parportN/base-addr
    bool node = true;            // /dev/parportN exists (false: the kernel knows the port only)
    uint ownerUid = 0;
    uint groupGid = 0;
    QString groupName; // "" when the group has no name
    uint mode = 0;     // permission bits
    int openError = 0; // errno of opening it for reading and writing; 0: it opened
    // The driver holding the port now (devices/active: "lp", "ppdev0"); "" when free.
    QString holder;
    // Drivers attached to the port (devices/*: "lp", "ppdev0", ...).
    QStringList attached;
};

struct Survey {
    QList<Device> devices; // sorted by number
    // Loaded modules among parport, parport_pc, ppdev, lp (also when built in).
    QStringList modules;
    QStringList usbPrinters; // <root>/dev/usb/lp*

    // The process asking.
    uint uid = 0;
    QList<uint> groups;         // the process's groups, the primary one included
    QStringList groupNames;     // their names, where they have one
    QString userName;           // "" when unknown
    QStringList memberOfInFile; // group names /etc/group lists this user in
    bool capRawIo = false;      // CAP_SYS_RAWIO in the effective set
    bool capNetBind = false;    // CAP_NET_BIND_SERVICE in the effective set
    bool capDacOverride = false;

    // errno of asking for port I/O at 378h (0: granted); -1: not built for this platform.
    int iopermError = -1;

    // The listening port and what the kernel allows without privilege.
    quint16 tcpPort = 0;
    int unprivilegedPortStart = 1024; // /proc/sys/net/ipv4/ip_unprivileged_port_start
    bool tcpPortTaken = false;        // something listens there (/proc/net/tcp, tcp6)

    bool hasModule(const QString& name) const { return modules.contains(name); }
};

struct Options {
    QString root; // "" is "/"
    quint16 tcpPort = 692;
    // The kernel's answers; empty: ask the real kernel (open(2), ioperm(2) in a child).
    std::function<int(const QString& path)> openDevice;
    std::function<int()> ioperm;
};

Survey survey(const Options& options);

// The kernel's answer to opening path for reading and writing: 0 or errno.
int openError(const QString& path);
// Asks for port I/O at 378h in a short-lived child, so this process keeps what it has.
int iopermError();

} // namespace portsurvey
