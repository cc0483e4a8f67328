#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Record: what the user writes to the local port, as script lines. Each write is a
// "DEC vP" line; between two writes a "SLEEP nMS" line holds the measured gap, so the
// script plays the writes back at the pace they were made. The clock is injected.
class ScriptRecorder {
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back

    explicit ScriptRecorder(Clock clock = {});

    void setClock(Clock clock) { m_clock = std::move(clock); }

    bool recording() const { return m_recording; }
    void start();
    void record(quint8 value);
    // Ends the recording; the lines taken, each ended by CR LF ("" when nothing was written).
    QString stop();

    // A gap below the shortest wait a run makes is written as that wait.
    static QString sleepLine(qint64 milliseconds);

private:
    Clock m_clock;
    bool m_recording = false;
    qint64 m_last = 0;
    QStringList m_lines;
};
