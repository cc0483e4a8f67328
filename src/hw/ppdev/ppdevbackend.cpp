/*
 * Implements the ppdev backend. open scans the /dev/parportN nodes, skips those without a known
 * base address, and turns each remaining one into a DeviceFile channel through openDevice; if any
 * device fails, the whole open fails. read and write map an address to a device index and a
 * register through ppdev::locate and call the channel at that index. DeviceFile owns the
 * descriptor, claims the port at open or at the first access, and releases and closes it in its
 * destructor. Failures come back as sentences for the user through the error out-parameter.
 */
#include "hw/ppdev/ppdevbackend.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The whole of the hardware side: one /dev/parportN, claimed at open or at first use.
class DeviceFile : public PpdevChannel {
public:
    // claimed true means PPCLAIM has succeeded; the destructor releases the port only in that
    // case.
    DeviceFile(int fd, bool claimed) : m_fd(fd), m_claimed(claimed) {}
    ~DeviceFile() override {
        if (m_claimed)
            ::ioctl(m_fd, PPRELEASE);
        ::close(m_fd);
    }
    quint8 readData() override { return get(PPRDATA); }
    quint8 readStatus() override { return get(PPRSTATUS); }
    // When the port cannot be claimed, the write is dropped without any report.
    void writeData(quint8 value) override {
        if (!claim())
            return;
        unsigned char byte = value;
        ::ioctl(m_fd, PPWDATA, &byte);
    }

private:
    // Waits while another descriptor holds the port: the kernel lets it go when that
    // descriptor closes.
    bool claim() {
        // Once a claim succeeds it is kept; a failed claim is tried again at the next access.
        if (!m_claimed)
            m_claimed = ::ioctl(m_fd, PPCLAIM) == 0;
        return m_claimed;
    }
    quint8 get(unsigned long request) {
        // A failed claim or ioctl reads 0xFF, the same 255 an address without a port reads.
        unsigned char byte = 0xFF;
        if (!claim() || ::ioctl(m_fd, request, &byte) != 0)
            return 0xFF;
        return byte;
    }
    int m_fd;
    bool m_claimed;
};

// step names the call that failed, and err is turned into text by strerror.
QString cannotUse(const QString& path, const char* step, int err) {
    return QStringLiteral("Cannot use the parallel port %1 (%2: %3). To use it: be a member of "
                          "group lp (sudo usermod -aG lp $USER, then log in again); load the "
                          "kernel modules parport_pc and ppdev (sudo modprobe -a parport_pc "
                          "ppdev); make sure the printer driver lp does not hold the port "
                          "(sudo rmmod lp).")
        .arg(QDir::toNativeSeparators(path), QString::fromLatin1(step),
             QString::fromLocal8Bit(std::strerror(err)));
}

// error must not be null, since every failure path writes to it; open passes one in every case.
std::unique_ptr<PpdevChannel> openDevice(const QString& root, const ppdev::Device& device,
                                         PpdevBackend::Claim claim, QString* error) {
    const QString& path = device.path;
    if (claim == PpdevBackend::Claim::AtOpen) {
        // PPCLAIM sleeps for as long as another holds the port, with no time limit: a
        // second program would hang. Say who holds it instead.
        const QString holder = ppdev::holder(root, device.number);
        if (!holder.isEmpty()) {
            *error = QStringLiteral("The parallel port %1 is in use by %2. End it and try "
                                    "again.")
                         .arg(QDir::toNativeSeparators(path),
                              holder == QLatin1String("lp")
                                  ? QStringLiteral("the printer driver lp, which is printing")
                                  : QStringLiteral("another program (%1; a running velumor "
                                                   "perhaps)")
                                        .arg(holder));
            return nullptr;
        }
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = cannotUse(path, "open", errno);
        return nullptr;
    }
    // Left unclaimed: the first access will claim the port, and may wait while another descriptor
    // holds it.
    if (claim == PpdevBackend::Claim::AtFirstUse)
        return std::make_unique<DeviceFile>(fd, false);
    if (::ioctl(fd, PPCLAIM) != 0) {
        *error = cannotUse(path, "claim", errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DeviceFile>(fd, true);
}

QString hexAddress(quint16 address) {
    // 888 gives "378h".
    return QString::number(address, 16).toUpper() + QLatin1Char('h');
}

} // namespace

// Only ports with a device node count.
bool PpdevBackend::devicePresent(const QString& root) {
    return !ppdev::scanDevices(root).isEmpty();
}

std::unique_ptr<PpdevBackend> PpdevBackend::open(const QString& root, QString* error, Claim claim) {
    QString ignored;
    // A null error is redirected to a local string, so openDevice always has somewhere to write.
    QString* err = error ? error : &ignored;
    const QList<ppdev::Device> found = ppdev::scanDevices(root);
    if (found.isEmpty()) {
        *err = QStringLiteral("No parallel port device (/dev/parportN) found. Load the kernel "
                              "modules parport_pc and ppdev (sudo modprobe -a parport_pc ppdev).");
        return nullptr;
    }
    QList<ppdev::Device> devices;
    std::vector<std::unique_ptr<PpdevChannel>> channels;
    for (const ppdev::Device& d : found) {
        if (!d.base)
            continue; // no address to answer at
        auto channel = openDevice(root, d, claim, err);
        // A single failure aborts the open; the channels opened so far are destroyed with the
        // vector, which releases and closes them.
        if (!channel)
            return nullptr;
        devices << d;
        channels.push_back(std::move(channel));
    }
    // This is reached only when every device found lacks a base; the message names the first of
    // them.
    if (devices.isEmpty()) {
        *err = QStringLiteral("The kernel tells no base address for %1 "
                              "(/proc/sys/dev/parport/parport%2/base-addr).")
                   .arg(QDir::toNativeSeparators(found.first().path))
                   .arg(found.first().number);
        return nullptr;
    }
    return std::make_unique<PpdevBackend>(devices, std::move(channels));
}

PpdevBackend::PpdevBackend(QList<ppdev::Device> devices,
                           std::vector<std::unique_ptr<PpdevChannel>> channels)
    : m_devices(std::move(devices)), m_channels(std::move(channels)) {}

PpdevBackend::~PpdevBackend() = default;

QString PpdevBackend::description() const {
    QStringList ports;
    for (const ppdev::Device& d : m_devices)
        ports << QStringLiteral("%1 at %2")
                     .arg(QDir::toNativeSeparators(d.path),
                          d.base ? hexAddress(*d.base) : QStringLiteral("?"));
    return QStringLiteral("parallel port %1 (ppdev)").arg(ports.join(QStringLiteral(", ")));
}

quint8 PpdevBackend::read(quint16 address) {
    // With a base of 0x378, 0x378 reads the data register, 0x379 the status register, and 0x37A
    // falls through to 255.
    const ppdev::Target t = ppdev::locate(m_devices, address);
    switch (t.reg) {
    case ppdev::Register::Data:
        return m_channels[t.device]->readData();
    case ppdev::Register::Status:
        return m_channels[t.device]->readStatus();
    case ppdev::Register::None:
        break;
    }
    return 255;
}

void PpdevBackend::write(quint16 address, quint8 value) {
    // Only the data register takes a write; the status register is input.
    const ppdev::Target t = ppdev::locate(m_devices, address);
    if (t.reg == ppdev::Register::Data)
        m_channels[t.device]->writeData(value);
}
