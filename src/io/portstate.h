#pragma once

#include "io/portaddress.h"

#include <QObject>
#include <optional>

class Port;
class SettingsStore;

// One window's printer port as values: the register pair in use and the last reading of
// the data byte and the status byte. Writes go through the Port; refresh reads both
// registers back. Lives on the thread of its Port (the GUI thread).
class PortState : public QObject {
    Q_OBJECT
public:
    explicit PortState(Port& port, QObject* parent = nullptr);

    Port& port() { return m_port; }

    // Chooses the register pair from the settings ("Lpt1".."Lpt3", "LptAuto"); each probe
    // reading taken on the way becomes the status byte.
    void selectAddresses(SettingsStore& settings, portaddress::Probe probe);
    const PortAddressPair& addresses() const { return m_pair; }
    quint16 dataAddress() const;
    quint16 statusAddress() const;

    // The last readings; no value before the first one.
    std::optional<quint8> dataByte() const { return m_data; }
    std::optional<quint8> statusByte() const { return m_status; }
    // The level of input pin 10, 11, 12, 13 or 15 in the last status reading (true: the
    // register bit reads 1); false for other pins or before a reading.
    bool pinLevel(int pin) const;

    // Writes the data register; gives the byte it reads back. Readings are not refreshed.
    quint8 write(quint8 value);
    // Reads the status register, then the data register.
    void refresh();

    // Simulated port only: ground or release an input pin by flipping its status bit,
    // then refresh. False on real hardware or for another pin.
    bool toggleSimulatedInput(int pin);

Q_SIGNALS:
    void addressesChanged();
    void statusByteChanged(quint8 status);
    void dataByteChanged(quint8 data);
    void refreshed(); // after every refresh, changed or not

private:
    void setStatus(quint8 status);
    void setData(quint8 data);

    Port& m_port;
    PortAddressPair m_pair;
    std::optional<quint8> m_data;
    std::optional<quint8> m_status;
};
