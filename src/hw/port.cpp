/*
 * Serialises every register access of the process through one backend under a mutex, stamps each
 * with microseconds on a process-wide monotonic time line, and appends each write to the trace
 * file when one is set. Backend problems and trace failures reach problemFound through a queued
 * call, so the receivers run after the access has finished. The written and accessed signals are
 * emitted after the lock is released. The clock origin is a function-local static atomic that is
 * set on first use, and setClockOrigin can replace it so that a helper process shares the same
 * time line.
 */
#include "hw/port.h"

#include <QByteArray>
#include <atomic>
#include <chrono>

Port::Port(std::unique_ptr<PortBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)) {
    processMicroseconds(); // starts the clock no later than the port
    // Queued: the problem arises inside a port access, the report may open a message box.
    m_backend->setProblemHandler([this](const QString& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { Q_EMIT problemFound(text); }, Qt::QueuedConnection);
    });
}

Port::~Port() = default;

namespace {
qint64 monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<qint64>& origin() {
    // Initialised once, on the first call from any thread, with the time of that call; C++ makes
    // this first initialisation thread-safe.
    static std::atomic<qint64> start{monotonicNanoseconds()};
    return start;
}
} // namespace

qint64 Port::processMicroseconds() {
    // Integer division truncates: an origin of 5,000,000 ns and a present time of 7,500,999 ns
    // give 2500 us.
    return (monotonicNanoseconds() - origin().load()) / 1000;
}

qint64 Port::clockOrigin() {
    return origin().load();
}

void Port::setClockOrigin(qint64 nanoseconds) {
    // Zero or a negative value leaves the present origin in place.
    if (nanoseconds > 0)
        origin().store(nanoseconds);
}

void Port::writeRegister(quint16 address, quint8 value) {
    qint64 us = 0;
    {
        std::lock_guard<std::mutex> lock(m_access);
        m_backend->write(address, value);
        us = processMicroseconds(); // one time for the log and the timing record
        if (m_trace) {
            QByteArray line = QByteArray::number(us) + " out 0x" + QByteArray::number(address, 16) +
                              ' ' + QByteArray::number(value) + '\n';
            // A short write and a failed flush are treated the same way.
            if (m_trace->write(line) != line.size() || !m_trace->flush()) {
                // Told on the port's own thread; the text travels with the call.
                const QString problem =
                    QStringLiteral("Cannot write the port log %1: %2. Nothing more is "
                                   "written to it in this run.")
                        .arg(m_trace->fileName(), m_trace->errorString());
                // Closes the file, and the null pointer makes every later write skip the trace.
                m_trace.reset();
                m_traceProblem = problem;
                QMetaObject::invokeMethod(
                    this, [this, problem] { Q_EMIT problemFound(problem); }, Qt::QueuedConnection);
            }
        }
    }
    // Emitted outside the lock, because a directly connected receiver that calls back into the
    // Port would otherwise lock the non-recursive mutex a second time.
    Q_EMIT written(address, value);
    Q_EMIT accessed(address, value, true, us);
}

quint8 Port::readRegister(quint16 address) {
    quint8 value = 0;
    qint64 us = 0;
    {
        std::lock_guard<std::mutex> lock(m_access);
        value = m_backend->read(address);
        us = processMicroseconds();
    }
    Q_EMIT accessed(address, value, false, us);
    return value;
}

bool Port::setTraceFile(const QString& path, QString* error) {
    auto file = std::make_unique<QFile>(path);
    // The file is opened before the lock is taken, so a slow open does not hold up accesses; on
    // failure any earlier trace stays in use.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error =
                QStringLiteral("Cannot open the port log %1: %2").arg(path, file->errorString());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_access);
    // Any previous trace file is closed when its unique_ptr is replaced here.
    m_trace = std::move(file);
    return true;
}
