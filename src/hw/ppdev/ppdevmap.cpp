/*
 * Finds parallel ports under a root by merging the /dev/parportN entries with the
 * /proc/sys/dev/parport directories. It reads each port's base address and current holder from
 * proc files, and maps an I/O address to a device index and register. scanPorts is the shared
 * scan, scanDevices keeps only the ports that have a device node, and locate searches the list in
 * order.
 */
#include "hw/ppdev/ppdevmap.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

namespace ppdev {

namespace {

QDir rootDir(const QString& root) {
    return QDir(root.isEmpty() ? QStringLiteral("/") : root);
}

std::optional<quint16> readBase(const QDir& root, int number) {
    QFile file(
        root.filePath(QStringLiteral("proc/sys/dev/parport/parport%1/base-addr").arg(number)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "888\t-1": the base, then the upper base (-1 when there is none).
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    bool ok = false;
    // The first field is decimal: "888\t-1" gives 888, which is 0x378.
    const uint base = fields.value(0).toUInt(&ok, 10);
    // 0xFFFF is rejected because base + 1, the status register, would not fit in 16 bits.
    if (!ok || base > 0xFFFE) // the status register must fit too
        return std::nullopt;
    return quint16(base);
}

} // namespace

QList<Device> scanPorts(const QString& root) {
    const QDir dir = rootDir(root);
    const QDir dev(dir.filePath(QStringLiteral("dev")));
    static const QRegularExpression name(QStringLiteral("^parport(\\d+)$"));
    QMap<int, Device> byNumber;
    // The first sighting of a number wins. /dev is scanned first, so a port that appears in both
    // places keeps node true, and a port found only in proc gets node false.
    const auto add = [&](const QString& entry, bool node) {
        const auto m = name.match(entry);
        // Names that are not "parport" followed by digits alone are skipped.
        if (!m.hasMatch() || byNumber.contains(m.captured(1).toInt()))
            return;
        Device d;
        d.number = m.captured(1).toInt();
        d.path = dev.filePath(entry);
        d.base = readBase(dir, d.number);
        d.node = node;
        byNumber.insert(d.number, d);
    };
    for (const QString& entry :
         dev.entryList({QStringLiteral("parport*")}, QDir::AllEntries | QDir::System))
        add(entry, true);
    const QDir procPorts(dir.filePath(QStringLiteral("proc/sys/dev/parport")));
    for (const QString& entry : procPorts.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        add(entry, false);
    // QMap iterates its keys in ascending order.
    return byNumber.values(); // QMap: sorted by N
}

QList<Device> scanDevices(const QString& root) {
    QList<Device> devices = scanPorts(root);
    devices.erase(
        std::remove_if(devices.begin(), devices.end(), [](const Device& d) { return !d.node; }),
        devices.end());
    return devices;
}

QString holder(const QString& root, int number) {
    QFile file(rootDir(root).filePath(
        QStringLiteral("proc/sys/dev/parport/parport%1/devices/active").arg(number)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString active = QString::fromUtf8(file.readLine().trimmed());
    // A missing file and "none" both mean the port is free, and both return an empty string.
    return active == QLatin1String("none") ? QString() : active;
}

Target locate(const QList<Device>& devices, quint16 address) {
    // The first device whose base matches wins; devices without a base never match.
    for (int i = 0; i < devices.size(); ++i) {
        const auto& base = devices[i].base;
        if (!base)
            continue;
        if (address == *base)
            return {i, Register::Data};
        if (address == *base + 1)
            return {i, Register::Status};
    }
    return {};
}

} // namespace ppdev
