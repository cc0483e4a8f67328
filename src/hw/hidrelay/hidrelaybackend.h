#pragma once

#include "hw/hidrelay/relayboards.h"
#include "hw/portbackend.h"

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

// A USB HID relay board in place of a parallel port at LPT1 (378h): relays 1..N are
// data lines D0..D(N-1), the data register reads the relay state the board reports, the
// status register reads as no input active. Relays the board lacks ignore their bits
// (said once); a board that stops answering reads 255 (said once).
class HidRelayBackend : public PortBackend {
public:
    static constexpr quint16 kBase = 0x378;
    static constexpr quint8 kStatusNoInput = 127; // pin 11 (bit 7) inverted

    // board: a serial, a hidraw path, or "" for the only board plugged in.
    static std::unique_ptr<HidRelayBackend> open(const QString& board, QString* error);

    HidRelayBackend(relayboards::Board board, std::unique_ptr<RelayBoardChannel> channel);
    ~HidRelayBackend() override;

    QString name() const override { return QStringLiteral("hidrelay"); }
    QString description() const override;
    QList<quint16> portBases() override { return {kBase}; }
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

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
