#pragma once

#include "hw/portbackend.h"

#include <QFile>
#include <QObject>
#include <memory>
#include <mutex>

// The program's one road to the port: every write passes here, which also feeds
// the --port-log trace. One Port serves every window of the process.
//
// Threads: the Port object lives on the GUI thread (its signals' receivers do too). Writes
// and readings may come from the GUI thread and from a script's timing thread; one mutex
// makes each access (backend, trace line) whole, so a remote client's write lands between
// two of a script's, never inside one. Signals of an access on the timing thread reach
// their receivers queued, in order.
class Port : public QObject {
    Q_OBJECT
public:
    explicit Port(std::unique_ptr<PortBackend> backend, QObject* parent = nullptr);
    ~Port() override;

    void writeRegister(quint16 address, quint8 value);
    quint8 readRegister(quint16 address);

    QString backendName() const { return m_backend->name(); }
    QString backendDescription() const { return m_backend->description(); }
    bool isSimulated() const { return m_backend->isSimulated(); }
    QList<quint16> portBases() const { return m_backend->portBases(); }
    PortBackend& backend() const { return *m_backend; }

    // Appends "<us since start> out 0x378 129" per write, flushed per line. A write that
    // fails (a full disk) stops the trace and is told once by problemFound, queued, and
    // kept in traceProblem() for callers without an event loop.
    bool setTraceFile(const QString& path, QString* error);
    QString traceProblem() const {
        std::lock_guard<std::mutex> lock(m_access);
        return m_traceProblem;
    }

    // Microseconds on the monotonic clock since the process started (first use).
    static qint64 processMicroseconds();
    // That start in nanoseconds of the monotonic clock; a helper process of the program
    // takes the program's, so their traces share one time line.
    static qint64 clockOrigin();
    static void setClockOrigin(qint64 nanoseconds);

Q_SIGNALS:
    void written(quint16 address, quint8 value);
    // Every write and reading, with its time on the --port-log time line.
    void accessed(quint16 address, quint8 value, bool write, qint64 microseconds);
    // A problem of the backend during use, e.g. a state file lost to another process.
    void problemFound(const QString& text);

private:
    std::unique_ptr<PortBackend> m_backend;
    mutable std::mutex m_access; // the backend, the trace and its problem, from any thread
    std::unique_ptr<QFile> m_trace;
    QString m_traceProblem; // under m_access
};
