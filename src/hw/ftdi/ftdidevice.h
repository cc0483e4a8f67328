#pragma once

#include "hw/ftdi/ftdiboards.h"
#include "hw/ftdi/ftdipinmap.h"
#include "hw/linedevice.h"
#include "hw/portbackend.h"

#include <chrono>
#include <functional>
#include <memory>

// One opened FTDI chip in asynchronous bit-bang mode: the three requests the device needs.
// Each returns false (none) on failure; errorText() then says why.
class FtdiChannel {
public:
    virtual ~FtdiChannel() = default;
    // Enters bit-bang mode with these pins as outputs (a 1 bit), the others inputs.
    virtual bool setBitBang(quint8 directionMask) = 0;
    // Drives the output pins from a pin byte.
    virtual bool writePins(quint8 pinByte) = 0;
    // The levels on all eight pins, as the chip's read-pins request gives them.
    virtual std::optional<quint8> readPins() = 0;
    virtual QString errorText() const = 0;
};
// Opens the board's chip; null with a sentence when it cannot.
using FtdiOpener = std::function<std::unique_ptr<FtdiChannel>(QString* error)>;

// An FTDI bit-bang board as a line device: the pin map decides which chip pins are the
// outputs D0..D7 and the inputs on pins 10, 11, 12, 13, 15. Outputs are read back from the
// pins. While it holds the board, the kernel's serial driver is detached from the chip
// (and attached again when it lets go). A board that stops answering is said once; its
// data register reads 255 and every access tries to open it again.
class FtdiDevice : public LineDevice {
public:
    // AtFirstUse finds the board now but opens it at the first access: the output
    // watchdog's way, while the program holds it.
    enum class Open { AtOpen, AtFirstUse };
    static std::unique_ptr<FtdiDevice> open(const PortOptions& options, QString* error,
                                            Open when = Open::AtOpen);
    // The board behind opener (tests give a double).
    static std::unique_ptr<FtdiDevice> open(QString boardName, FtdiPinMap map, FtdiOpener opener,
                                            QString* error, Open when = Open::AtOpen);

    QString name() const override { return QStringLiteral("ftdi"); }
    QString description() const override;
    bool readsOutputsBack() const override { return true; }
    std::optional<quint8> outputs() override;
    void setOutputs(quint8 levels) override;
    quint8 inputs() override;

    const FtdiPinMap& pinMap() const { return m_map; }
    QString boardName() const { return m_boardName; }

private:
    FtdiDevice(QString boardName, FtdiPinMap map, FtdiOpener opener);
    bool connect(QString* error);
    bool ready();
    void lost(const QString& step);
    std::optional<quint8> readPins();

    QString m_boardName;
    FtdiPinMap m_map;
    FtdiOpener m_opener;
    std::unique_ptr<FtdiChannel> m_channel;
    bool m_lostTold = false;
    // One read-pins answers both registers: a port's data and status are read one after
    // the other, and each request is a USB round trip.
    std::optional<quint8> m_lastPins;
    std::chrono::steady_clock::time_point m_lastRead;
};
