#pragma once

#include "hw/linedevice.h"
#include "hw/portbackend.h"

#include <QString>
#include <memory>
#include <optional>

// A serial relay module (relayframes) on a tty as a line device: channels 1..N are the
// outputs D0..D(N-1); no inputs (all open). The module cannot be read back, so the outputs
// are the levels this process wrote (0 before its first write), and the first write after
// opening sends every channel. The tty is opened exclusively (TIOCEXCL and a lock), 9600
// baud 8N1, raw; a write has left the tty when setOutputs returns. A write that fails
// (the module unplugged) is said once; the next write opens the tty again and sends every
// channel.
class SerialRelayDevice : public LineDevice {
public:
    static constexpr int kDefaultChannels = 8;

    // AtFirstUse checks the tty now (it is there, this process may open it) but opens it
    // at the first write: the output watchdog's way, while the program holds it.
    enum class Open { AtOpen, AtFirstUse };
    static std::unique_ptr<SerialRelayDevice> open(const QString& path, int channels,
                                                   QString* error, Open when = Open::AtOpen);
    // The tty and channel count of the options.
    static std::unique_ptr<SerialRelayDevice> open(const PortOptions& options, QString* error,
                                                   Open when = Open::AtOpen);
    ~SerialRelayDevice() override;

    QString name() const override { return QStringLiteral("serialrelay"); }
    QString description() const override;
    bool readsOutputsBack() const override { return false; }
    std::optional<quint8> outputs() override { return m_outputs; }
    void setOutputs(quint8 levels) override;
    quint8 inputs() override;

    QString path() const { return m_path; }
    int channels() const { return m_channels; }

    // The sentence of a tty that does not open (exclusively) for this process.
    static QString openErrorText(const QString& path, int err);

private:
    SerialRelayDevice(QString path, int channels);
    bool openTty(QString* error);
    void closeTty();

    QString m_path;
    int m_channels;
    int m_fd = -1;
    bool m_lateOpen = false;
    quint8 m_outputs = 0;
    std::optional<quint8> m_known; // the module's relays as last written; none: unknown
    bool m_failTold = false;
    bool m_extraTold = false;
};
