/*
 * Turns port writes into script lines: start() clears the buffer and begins recording, record()
 * adds a DEC line with a SLEEP line holding the gap measured by the clock before it, and stop()
 * joins the lines with CR LF and clears them.
 */
#include "script/scriptrecorder.h"

#include "script/scriptline.h"

#include <QElapsedTimer>
#include <memory>

ScriptRecorder::ScriptRecorder(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock) {
        // The default clock is a QElapsedTimer started now, held by the lambda so it lives as long
        // as the clock.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
}

void ScriptRecorder::start() {
    m_lines.clear();
    m_recording = true;
}

void ScriptRecorder::record(quint8 value) {
    if (!m_recording)
        return;
    const qint64 now = m_clock();
    // The first write gets no SLEEP; writes at 1000 and 1250 ms give "DEC 5P", "SLEEP 250MS", "DEC
    // 9P".
    if (!m_lines.isEmpty())
        m_lines << sleepLine(now - m_last);
    m_lines << QLatin1String("DEC ") + QString::number(value) + QLatin1Char('P');
    m_last = now;
}

QString ScriptRecorder::stop() {
    m_recording = false;
    QString text;
    for (const QString& line : std::as_const(m_lines))
        text += line + QLatin1String("\r\n");
    m_lines.clear();
    return text;
}

QString ScriptRecorder::sleepLine(qint64 milliseconds) {
    return QLatin1String("SLEEP ") +
           QString::number(qMax<qint64>(milliseconds, scriptline::kMinimumWaitMs)) +
           QLatin1String("MS");
}
