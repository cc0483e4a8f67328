#pragma once

#include "hw/portbackend.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

// A small process beside the program that writes the safe output byte when the program
// dies (SIGKILL, a crash, an out-of-memory kill): it holds the reading end of a pipe whose
// writing end only the program has, so the program's death reaches it as end of file at
// once. A clean end writes the byte itself and disarms the watchdog first, which then ends
// without writing.
//
// Wire of the pipe, one line each: "at <address>" adds a data register to write to;
// "end" disarms. The watchdog answers once on its report pipe: "ready" or "cannot <why>".
class OutputWatchdog : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString program;     // the executable to start; it takes kOption first
        PortOptions port;    // the backend the program itself writes through
        QString portLog;     // the --port-log trace, appended to as the program does
        quint8 safeByte = 0; // what the outputs fall to
    };

    // The hidden option that makes the velumor executable the watchdog.
    static constexpr const char* kOption = "--output-watchdog";

    explicit OutputWatchdog(QObject* parent = nullptr);
    // Disarms: a watchdog never outlives its program's clean end.
    ~OutputWatchdog() override;

    // Starts the watchdog process; false with a sentence when it cannot be started.
    bool start(const Setup& setup, QString* error);
    void addAddress(quint16 address);
    // Tells the watchdog not to write, then waits (at most about a second) until it has
    // ended and reaps it. Safe to call more than once.
    void disarm();

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

Q_SIGNALS:
    void ready();
    // It cannot reach the port (or ended on its own): the safe byte is not guaranteed.
    void failed(const QString& reason);

private:
    void onReport();
    void send(const QByteArray& line);
    void reap(int waitMs);

    pid_t m_pid = -1;
    int m_channel = -1; // this end of the pair: held by this process only
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_reports;
    bool m_answered = false; // its one report line has come
    bool m_failed = false;   // failed() has been said
};

namespace outputwatchdog {

// The watchdog's own loop, apart from process set-up: reads the control pipe until "end"
// (returns false, nothing written) or end of file (opens the port with openPort if not yet
// open, writes safeByte to every address given, returns true). openPort is tried once at
// the start too; its answer goes to reportFd.
using PortOpener = std::function<std::unique_ptr<PortBackend>(QString* error)>;
// onProgramGone runs at end of file, before the port is touched.
bool watch(int controlFd, int reportFd, const PortOpener& openPort, quint8 safeByte,
           const QString& portLog = QString(), const std::function<void()>& onProgramGone = {});

// main() of the executable when started with kOption.
int runProcess(int argc, char* argv[]);

} // namespace outputwatchdog
