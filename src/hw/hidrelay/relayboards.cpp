/*
 * Finds the USB HID relay boards through hidapi and records what is known about each one. That
 * covers its node's owner, group, mode and open error and, where the node opens, the serial and
 * relay bits from its state report. Without hidapi the build reports no support and finds nothing.
 * The two text helpers format a node's access and the permission advice that error messages
 * append.
 */
#include "hw/hidrelay/relayboards.h"

#include "hw/devicenode.h"

#include "hw/hidrelay/relayprotocol.h"


#ifdef VELUMOR_HAVE_HIDAPI
#include <hidapi.h>
#endif

namespace relayboards {

namespace {

// Copies the node's ownership, mode, names and open result onto the board; it is marked
// maybe_unused because the build without hidapi never calls it.
[[maybe_unused]] void describeNode(Board& board) {
    const devicenode::Access node = devicenode::access(board.path);
    board.ownerUid = node.ownerUid;
    board.groupGid = node.groupGid;
    board.mode = node.mode;
    board.ownerName = node.ownerName;
    board.groupName = node.groupName;
    board.openError = node.openError;
}

} // namespace

#ifdef VELUMOR_HAVE_HIDAPI

bool supported() {
    return true;
}

QList<Board> find() {
    QList<Board> boards;
    // If hidapi cannot start, an empty list is returned rather than an error.
    if (hid_init() != 0)
        return boards;
    hid_device_info* list = hid_enumerate(relayprotocol::kVendorId, relayprotocol::kProductId);
    for (const hid_device_info* d = list; d; d = d->next) {
        // The id is shared by other V-USB devices: the product string tells a relay board.
        const QString product =
            d->product_string ? QString::fromWCharArray(d->product_string) : QString();
        const auto relays = relayprotocol::relayCount(product);
        // Devices sharing the USB id whose product string does not name USBRelay1 to USBRelay8, or
        // that have no path, are skipped.
        if (!relays || !d->path)
            continue;
        Board board;
        board.path = QString::fromLocal8Bit(d->path);
        board.product = product.trimmed();
        board.relays = *relays;
        describeNode(board);
        // The state report is read only when the node is known to open, so a permission problem
        // leaves serial empty and state unset while the board is still listed.
        if (board.openError == 0) {
            if (hid_device* h = hid_open_path(d->path)) {
                QByteArray report(relayprotocol::kReportSize, '\0');
                const int got = hid_get_feature_report(
                    h, reinterpret_cast<unsigned char*>(report.data()), size_t(report.size()));
                // A report too short to decode leaves serial and state unset; a decoded state is
                // masked to the relay count the product name gives.
                if (const auto state = relayprotocol::decodeState(report.left(got))) {
                    board.serial = state->serial;
                    board.state = state->relays & relayprotocol::relayMask(board.relays);
                }
                hid_close(h);
            }
        }
        boards << board;
    }
    hid_free_enumeration(list);
    return boards;
}

#else

bool supported() {
    return false;
}

QList<Board> find() {
    return {};
}

#endif

QString accessText(const Board& board) {
    const QString owner =
        board.ownerName.isEmpty() ? QString::number(board.ownerUid) : board.ownerName;
    const QString group =
        board.groupName.isEmpty() ? QString::number(board.groupGid) : board.groupName;
    // The mode is shown as four zero-padded octal digits, and ids without names appear as numbers:
    // owner root, group plugdev and mode 432 give "root:plugdev 0660".
    return QStringLiteral("%1:%2 %3").arg(owner, group).arg(board.mode, 4, 8, QLatin1Char('0'));
}

QString permissionFix() {
    return QStringLiteral(
        "To use it without root, install the udev rule for the boards (the velumor package "
        "puts it in /usr/lib/udev/rules.d/60-velumor-hidrelay.rules; from the sources: sudo "
        "cp packaging/60-velumor-hidrelay.rules /etc/udev/rules.d/), then run sudo udevadm "
        "control --reload-rules and plug the board in again. The rule gives the user at the "
        "seat and group plugdev access.");
}

} // namespace relayboards
