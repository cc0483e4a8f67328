#include "io/timingrecorder.h"

#include "hw/pins.h"
#include "hw/port.h"

#include <algorithm>

TimingRecorder::TimingRecorder(QObject* parent) : QObject(parent) {}

void TimingRecorder::attach(Port& port) {
    connect(&port, &Port::accessed, this, &TimingRecorder::access);
}

void TimingRecorder::setDataAddress(quint16 address) {
    if (address == m_dataAddress)
        return;
    // Another port: what was known of the old one says nothing of this one.
    m_dataAddress = address;
    if (m_current.dataKnown || m_current.statusKnown) {
        TimingSample unknown;
        unknown.us = Port::processMicroseconds();
        add(unknown);
    }
}

void TimingRecorder::setCapacity(int samples) {
    m_capacity = qMax(samples, 2);
    while (int(m_samples.size()) > m_capacity) {
        m_samples.pop_front();
        ++m_dropped;
    }
    while (int(m_marks.size()) > m_capacity)
        m_marks.pop_front();
}

int TimingRecorder::statusBitOfPin(int pin) {
    return pins::bitOfPin(pin);
}

void TimingRecorder::access(quint16 address, quint8 value, bool write, qint64 us) {
    if (m_dataAddress == 0)
        return;
    TimingSample next = m_current;
    // A script's timing thread reports its accesses queued: a reading made here meanwhile
    // may come first. The time line stays in order (samples are searched by time).
    next.us = qMax(us, m_current.us);
    if (address == m_dataAddress) {
        // The pins change at a write; a reading tells only where nothing is known yet.
        if (!write && m_current.dataKnown)
            return;
        next.data = value;
        next.dataKnown = true;
    } else if (address == quint16(m_dataAddress + 1) && !write) {
        next.status = value;
        next.statusKnown = true;
    } else {
        return;
    }
    if (next == m_current)
        return;
    add(next);
}

void TimingRecorder::add(const TimingSample& sample) {
    m_current = sample;
    m_samples.push_back(sample);
    if (int(m_samples.size()) > m_capacity) {
        m_samples.pop_front();
        ++m_dropped;
    }
    Q_EMIT sampleAdded(sample);
}

TimingSample TimingRecorder::at(qint64 us) const {
    auto it = std::upper_bound(m_samples.begin(), m_samples.end(), us,
                               [](qint64 t, const TimingSample& s) { return t < s.us; });
    if (it == m_samples.begin())
        return TimingSample{us, 0, 0, false, false};
    return *std::prev(it);
}

void TimingRecorder::markLine(int line, qint64 us) {
    m_marks.push_back(LineMark{us, line});
    if (int(m_marks.size()) > m_capacity)
        m_marks.pop_front();
    Q_EMIT lineMarked(m_marks.back());
}

void TimingRecorder::clear() {
    m_samples.clear();
    m_marks.clear();
    m_dropped = 0;
}
