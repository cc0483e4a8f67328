/*
 * Finds the supported FTDI boards by reading sysfs under a root folder. Devices are filtered by
 * vendor and product id; then bus number, device number, descriptive strings, and the driver and
 * tty of interface 0 are collected. devicenode supplies the access of each USB node and, when
 * asked, the processes holding it. choose() picks a single board by name, or the only one plugged
 * in. name() and matches() connect the names people type to boards.
 */
#include "hw/ftdi/ftdiboards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace ftdiboards {

namespace {

constexpr quint16 kVendor = 0x0403;
// A device with vendor 0403 but a product id not in this list is skipped.
constexpr quint16 kProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

// A missing or unreadable file gives an empty string. toUInt then fails with ok false, and toInt
// gives 0.
QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString listText(const QList<Board>& boards) {
    QStringList names;
    for (const Board& b : boards)
        names << b.name();
    return names.join(QStringLiteral(", "));
}

} // namespace

QString Board::name() const {
    // Without a product string the id is shown in hex, padded to four digits. For example id
    // 0x6001, no serial, bus path 1-1.2 gives "FTDI 6001 at 1-1.2".
    QString text = product.isEmpty()
                       ? QStringLiteral("FTDI %1").arg(productId, 4, 16, QLatin1Char('0'))
                       : product;
    if (!serial.isEmpty())
        text += QLatin1Char(' ') + serial;
    return text + QStringLiteral(" at ") + busPath;
}

bool Board::matches(const QString& text) const {
    const QString t = text.trimmed();
    // The text is trimmed and must equal one field exactly. A blank text never matches, so a board
    // without a serial is not picked by an empty name.
    return !t.isEmpty() && (t == serial || t == product || t == busPath);
}

bool supported() {
#ifdef VELUMOR_HAVE_LIBFTDI
    return true;
#else
    return false;
#endif
}

QList<Board> find(const QString& root, bool withHolders) {
    QList<Board> boards;
    const QString devices = root + QStringLiteral("/sys/bus/usb/devices");
    for (const QString& entry : QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = devices + QLatin1Char('/') + entry;
        bool ok = false;
        // A vendor file that does not parse gives 0 with ok false, and is skipped the same way as
        // a foreign vendor.
        if (readText(dir + QStringLiteral("/idVendor")).toUInt(&ok, 16) != kVendor || !ok)
            continue;
        const quint16 productId =
            quint16(readText(dir + QStringLiteral("/idProduct")).toUInt(&ok, 16));
        if (!ok ||
            std::find(std::begin(kProducts), std::end(kProducts), productId) == std::end(kProducts))
            continue;
        Board b;
        b.busPath = entry;
        b.productId = productId;
        b.bus = readText(dir + QStringLiteral("/busnum")).toInt();
        b.address = readText(dir + QStringLiteral("/devnum")).toInt();
        b.product = readText(dir + QStringLiteral("/product"));
        b.manufacturer = readText(dir + QStringLiteral("/manufacturer"));
        b.serial = readText(dir + QStringLiteral("/serial"));
        // Bus 1, device 7 gives <root>/dev/bus/usb/001/007.
        b.node = root + QStringLiteral("/dev/bus/usb/%1/%2")
                            .arg(b.bus, 3, 10, QLatin1Char('0'))
                            .arg(b.address, 3, 10, QLatin1Char('0'));
        b.access = devicenode::access(b.node);
        // Interface 0 (A on the multi-channel chips) is the one driven.
        const QString intf = dir + QStringLiteral("/%1:1.0").arg(entry);
        const QString driver = QFile::symLinkTarget(intf + QStringLiteral("/driver"));
        if (!driver.isEmpty())
            b.driver = QFileInfo(driver).fileName();
        // Only the first ttyUSB entry under the interface is kept.
        const QStringList ttys = QDir(intf).entryList({QStringLiteral("ttyUSB*")}, QDir::Dirs);
        if (!ttys.isEmpty())
            b.tty = root + QStringLiteral("/dev/") + ttys.first();
        // Looking for holders walks every process's fd folder, once for the node and once for the
        // tty when there is one.
        if (withHolders) {
            b.nodeHolders = devicenode::holders(b.node, root);
            if (!b.tty.isEmpty())
                b.ttyHolders = devicenode::holders(b.tty, root);
        }
        boards << b;
    }
    // Bus paths are compared as strings, so "1-1.10" sorts before "1-1.2".
    std::sort(boards.begin(), boards.end(),
              [](const Board& a, const Board& b) { return a.busPath < b.busPath; });
    return boards;
}

// error must not be null, since it is written without a check. The pointer returned points into
// boards and is valid only while that list lives unchanged.
const Board* choose(const QList<Board>& boards, const QString& name, QString* error) {
    if (boards.isEmpty()) {
        *error = QStringLiteral("No FTDI board found (USB id 0403:6001, 6010, 6011, 6014 or "
                                "6015). Plug one in; velumor-port doctor lists what this "
                                "machine offers.");
        return nullptr;
    }
    if (name.trimmed().isEmpty()) {
        // With no name given, several boards are refused rather than one being chosen by order.
        if (boards.size() > 1) {
            *error = QStringLiteral("Several FTDI boards are plugged in: %1. Choose one with "
                                    "--ftdi-board SERIAL, DESCRIPTION or BUS-PATH (or the "
                                    "setting FtdiBoard).")
                         .arg(listText(boards));
            return nullptr;
        }
        return &boards.first();
    }
    const Board* found = nullptr;
    int count = 0;
    // All matches are counted, so two boards with the same description both match and the name is
    // refused as ambiguous.
    for (const Board& b : boards) {
        if (b.matches(name)) {
            found = &b;
            ++count;
        }
    }
    if (count > 1) {
        *error = QStringLiteral("Several FTDI boards answer to \"%1\": %2. Name one by its "
                                "serial or bus path.")
                     .arg(name.trimmed(), listText(boards));
        return nullptr;
    }
    // No match leaves found null; the message lists every board plugged in, so one can be named.
    if (!found)
        *error = QStringLiteral("No FTDI board with serial, description or bus path \"%1\". "
                                "Plugged in: %2.")
                     .arg(name.trimmed(), listText(boards));
    return found;
}

QString permissionFix() {
    return QStringLiteral(
        "To use it without root, install the udev rule for FTDI boards (the velumor package "
        "puts it in /usr/lib/udev/rules.d/60-velumor-ftdi.rules; from the sources: sudo cp "
        "packaging/60-velumor-ftdi.rules /etc/udev/rules.d/), then run sudo udevadm control "
        "--reload-rules and plug the board in again. The rule gives the user at the seat and "
        "group plugdev access.");
}

} // namespace ftdiboards
