/*
 * Gives raw x86 port I/O through ioperm, inb and outb. open() asks once for the whole low range
 * 0..0x3FF. An address above that is asked for by allowed() on each access. read() returns 255 for
 * an address it may not access, and write() then does nothing.
 */
#include "hw/direct/directbackend.h"

#include <cerrno>
#include <cstring>
#include <sys/io.h>

namespace {

// Covers 0x000..0x3FF, so the usual parallel port addresses such as 0x378 never need a further
// ioperm call.
constexpr unsigned long kLowRange = 0x400; // granted at open

// Addresses above the low range are asked for one at a time, when used.
bool allowed(quint16 address) {
    // The check short-circuits: an address below 0x400 is allowed at once, since open() was
    // granted that range. Any higher address calls ioperm again on every read or write.
    return address < kLowRange || ::ioperm(address, 1, 1) == 0;
}

} // namespace

// All three messages include strerror's text for err. EPERM and ENOSYS get their own advice, and
// every other errno gets the general message.
QString DirectBackend::errorText(int err) {
    switch (err) {
    case EPERM:
        return QStringLiteral("Direct port I/O is not permitted (ioperm: %1): it needs root or the "
                              "CAP_SYS_RAWIO capability. Run as root, or use --port-backend ppdev.")
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    case ENOSYS:
        return QStringLiteral("This kernel offers no direct port I/O (ioperm: %1). Use "
                              "--port-backend ppdev for a parallel port, or sim.")
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    default:
        return QStringLiteral("Direct port I/O is not available (ioperm: %1). Use --port-backend "
                              "ppdev for a parallel port, or sim.")
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

std::unique_ptr<DirectBackend> DirectBackend::open(QString* error) {
    // errno is read right after the failing call, before anything else can change it.
    if (::ioperm(0, kLowRange, 1) != 0) {
        if (error)
            *error = errorText(errno);
        return nullptr;
    }
    return std::unique_ptr<DirectBackend>(new DirectBackend);
}

QString DirectBackend::description() const {
    return QStringLiteral("direct x86 port I/O");
}

quint8 DirectBackend::read(quint16 address) {
    // 255 is what an address that may not be accessed reads as.
    return allowed(address) ? ::inb(address) : 255;
}

void DirectBackend::write(quint16 address, quint8 value) {
    if (allowed(address))
        ::outb(value, address);
}
