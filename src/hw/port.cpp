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
    static std::atomic<qint64> start{monotonicNanoseconds()};
    return start;
}
} // namespace

qint64 Port::processMicroseconds() {
    return (monotonicNanoseconds() - origin().load()) / 1000;
}

qint64 Port::clockOrigin() {
    return origin().load();
}

void Port::setClockOrigin(qint64 nanoseconds) {
    if (nanoseconds > 0)
        origin().store(nanoseconds);
}

void Port::writeRegister(quint16 address, quint8 value) {
    m_backend->write(address, value);
    const qint64 us = processMicroseconds(); // one time for the log and the timing record
    if (m_trace) {
        QByteArray line = QByteArray::number(us) + " out 0x" + QByteArray::number(address, 16) +
                          ' ' + QByteArray::number(value) + '\n';
        if (m_trace->write(line) != line.size() || !m_trace->flush()) {
            m_traceProblem = QStringLiteral("Cannot write the port log %1: %2. Nothing more is "
                                            "written to it in this run.")
                                 .arg(m_trace->fileName(), m_trace->errorString());
            m_trace.reset();
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT problemFound(m_traceProblem); }, Qt::QueuedConnection);
        }
    }
    Q_EMIT written(address, value);
    Q_EMIT accessed(address, value, true, us);
}

quint8 Port::readRegister(quint16 address) {
    const quint8 value = m_backend->read(address);
    Q_EMIT accessed(address, value, false, processMicroseconds());
    return value;
}

bool Port::setTraceFile(const QString& path, QString* error) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error =
                QStringLiteral("Cannot open the port log %1: %2").arg(path, file->errorString());
        return false;
    }
    m_trace = std::move(file);
    return true;
}
