/*
 * Drives a relay module on a tty as a line device. open checks the path and the channel count,
 * then either opens the tty at once or, for AtFirstUse, only checks access and leaves the opening
 * to the first setOutputs. openTty locks the tty, sets it raw at 9600 8N1 and forgets m_known, so
 * the next write sends every channel. setOutputs masks the levels, opens the tty when needed and
 * writes only the channels that change. A failed write closes the tty so that the next write opens
 * it again.
 */
#include "hw/serialrelay/serialrelaydevice.h"

#include "hw/backendoptions.h"
#include "hw/devicenode.h"
#include "hw/pins.h"
#include "hw/serialrelay/relayframes.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Up to 10 pauses of 50 ms, about half a second, before a late open gives up on a busy tty.
constexpr int kBusyRetries = 10;
constexpr int kBusyRetryMs = 50;

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString channelRange(int channels) {
    return channels == 1
               ? QStringLiteral("channel 1 as D0")
               : QStringLiteral("channels 1..%1 as D0..D%2").arg(channels).arg(channels - 1);
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A partial write moves done forward. EINTR repeats the write, and EAGAIN waits for the
        // output queue to drain first. Any other error, or a write of zero bytes, fails.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            ::tcdrain(fd);
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    // True only once the bytes have left the tty, not when they are merely queued.
    return ::tcdrain(fd) == 0;
}

} // namespace

QString SerialRelayDevice::openErrorText(const QString& path, int err) {
    if (err == ENOENT)
        return QStringLiteral("No serial relay module at %1: the tty is not there. Plug the "
                              "module in; velumor-port doctor lists the serial ports here.")
            .arg(path);
    if (err == EACCES || err == EPERM) {
        const devicenode::Access a = devicenode::access(path);
        return QStringLiteral("You may not open %1 (%2). ").arg(path, a.text()) +
               devicenode::joinGroupFix(a, QStringLiteral("$USER"));
    }
    // A lock held elsewhere comes here as EBUSY, because openTty maps EWOULDBLOCK to it; the
    // holders are named when they can be found.
    if (err == EBUSY || err == EWOULDBLOCK) {
        const QString who = devicenode::holdersText(devicenode::holders(path));
        return QStringLiteral("The serial relay module at %1 is in use by %2. End that program "
                              "and try again.")
            .arg(path, who.isEmpty() ? QStringLiteral("another program") : who);
    }
    return QStringLiteral("Cannot open the serial relay module at %1: %2.")
        .arg(path, errorText(err));
}

std::unique_ptr<SerialRelayDevice> SerialRelayDevice::open(const QString& path, int channels,
                                                           QString* error, Open when) {
    QString ignored;
    // Lets every failure path below write its text even when the caller passed no error.
    QString* err = error ? error : &ignored;
    if (path.trimmed().isEmpty()) {
        *err = QStringLiteral("Name the serial relay module's tty with --serial-relay (e.g. "
                              "/dev/ttyUSB0; also VELUMOR_SERIAL_RELAY, or the setting "
                              "SerialRelay).");
        return nullptr;
    }
    if (!relayframes::validChannelCount(channels)) {
        *err = QStringLiteral("A serial relay module has 1, 2, 4 or 8 channels, not %1.")
                   .arg(channels);
        return nullptr;
    }
    std::unique_ptr<SerialRelayDevice> device(new SerialRelayDevice(path.trimmed(), channels));
    if (when == Open::AtFirstUse) {
        // No descriptor yet: setOutputs opens the tty, and openTty retries while it is busy.
        device->m_lateOpen = true;
        const devicenode::Access a = devicenode::access(device->m_path);
        // Held by the program this one watches: that is expected.
        if (a.openError != 0 && a.openError != EBUSY) {
            *err = openErrorText(device->m_path, a.openError);
            return nullptr;
        }
        return device;
    }
    if (!device->openTty(err))
        return nullptr;
    return device;
}

std::unique_ptr<SerialRelayDevice> SerialRelayDevice::open(const PortOptions& options,
                                                           QString* error, Open when) {
    // No value means the option text was not taken as a channel count; the message quotes the text
    // as given.
    const auto channels = backendoptions::serialRelayChannels(options.serialRelayChannels);
    if (!channels) {
        if (error)
            *error = QStringLiteral("A serial relay module has 1, 2, 4 or 8 channels, not "
                                    "\"%1\".")
                         .arg(options.serialRelayChannels);
        return nullptr;
    }
    return open(options.serialRelay, *channels, error, when);
}

