#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
class Station;
class UnixSignals;

// Runs one station without any window: the client runs its command-line script and
// ends with the run; the server serves until SIGINT or SIGTERM.
class HeadlessRunner : public QObject {
    Q_OBJECT
public:
    explicit HeadlessRunner(Station& station, QObject* parent = nullptr);
    ~HeadlessRunner() override;

    // Creation steps, then the script (if any). finished() follows, never from inside start().
    void start();

    static constexpr int kExitFailure = 1;
    // Lines that arrive while no PAUSE waits are kept up to this many bytes in all.
    static constexpr int kMaxPendingBytes = 4096;

    // Where a PAUSE waits for its line (standard input unless set).
    void setInputFd(int fd) { m_inputFd = fd; }

Q_SIGNALS:
    void finished(int exitCode);

private:
    void finish(int exitCode);
    void onPaused(bool paused);
    void onStdinReadable();
    void onLine(qint64 length);
    void continueSoon();
    void watchInput();
    void onTerminate(int signalNumber);

    Station& m_station;
    UnixSignals* m_signals = nullptr;
    QSocketNotifier* m_stdin = nullptr;
    // Only the lengths of lines are kept: a line's text means nothing to a PAUSE.
    QList<qint64> m_pendingLines;
    qint64 m_pendingBytes = 0;
    qint64 m_partialLine = 0; // bytes of the line still arriving
    bool m_waiting = false;   // a PAUSE waits for a line
    bool m_droppedReported = false;
    bool m_stdinClosed = false;
    bool m_finished = false;
    int m_inputFd = 0;
};
