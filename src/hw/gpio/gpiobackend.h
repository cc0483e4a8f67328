#pragma once

#include "hw/gpio/gpiolinemap.h"
#include "hw/gpio/gpiolines.h"
#include "hw/portbackend.h"

// The parallel port's registers on GPIO lines: the data register at 378h drives the
// output lines of D0..D7, the status register at 379h reads the input lines of pins 10,
// 11, 12, 13, 15 with the bits a parallel port has. Every other address reads 255.
// Pins the chip has no line for read as on a port without them (data bit 0, input open)
// and ignore writes; that is said once, at the first access.
class GpioBackend : public PortBackend {
public:
    static constexpr quint16 kBase = 0x378;
    static constexpr const char* kConsumer = "velumor";
    static constexpr const char* kDefaultChip = "gpiochip0";

    // AtFirstUse opens the chip now (so it and the permission are known) but takes the
    // lines at the first access: the output watchdog's way, as the program holds them.
    enum class Request { AtOpen, AtFirstUse };
    // The chip and line map of the options (defaults: kDefaultChip, GpioLineMap::kDefault).
    static std::unique_ptr<GpioBackend> open(const PortOptions& options, QString* error,
                                             Request request = Request::AtOpen);
    static std::unique_ptr<GpioBackend> open(std::unique_ptr<GpioLines> lines, GpioLineMap map,
                                             QString* error, Request request = Request::AtOpen);

    QString name() const override { return QStringLiteral("gpio"); }
    QString description() const override;
    QList<quint16> portBases() override { return {kBase}; }
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

    const GpioLineMap& lineMap() const { return m_map; }
    QString chipName() const { return m_lines->chipName(); }
    // What the chip lacks of the map, in words; empty when it has every line.
    QStringList missingLines() const { return m_missing; }

private:
    GpioBackend(std::unique_ptr<GpioLines> lines, GpioLineMap map, QStringList missing);
    bool take(QString* error);
    bool ready();
    void tellOnce(bool* told, const QString& text);

    std::unique_ptr<GpioLines> m_lines;
    GpioLineMap m_map;
    QStringList m_missing;
    bool m_lateRequest = false;
    bool m_taken = false;
    bool m_takeFailed = false;
    bool m_missingTold = false;
    bool m_writeFailTold = false;
    bool m_readFailTold = false;
    quint8 m_data = 0;
};
