#pragma once

#include "hw/portbackend.h"

class Port;

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

// Lines to a non-blocking socket, none ever dropped: what the socket cannot take now waits
// here, in order, and leaves when it becomes writable. Owned by its parent's thread.
class LineSender : public QObject {
public:
    LineSender(int fd, QObject* parent);
    void send(const QByteArray& line); // without its line end
    qsizetype pending() const { return m_pending.size(); }
    // Waits up to waitMs for the socket to take everything; false if it has not.
    bool flush(int waitMs);

private:
    void writeSome();

    int m_fd;
    QByteArray m_pending;
    QSocketNotifier* m_writable;
    bool m_broken = false; // the other end is gone: nobody to tell
};

// A small process beside the program that writes the safe output byte when the program
// dies (SIGKILL, a crash, an out-of-memory kill): it holds the reading end of a pipe whose
// writing end only the program has, so the program's death reaches it as end of file at
// once. A clean end writes the byte itself and disarms the watchdog first, which then ends
// without writing.
//
// Wire of the pipe, one line each: "at <address>" adds a data register to write to;
// "end" disarms; "alive" answers a "ping". The watchdog answers once on its report pipe:
// "ready" or "cannot <why>"; with a heartbeat it then asks "ping" now and then, and a
// program that has not answered for the heartbeat's time is taken as frozen: the watchdog
// ends it, which writes the safe byte as any death does (a frozen program still holds a
// parallel port's claim or GPIO lines, and must not drive the outputs again after the
// safe byte). A watchdog that ends while the program runs is started again.
class OutputWatchdog : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString program;     // the executable to start; it takes kOption first
        PortOptions port;    // the backend the program itself writes through
        QString portLog;     // the --port-log trace, appended to as the program does
        quint8 safeByte = 0; // what the outputs fall to
        int heartbeatMs = 0; // 0: a frozen program is not watched for
    };

    // The hidden option that makes the velumor executable the watchdog.
    static constexpr const char* kOption = "--output-watchdog";

    explicit OutputWatchdog(QObject* parent = nullptr);
    // Disarms: a watchdog never outlives its program's clean end.
    ~OutputWatchdog() override;

    // Starts the watchdog process; false with a sentence when it cannot be started.
    bool start(const Setup& setup, QString* error);
    void addAddress(quint16 address);
    // Line devices (gpio) may let a released line fall to its default, so there the
    // watchdog writes the safe byte again once the program has let the lines go, and keeps
    // them: the program's clean end leaves it instead of disarming it.
    bool keepsLines() const;
    // Lets it go on without this process (no "end"): it writes once the process has exited.
    void leave();
    // Tells the watchdog not to write, then waits (at most about a second) until it has
    // ended and reaps it. Safe to call more than once.
    void disarm();

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

Q_SIGNALS:
    void ready();
    // The watchdog ended while the program runs (why: "was killed by signal 9 (Killed)");
    // a new one watches the same registers.
    void restarted(const QString& why);
    // It cannot reach the port (or ended on its own): the safe byte is not guaranteed.
    void failed(const QString& reason);

private:
    bool spawn(QString* error);
    void onReport();
    void onEnded();
    void send(const QByteArray& line);
    int reap(int waitMs);

    // All on the thread that owns this object.
    Setup m_setup;
    QList<quint16> m_addresses; // told to every watchdog started for this program
    pid_t m_pid = -1;
    int m_channel = -1; // this end of the pair: held by this process only
    QSocketNotifier* m_notifier = nullptr;
    LineSender* m_sender = nullptr;
    QByteArray m_reports;
    bool m_answered = false;  // this watchdog's one report line has come
    bool m_readySaid = false; // ready() has been said for this run
    bool m_failed = false;    // failed() has been said
    bool m_disarmed = false;
    int m_endsUnanswered = 0; // watchdogs in a row that ended before they answered
};

namespace outputwatchdog {

// The watchdog's own loop, apart from process set-up: reads the control pipe until "end"
// (returns false, nothing written) or end of file (opens the port with openPort if not yet
// open, writes safeByte to every address given, returns true). openPort is tried once at
// the start too; its answer goes to reportFd.
using PortOpener = std::function<std::unique_ptr<PortBackend>(QString* error)>;
struct Hooks {
    // At end of file, before the port is touched.
    std::function<void()> programGone;
    // With heartbeatMs > 0, once the program has answered a first "ping", silence for that
    // long runs silent (once); the loop then goes on until end of file.
    int heartbeatMs = 0;
    std::function<void()> silent;
    // After the safe byte, the port still open.
    std::function<void(Port& port)> written;
};
bool watch(int controlFd, int reportFd, const PortOpener& openPort, quint8 safeByte,
           const QString& portLog = QString(), const Hooks& hooks = {});

// main() of the executable when started with kOption.
int runProcess(int argc, char* argv[]);

} // namespace outputwatchdog