SerialRelayDevice::SerialRelayDevice(QString path, int channels)
    : m_path(std::move(path)), m_channels(channels) {}

SerialRelayDevice::~SerialRelayDevice() {
    closeTty();
}

bool SerialRelayDevice::openTty(QString* error) {
    const QByteArray name = QFile::encodeName(m_path);
    int fd = -1;
    int err = 0;
    // At first use (the watchdog, whose program has just died) the tty may not be free yet.
    for (int attempt = 0;; ++attempt) {
        // O_NONBLOCK keeps the open from waiting on modem lines before CLOCAL is set below.
        fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        err = fd < 0 ? errno : 0;
        // A lock held by another process fails with EWOULDBLOCK, which is folded into EBUSY so it
        // is retried and reported like a busy open.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            fd = -1;
        }
        // Only a late open retries, and only while the tty is busy; at most 11 tries. An AtOpen
        // open reports a busy tty at once.
        if (fd >= 0 || err != EBUSY || !m_lateOpen || attempt >= kBusyRetries)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
    }
    if (fd < 0) {
        *error = openErrorText(m_path, err);
        return false;
    }
    termios tio{};
    // tcgetattr fails on anything that is not a terminal, which is how a wrong path is caught.
    if (::tcgetattr(fd, &tio) != 0) {
        *error = QStringLiteral("%1 is no serial port (%2).").arg(m_path, errorText(errno));
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    // Clears two stop bits, parity, hardware flow control and the size bits before asking for 8
    // data bits. CLOCAL ignores the modem lines and CREAD turns on the receiver.
    tio.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // TIOCEXCL refuses further opens of the tty by unprivileged processes, on top of the flock.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        *error =
            QStringLiteral("Cannot set %1 to 9600 baud 8N1: %2.").arg(m_path, errorText(errno));
        ::close(fd);
        return false;
    }
    // Writes block until the bytes are queued; tcdrain waits until they left.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    // After any open the module's relays are unknown, so framesFor sends every channel on the next
    // write.
    m_known.reset();
    return true;
}

void SerialRelayDevice::closeTty() {
    if (m_fd >= 0)
        ::close(m_fd);
    // m_fd at -1 makes the next setOutputs open the tty again.
    m_fd = -1;
}

QString SerialRelayDevice::description() const {
    return QStringLiteral("serial relay module at %1, %2 of 378h (9600 baud; not read back: "
                          "the outputs show what velumor wrote)")
        .arg(m_path, channelRange(m_channels));
}

quint8 SerialRelayDevice::inputs() {
    // The module cannot be read, so every input reads open.
    return pins::kAllInputsOpen;
}

void SerialRelayDevice::setOutputs(quint8 levels) {
    const quint8 mask = relayframes::channelMask(m_channels);
    // With 4 channels, levels 0x1F has bit 4 outside the mask 0x0F; this is reported once, naming
    // D4..D7.
    if ((levels & ~mask) && !m_extraTold) {
        m_extraTold = true;
        reportProblem(QStringLiteral("The serial relay module at %1 has %2 channel%3: writes to "
                                     "D%4..D7 are ignored.")
                          .arg(m_path)
                          .arg(m_channels)
                          .arg(m_channels == 1 ? QString() : QStringLiteral("s"))
                          .arg(m_channels));
    }
    // Recorded before any write, so outputs() shows the requested levels even when the write below
    // fails.
    m_outputs = levels & mask;
    QString error;
    // Opens here for AtFirstUse, and after a failed write has closed the tty.
    if (m_fd < 0 && !openTty(&error)) {
        if (!m_failTold) {
            m_failTold = true;
            reportProblem(error + QStringLiteral(" The next write tries again."));
        }
        return;
    }
    QByteArray bytes;
    // The changed channels' frames are joined and sent in one write.
    for (const QByteArray& frame : relayframes::framesFor(m_known, m_outputs, m_channels))
        bytes += frame;
    if (!bytes.isEmpty() && !writeAll(m_fd, bytes)) {
        // errno is saved before closeTty can change it.
        const int err = errno;
        closeTty();
        if (!m_failTold) {
            m_failTold = true;
            reportProblem(QStringLiteral("The serial relay module at %1 took no write (%2): "
                                         "unplugged? The next write tries again.")
                              .arg(m_path, errorText(err)));
        }
        return;
    }
    // Only a complete write updates m_known and lets the next failure be reported again.
    m_known = m_outputs;
    m_failTold = false;
}
