/*
 * Keeps one port's chosen register pair and its last data and status readings, and emits a change
 * signal only when a reading really differs. selectAddresses fills the pair, and any probe
 * readings it takes go through setStatus. write and refresh then reach the Port at the addresses
 * taken from that pair. toggleSimulatedInput flips a status bit on a simulated port, then
 * refreshes so listeners see the change.
 */
#include "io/portstate.h"

#include "hw/pins.h"
#include "hw/port.h"

PortState::PortState(Port& port, QObject* parent) : QObject(parent), m_port(port) {}

void PortState::selectAddresses(SettingsStore& settings, portaddress::Probe probe) {
    m_pair = portaddress::selectPortAddress(settings, m_port, probe,
                                            [this](quint8 reading) { setStatus(reading); });
    Q_EMIT addressesChanged();
}

quint16 PortState::dataAddress() const {
    // When the stored text yields no address, 0x378 is used; the status default 0x379 is the
    // register after it.
    return portaddress::fromText(m_pair.data).value_or(0x378);
}

quint16 PortState::statusAddress() const {
    return portaddress::fromText(m_pair.status).value_or(0x379);
}

bool PortState::pinLevel(int pin) const {
    const int bit = pins::bitOfPin(pin);
    // Before any reading m_status is empty, so the result is false; a pin that bitOfPin rejects
    // gives a negative bit and is also false.
    return m_status && bit >= 0 && (*m_status & (1u << bit));
}

quint8 PortState::write(quint8 value) {
    const quint16 address = dataAddress();
    m_port.writeRegister(address, value);
    // The read-back shows the caller what the port kept; m_data keeps its old value until the next
    // refresh.
    return m_port.readRegister(address);
}

void PortState::refresh() {
    const quint8 data = m_port.readRegister(dataAddress());
    const quint8 status = m_port.readRegister(statusAddress());
    // Status is set before data, so statusByteChanged comes before dataByteChanged, and refreshed
    // comes after both.
    setStatus(status);
    setData(data);
    Q_EMIT refreshed();
}

void PortState::setStatus(quint8 status) {
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusByteChanged(status);
}

void PortState::setData(quint8 data) {
    if (m_data == data)
        return;
    m_data = data;
    Q_EMIT dataByteChanged(data);
}

bool PortState::toggleSimulatedInput(int pin) {
    const int bit = pins::bitOfPin(pin);
    if (!m_port.isSimulated() || bit < 0)
        return false;
    const quint16 status = statusAddress();
    // XOR with the pin's bit inverts just that input, e.g. bit 6 turns 0x7F into 0x3F; refresh
    // then reports the new status.
    m_port.writeRegister(status, quint8(m_port.readRegister(status) ^ (1u << bit)));
    refresh();
    return true;
}
