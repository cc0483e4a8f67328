#pragma once

#include "hw/hidrelay/relayboards.h"
#include "hw/linedevice.h"

#include <QByteArray>
#include <memory>

// One opened relay board: the two feature-report transfers the backend needs.
class RelayBoardChannel {
public:
    virtual ~RelayBoardChannel() = default;
    // As hid_send_feature_report: report[0] is the report number; bytes sent, or -1.
    virtual int sendFeature(const QByteArray& report) = 0;
    // As hid_get_feature_report into a buffer of report->size() bytes whose byte 0 is
    // the report number: bytes received, or -1.
    virtual int getFeature(QByteArray* report) = 0;
};

// A USB HID relay board as a line device: relays 1..N are the outputs D0..D(N-1), read
// back from the state the board reports; it has no inputs (all read open). Relays the
// board lacks ignore their bits (said once); a board that stops answering has no output
// levels (said once).
class HidRelayDevice : public LineDevice {
public:
    // board: a serial, a hidraw path, or "" for the only board plugged in.
    static std::unique_ptr<HidRelayDevice> open(const QString& board, QString* error);

    HidRelayDevice(relayboards::Board board, std::unique_ptr<RelayBoardChannel> channel);
    ~HidRelayDevice() override;

    QString name() const override { return QStringLiteral("hidrelay"); }
    QString description() const override;
    bool readsOutputsBack() const override { return true; }
    std::optional<quint8> outputs() override;
    void setOutputs(quint8 levels) override;
    quint8 inputs() override;

    const relayboards::Board& board() const { return m_board; }

private:
    std::optional<quint8> readState();
    void lost(const char* step);

    relayboards::Board m_board;
    std::unique_ptr<RelayBoardChannel> m_channel;
    quint8 m_mask;
    bool m_extraReported = false;
    bool m_lostReported = false;
};
