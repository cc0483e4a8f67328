/*
 * Drives a USB HID relay board as a LineDevice. open() picks one board among those
 * relayboards::find() reports, opens it through hidapi and checks that it answers with its state.
 * Each output read and each write first reads the board's state report; a write sends only the
 * commands relayprotocol::commandsFor derives from that state and the wanted bits. Problems go
 * through reportProblem once until the board answers again. HidapiChannel owns the hid_device and
 * closes it when the channel is destroyed.
 */
#include "hw/hidrelay/relaydevice.h"

#include "hw/pins.h"

#include "hw/hidrelay/relayprotocol.h"

#include <QFile>
#include <cstring>

#ifdef VELUMOR_HAVE_HIDAPI
#include <hidapi.h>
#endif

namespace {

// One relay gives "D0", a range gives "D0..D3".
QString relayRange(int from, int to) {
    return from == to ? QStringLiteral("D%1").arg(from)
                      : QStringLiteral("D%1..D%2").arg(from).arg(to);
}

// The serial is left out while it is still unknown.
QString boardName(const relayboards::Board& b) {
    return b.serial.isEmpty() ? QStringLiteral("%1 at %2").arg(b.product, b.path)
                              : QStringLiteral("%1 %2 at %3").arg(b.product, b.serial, b.path);
}

#ifdef VELUMOR_HAVE_HIDAPI

class HidapiChannel : public RelayBoardChannel {
public:
    explicit HidapiChannel(hid_device* device) : m_device(device) {}
    ~HidapiChannel() override { hid_close(m_device); }
    int sendFeature(const QByteArray& report) override {
        return hid_send_feature_report(m_device,
                                       reinterpret_cast<const unsigned char*>(report.constData()),
                                       size_t(report.size()));
    }
    int getFeature(QByteArray* report) override {
        return hid_get_feature_report(m_device, reinterpret_cast<unsigned char*>(report->data()),
                                      size_t(report->size()));
    }

private:
    hid_device* m_device;
};

// Boards with a serial are named by serial and path; the others show why the serial is missing,
// the open error where there was one.
QString boardList(const QList<relayboards::Board>& boards) {
    QStringList names;
    for (const auto& b : boards) {
        if (!b.serial.isEmpty())
            names << QStringLiteral("%1 (%2)").arg(b.serial, b.path);
        else if (b.openError)
            names << QStringLiteral("%1 (serial unknown: %2)")
                         .arg(b.path, QString::fromLocal8Bit(std::strerror(b.openError)));
        else
            names << QStringLiteral("%1 (serial unknown: no state report)").arg(b.path);
    }
    return names.join(QStringLiteral(", "));
}

#endif

} // namespace

std::unique_ptr<HidRelayDevice> HidRelayDevice::open(const QString& wanted, QString* error) {
    QString ignored;
    QString* err = error ? error : &ignored;
#ifdef VELUMOR_HAVE_HIDAPI
    const QList<relayboards::Board> boards = relayboards::find();
    if (boards.isEmpty()) {
        *err = QStringLiteral("No USB relay board found (USB id 16c0:05df, product "
                              "\"USBRelay1\" to \"USBRelay8\"). Plug one in; velumor-port "
                              "doctor lists what this machine offers.");
        return nullptr;
    }
    const relayboards::Board* chosen = nullptr;
    // With no board asked for, a single plugged-in board is taken; two or more are an error that
    // lists them.
    if (wanted.isEmpty()) {
        if (boards.size() > 1) {
            *err = QStringLiteral("Several USB relay boards are plugged in: %1. Choose one with "
                                  "--hidrelay-board SERIAL or PATH (or the setting "
                                  "HidRelayBoard).")
                       .arg(boardList(boards));
            return nullptr;
        }
        chosen = &boards.first();
    } else {
        // The wanted text matches a path or a non-empty serial, so an empty serial never matches;
        // when several boards match, the last one wins.
        for (const auto& b : boards) {
            if (b.path == wanted || (!b.serial.isEmpty() && b.serial == wanted))
                chosen = &b;
        }
    }
    if (!chosen) {
        // The permission advice is added only when some board failed to open, since the wanted
        // board could be one of those.
        bool refused = false;
        for (const auto& b : boards)
            refused = refused || b.openError != 0;
        *err = QStringLiteral("No USB relay board with serial or path \"%1\". Plugged in: %2.")
                   .arg(wanted, boardList(boards));
        if (refused)
            *err += QLatin1Char(' ') + relayboards::permissionFix();
        return nullptr;
    }
    // A board that was found but whose node refused opening is reported with its errno text, its
    // access text and the advice.
    if (chosen->openError != 0) {
        *err = QStringLiteral("Cannot open the USB relay board %1 (%2; %3). ")
                   .arg(chosen->path, QString::fromLocal8Bit(std::strerror(chosen->openError)),
                        relayboards::accessText(*chosen)) +
               relayboards::permissionFix();
        return nullptr;
    }
    hid_device* device = hid_open_path(QFile::encodeName(chosen->path).constData());
    if (!device) {
        *err =
            QStringLiteral("Cannot open the USB relay board %1 through hidapi.").arg(chosen->path);
        return nullptr;
    }
    auto backend =
        std::make_unique<HidRelayDevice>(*chosen, std::make_unique<HidapiChannel>(device));
    // Fails open on a board that returns no decodable state, so a returned device has answered at
    // least once; this first read also fills in the serial when find() could not.
    if (!backend->readState()) {
        *err = QStringLiteral("The USB relay board %1 does not answer with its state. Plug it "
                              "in again.")
                   .arg(chosen->path);
        return nullptr;
    }
    return backend;
#else
    Q_UNUSED(wanted);
    *err = QStringLiteral("This velumor was built without hidapi: USB relay boards are not "
                          "supported. Build it with libhidapi-dev installed.");
    return nullptr;
#endif
}

