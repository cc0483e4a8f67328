/*
 * Drives an FTDI board in bit-bang mode as a set of output and input lines. The options-based
 * open() parses the pin map, finds and chooses a board, checks permission and holders, then builds
 * an FtdiOpener closure that opens the chip through libftdi. The second open() either connects at
 * once (Open::AtOpen) or leaves connecting to the first access (Open::AtFirstUse). connect() sets
 * bit-bang with the map's direction mask and keeps the channel. ready() reconnects while there is
 * none, lost() drops it, and outputs(), inputs() and setOutputs() go through both, reporting a
 * loss once per outage through m_lostTold. Pin reads are cached for 10 ms.
 */
#include "hw/ftdi/ftdidevice.h"

#include "hw/pins.h"
#include "hw/portsurvey.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef VELUMOR_HAVE_LIBFTDI
#include <ftdi.h>
#endif

namespace {

// Up to 10 more tries, 50 ms apart, about half a second in all, and only when the board is opened
// at first use.
constexpr int kBusyRetries = 10;
constexpr int kBusyRetryMs = 50;
// A pin reading this young stands for a new one (the status read right after the data).
constexpr auto kPinReadReuse = std::chrono::milliseconds(10);

#ifdef VELUMOR_HAVE_LIBFTDI

// libftdi1 on one chip, interface A; the calls run on the thread that owns the device.
class LibftdiChannel : public FtdiChannel {
public:
    // ftdi_new may give null; open() then returns -100 without calling libftdi.
    LibftdiChannel() : m_ctx(ftdi_new()) {}
    // The USB handle is closed only if open succeeded, while the context is freed in every case.
    ~LibftdiChannel() override {
        if (m_open)
            ftdi_usb_close(m_ctx); // releases the interface: the serial driver comes back
        ftdi_free(m_ctx);
    }
    // Negative libftdi codes: -3 no such device, -4 cannot open (permission), -5 cannot
    // claim (another program has it), others.
    int open(int bus, int address) {
        if (!m_ctx)
            return -100;
        // The interface and the detach mode are set before the open call, because libftdi applies
        // them while opening.
        ftdi_set_interface(m_ctx, INTERFACE_A);
        // The kernel's ftdi_sio is taken off the interface while this holds it.
        m_ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        const int rc = ftdi_usb_open_bus_addr(m_ctx, uint8_t(bus), uint8_t(address));
        m_open = rc == 0;
        if (m_open)
            ftdi_set_latency_timer(m_ctx, 1);
        return rc;
    }
    bool setBitBang(quint8 mask) override {
        // Each 1 bit in mask makes that chip pin an output in bit-bang mode, and each 0 bit an
        // input.
        return ftdi_set_bitmode(m_ctx, mask, BITMODE_BITBANG) == 0;
    }
    bool writePins(quint8 pinByte) override {
        unsigned char b = pinByte;
        // Success means exactly one byte was written.
        return ftdi_write_data(m_ctx, &b, 1) == 1;
    }
    std::optional<quint8> readPins() override {
        unsigned char pins = 0;
        // ftdi_read_pins returns the levels on the pins at that moment; a nonzero return code
        // becomes nullopt.
        if (ftdi_read_pins(m_ctx, &pins) != 0)
            return std::nullopt;
        return quint8(pins);
    }
    QString errorText() const override {
        return m_ctx ? QString::fromLocal8Bit(ftdi_get_error_string(m_ctx)) : QString();
    }

private:
    ftdi_context* m_ctx;
    bool m_open = false;
};

#endif

// The checks that find() allows without opening: permission and other holders.
bool usable(const ftdiboards::Board& b, bool late, QString* error) {
    // Permission is checked in every case. The holder checks follow only at open, since find() was
    // asked for holders only then.
    if (b.access.openError == EACCES || b.access.openError == EPERM) {
        *error = QStringLiteral("You may not open the FTDI board %1 (%2, %3). ")
                     .arg(b.name(), b.node, b.access.text()) +
                 ftdiboards::permissionFix();
        return false;
    }
    if (late)
        return true; // the program this process watches holds it
    if (!b.nodeHolders.isEmpty()) {
        *error = QStringLiteral("The FTDI board %1 is in use by %2. End that program and try "
                                "again.")
                     .arg(b.name(), devicenode::holdersText(b.nodeHolders));
        return false;
    }
    if (!b.ttyHolders.isEmpty()) {
        *error = QStringLiteral("The FTDI board %1 is in use by %2 through %3 (the kernel's %4). "
                                "End that program and try again.")
                     .arg(b.name(), devicenode::holdersText(b.ttyHolders), b.tty, b.driver);
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<FtdiDevice> FtdiDevice::open(const PortOptions& options, QString* error,
                                             Open when) {
    QString ignored;
    QString* err = error ? error : &ignored;
    // A blank --ftdi-pins uses the default map. A map that does not parse ends here, with the
    // reason already in err.
    std::optional<FtdiPinMap> map = FtdiPinMap();
    if (!options.ftdiPins.trimmed().isEmpty()) {
        map = FtdiPinMap::parse(options.ftdiPins.trimmed(), err);
        if (!map)
            return nullptr;
    }
#ifdef VELUMOR_HAVE_LIBFTDI
    // Holders are looked up only at open, because at first use the program being watched may still
    // hold the board.
    const QList<ftdiboards::Board> boards = ftdiboards::find(QString(), when == Open::AtOpen);
    const ftdiboards::Board* chosen = ftdiboards::choose(boards, options.ftdiBoard, err);
    if (!chosen || !usable(*chosen, when == Open::AtFirstUse, err))
        return nullptr;
    // Copied by value because boards is local and chosen points into it, while the closure
    // outlives this call.
    const ftdiboards::Board board = *chosen;
    const bool late = when == Open::AtFirstUse;
    // The closure runs on every connect, at open and on each reconnect after a loss, and writes
    // its reason into e when it fails.
    FtdiOpener opener = [board, late](QString* e) -> std::unique_ptr<FtdiChannel> {
        auto channel = std::make_unique<LibftdiChannel>();
        int rc = channel->open(board.bus, board.address);
        // At first use (the watchdog) the dead program's claim may not be gone yet.
        for (int retry = 0; rc == -5 && late && retry < kBusyRetries; ++retry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
            channel = std::make_unique<LibftdiChannel>();
            rc = channel->open(board.bus, board.address);
        }
        if (rc == 0)
            return channel;
        // -4 gets the permission advice only when the node still fails to open now; otherwise it
        // falls through to libftdi's own error text.
        if (rc == -3) {
            *e = QStringLiteral("The FTDI board %1 is gone: unplugged?").arg(board.name());
        } else if (rc == -4 && portsurvey::openError(board.node) != 0) {
            *e = QStringLiteral("You may not open the FTDI board %1 (%2). ")
                     .arg(board.name(), board.node) +
                 ftdiboards::permissionFix();
        } else if (rc == -5) {
            // The holders are searched only after a -5, and the message says "another program"
            // when none can be seen.
            const QString who = devicenode::holdersText(devicenode::holders(board.node));
            *e = QStringLiteral("The FTDI board %1 is in use by %2. End that program and try "
                                "again.")
                     .arg(board.name(), who.isEmpty() ? QStringLiteral("another program") : who);
        } else {
            *e = QStringLiteral("Cannot open the FTDI board %1: %2.")
                     .arg(board.name(), channel->errorText());
        }
        return nullptr;
    };
    // From here the device behaves the same however it was opened; the board name is kept for its
    // messages.
    return open(board.name(), *map, std::move(opener), err, when);
#else
    Q_UNUSED(when);
    *err = QStringLiteral("This velumor was built without libftdi1: FTDI boards are not "
                          "supported. Build it with libftdi1-dev installed.");
    return nullptr;
#endif
}

// Takes the opener as a parameter, so any FtdiOpener can stand behind a device. With
// Open::AtFirstUse the device comes back unconnected, and with Open::AtOpen a failed connect
// returns nullptr.
std::unique_ptr<FtdiDevice> FtdiDevice::open(QString boardName, FtdiPinMap map, FtdiOpener opener,
                                             QString* error, Open when) {
    std::unique_ptr<FtdiDevice> device(
        new FtdiDevice(std::move(boardName), std::move(map), std::move(opener)));
    QString ignored;
    if (when == Open::AtOpen && !device->connect(error ? error : &ignored))
        return nullptr;
    return device;
}

FtdiDevice::FtdiDevice(QString boardName, FtdiPinMap map, FtdiOpener opener)
    : m_boardName(std::move(boardName)), m_map(std::move(map)), m_opener(std::move(opener)) {}

// The channel is kept only once bit-bang mode is set. On failure the local channel is destroyed,
// which closes the board again.
bool FtdiDevice::connect(QString* error) {
    auto channel = m_opener(error);
    if (!channel)
        return false;
    if (!channel->setBitBang(m_map.directionMask())) {
        *error = QStringLiteral("The FTDI board %1 refused bit-bang mode: %2.")
                     .arg(m_boardName, channel->errorText());
        return false;
    }
    m_channel = std::move(channel);
    return true;
}

// While there is no channel, every access tries to connect again. Only the first failure of an
// outage is reported.
bool FtdiDevice::ready() {
    if (m_channel)
        return true;
    QString error;
    if (connect(&error))
        return true;
    // m_lostTold stays set until a successful access clears it, so a board that stays away
    // produces one message, not one per access.
    if (!m_lostTold) {
        m_lostTold = true;
        reportProblem(error + QStringLiteral(" The data register reads 255 until it answers; "
                                             "every access tries again."));
    }
    return false;
}

// errorText is read before the channel is reset, because it needs the channel's context. Clearing
// m_lastPins keeps the next read from returning pins cached before the loss.
void FtdiDevice::lost(const QString& step) {
    const QString why = m_channel ? m_channel->errorText() : QString();
    m_channel.reset();
    m_lastPins.reset();
    if (m_lostTold)
        return;
    m_lostTold = true;
    reportProblem(QStringLiteral("The FTDI board %1 does not answer (%2: %3): unplugged? The data "
                                 "register reads 255 until it answers; every access tries "
                                 "again.")
                      .arg(m_boardName, step, why));
}

QString FtdiDevice::description() const {
    return QStringLiteral("FTDI board %1 in bit-bang mode, pins %2 (D0..D7/pins 10, 11, 12, 13, "
                          "15)")
        .arg(m_boardName, m_map.text());
}

// Needs m_channel, which callers make sure of through ready(). For example, outputs() at 0 ms
// reads the chip, inputs() at 4 ms reuses that byte, and a call at 12 ms reads again. A failed
// read caches nullopt, so the next call reads the chip again.
std::optional<quint8> FtdiDevice::readPins() {
    const auto now = std::chrono::steady_clock::now();
    if (m_lastPins && now - m_lastRead < kPinReadReuse)
        return m_lastPins;
    m_lastPins = m_channel->readPins();
    m_lastRead = now;
    return m_lastPins;
}

std::optional<quint8> FtdiDevice::outputs() {
    if (!ready())
        return std::nullopt;
    const auto pins = readPins();
    if (!pins) {
        lost(QStringLiteral("reading its pins"));
        return std::nullopt;
    }
    // A successful read ends the outage, so the next loss is reported again.
    m_lostTold = false;
    return m_map.outputs(*pins);
}

quint8 FtdiDevice::inputs() {
    if (!ready())
        return pins::kAllInputsOpen;
    const auto pins = readPins();
    if (!pins) {
        lost(QStringLiteral("reading its pins"));
        return pins::kAllInputsOpen;
    }
    return m_map.inputs(*pins);
}

void FtdiDevice::setOutputs(quint8 levels) {
    // The cache is cleared before the write, even one that fails, so the next read fetches the new
    // levels instead of those from before.
    m_lastPins.reset();
    if (!ready())
        return;
    // m_map.pinByte turns the data register's levels into the byte of chip pins to write.
    if (!m_channel->writePins(m_map.pinByte(levels))) {
        lost(QStringLiteral("writing its pins"));
        return;
    }
    m_lostTold = false;
}
