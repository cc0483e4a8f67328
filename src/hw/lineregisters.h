#pragma once

#include "hw/linedevice.h"
#include "hw/portbackend.h"

#include <memory>

// A line device as the parallel port at LPT1: the data register at 378h drives and reads
// the output levels, the status register at 379h shows the input levels with a port's
// bits (pins::statusByte: pin 11 inverted, the unused bits 1). Every other address reads
// 255 and drops writes, as does the data register while the device does not answer.
// The one place where line levels become registers; it lives beside Port because Port,
// the backend table and the output watchdog (all in hw) reach every device through it.
class LineRegisterView : public PortBackend {
public:
    static constexpr quint16 kBase = 0x378;

    explicit LineRegisterView(std::unique_ptr<LineDevice> device);
    // The view of a device that opened; null when it did not.
    static std::unique_ptr<PortBackend> over(std::unique_ptr<LineDevice> device);

    QString name() const override { return m_device->name(); }
    QString description() const override { return m_device->description(); }
    QList<quint16> portBases() override { return {kBase}; }
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

    LineDevice& device() const { return *m_device; }

private:
    std::unique_ptr<LineDevice> m_device;
};