// m_mask comes from relayMask and is what readState applies to drop bits of relays the board
// lacks.
HidRelayDevice::HidRelayDevice(relayboards::Board board, std::unique_ptr<RelayBoardChannel> channel)
    : m_board(std::move(board)), m_channel(std::move(channel)),
      m_mask(relayprotocol::relayMask(m_board.relays)) {}

HidRelayDevice::~HidRelayDevice() = default;

QString HidRelayDevice::description() const {
    const QString relays = m_board.relays == 1 ? QStringLiteral("relay 1")
                                               : QStringLiteral("relays 1..%1").arg(m_board.relays);
    return QStringLiteral("USB relay board %1, %2 as %3 of 378h")
        .arg(boardName(m_board), relays, relayRange(0, m_board.relays - 1));
}

std::optional<quint8> HidRelayDevice::readState() {
    QByteArray report(relayprotocol::kReportSize, '\0');
    const int got = m_channel->getFeature(&report);
    // A failed transfer (-1) counts as zero bytes, which decodeState rejects as too short.
    const auto state = relayprotocol::decodeState(report.left(got < 0 ? 0 : got));
    if (!state)
        return std::nullopt;
    // A serial already known is never overwritten; it is only filled in when find() left it empty.
    if (m_board.serial.isEmpty())
        m_board.serial = state->serial;
    return state->relays & m_mask;
}

void HidRelayDevice::lost(const char* step) {
    // Only the first failure after the board last answered is reported; outputs() and setOutputs()
    // clear the flag on each success.
    if (m_lostReported)
        return;
    m_lostReported = true;
    reportProblem(QStringLiteral("The USB relay board %1 does not answer (%2): unplugged? The "
                                 "data register reads 255 until it answers again.")
                      .arg(boardName(m_board), QLatin1String(step)));
}

std::optional<quint8> HidRelayDevice::outputs() {
    const auto state = readState();
    if (!state) {
        lost("reading its state");
        return std::nullopt;
    }
    m_lostReported = false;
    return *state;
}

quint8 HidRelayDevice::inputs() {
    // The board has no inputs, so every input pin reads open.
    return pins::kAllInputsOpen;
}

void HidRelayDevice::setOutputs(quint8 value) {
    // A write touching relays beyond the board is reported only once per device, however many
    // follow; commandsFor's mask then drops those bits.
    if ((value & ~m_mask) && !m_extraReported) {
        m_extraReported = true;
        reportProblem(QStringLiteral("The USB relay board %1 has %2 relay%3 (%4): writes to "
                                     "%5 are ignored.")
                          .arg(boardName(m_board))
                          .arg(m_board.relays)
                          .arg(m_board.relays == 1 ? QString() : QStringLiteral("s"))
                          .arg(relayRange(0, m_board.relays - 1), relayRange(m_board.relays, 7)));
    }
    // From the state the board has now: another program may have switched it.
    const auto state = readState();
    if (!state) {
        lost("reading its state");
        return;
    }
    // Only relays whose bit differs from the state just read are switched, and nothing is sent
    // when none differ. A failing send stops the remaining commands, so the board may be left
    // partly switched.
    for (const QByteArray& command : relayprotocol::commandsFor(*state, value, m_board.relays)) {
        if (m_channel->sendFeature(command) < 0) {
            lost("switching");
            return;
        }
    }
    m_lostReported = false;
}
