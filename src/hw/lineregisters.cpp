/*
 * Maps reads and writes of the parallel port's data and status registers onto a line device's
 * output and input levels, and passes the device's problem reports on as this view's own.
 */
#include "hw/lineregisters.h"

#include "hw/pins.h"

LineRegisterView::LineRegisterView(std::unique_ptr<LineDevice> device)
    : m_device(std::move(device)) {
    m_device->setProblemHandler([this](const QString& text) { reportProblem(text); });
}

std::unique_ptr<PortBackend> LineRegisterView::over(std::unique_ptr<LineDevice> device) {
    if (!device)
        return nullptr;
    return std::make_unique<LineRegisterView>(std::move(device));
}

quint8 LineRegisterView::read(quint16 address) {
    // A device that does not answer reads 255, the same as an unknown address.
    if (address == kBase)
        return m_device->outputs().value_or(255);
    // Example: all five inputs open (levels 31) give the status byte 127.
    if (address == kBase + 1)
        return quint8(pins::statusByte(m_device->inputs()));
    return 255;
}

void LineRegisterView::write(quint16 address, quint8 value) {
    if (address == kBase)
        m_device->setOutputs(value);
}
