#pragma once

#include "hw/pins.h"

#include <QObject>
#include <deque>

class Port;

// The port's levels over time, as the program itself sees them: the data byte at each
// write through Port::writeRegister and the status byte at each reading the program makes (no
// reading of its own). One sample per change, the oldest dropped past a bound.
struct TimingSample {
    qint64 us = 0; // Port::processMicroseconds(), the time line of --port-log
    quint8 data = 0;
    quint8 status = 0;
    bool dataKnown = false;
    bool statusKnown = false;
    bool operator==(const TimingSample& o) const {
        return data == o.data && status == o.status && dataKnown == o.dataKnown &&
               statusKnown == o.statusKnown;
    }
};

// A script line starting: where the view puts a tick.
struct LineMark {
    qint64 us = 0;
    int line = 0; // from 1
};

class TimingRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 200000; // about 5 MB

    explicit TimingRecorder(QObject* parent = nullptr);

    // Hears every access of this port from now on.
    void attach(Port& port);
    // The data register of the port the window drives; its status register is the next.
    // Accesses of other addresses are not recorded.
    void setDataAddress(quint16 address);
    quint16 dataAddress() const { return m_dataAddress; }

    void setCapacity(int samples);
    int capacity() const { return m_capacity; }

    // One access; write: through writeRegister. Public for tests that replay a trace.
    void access(quint16 address, quint8 value, bool write, qint64 us);

    const std::deque<TimingSample>& samples() const { return m_samples; }
    // The levels in force at this time (nothing known before the first sample).
    TimingSample at(qint64 us) const;
    TimingSample current() const { return m_current; }
    // Samples dropped past the bound since the start.
    qint64 dropped() const { return m_dropped; }
    void clear();

    // A script line starts now (at us); kept under the same bound as the samples.
    void markLine(int line, qint64 us);
    const std::deque<LineMark>& lineMarks() const { return m_marks; }

    // Pin levels as on the connector: status bits 6, 7, 5, 4, 3. Pins 10, 12, 13 and 15
    // read 0 when grounded; pin 11 as the register shows it.
    static constexpr const auto& kInputPins = pins::kInputPins;
    static int statusBitOfPin(int pin);

Q_SIGNALS:
    // A new level (never for a reading that changes nothing).
    void sampleAdded(const TimingSample& sample);
    void lineMarked(const LineMark& mark);

private:
    void add(const TimingSample& sample);

    quint16 m_dataAddress = 0;
    int m_capacity = kDefaultCapacity;
    std::deque<TimingSample> m_samples;
    std::deque<LineMark> m_marks;
    TimingSample m_current;
    qint64 m_dropped = 0;
};
