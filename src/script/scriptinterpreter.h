#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class Notifier;
class ScriptHost;

// One window's script run: the script box text, the run and pause flags, the status line
// and the states of the script controls, as properties the window binds to.
//
// The run never blocks and never nests an event loop. Every point where the run lets the
// program breathe is a return to the event loop; the next step comes from a zero-interval
// timer, a wait from the one single-shot SleepTimer. A pause is a state with no timer at
// all. A restart begins a new pass from scratch, so call depth and memory stay flat however
// many passes run.
class ScriptInterpreter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString script READ script WRITE setScript NOTIFY scriptChanged)
    Q_PROPERTY(QString demonstrationScript READ demonstrationScript CONSTANT)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY pausedChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool clearScriptEnabled READ clearScriptEnabled NOTIFY clearScriptEnabledChanged)
    Q_PROPERTY(bool clearScriptVisible READ clearScriptVisible NOTIFY clearScriptVisibleChanged)
    Q_PROPERTY(bool continueVisible READ continueVisible NOTIFY continueVisibleChanged)
    Q_PROPERTY(bool connectMenuEnabled READ connectMenuEnabled NOTIFY connectMenuEnabledChanged)

public:
    // How a run came to its end (a restart is no end).
    enum class RunEnd {
        Finished,          // ran past its last line
        Stopped,           // the Start/Stop button or stop()
        ConversionFailure, // a number that is not a number; the message has been shown
        OtherFailure,      // a line that cannot be carried out; no message
        Ended              // an END line; the program has been asked to end
    };
    Q_ENUM(RunEnd)

    static constexpr int kStartWaitMs = 100; // before the first line and after a pause

    ScriptInterpreter(ScriptHost& host, Notifier& notifier, QObject* parent = nullptr);
    ~ScriptInterpreter() override;

    // The demonstration script: eight outputs lit in turn, 100 ms apart, without end.
    static QString demonstrationScript();

    QString script() const { return m_script; }
    void setScript(const QString& text); // kept exactly, CR LF included

    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_paused; }
    QString status() const { return m_status; }
    bool clearScriptEnabled() const { return m_clearEnabled; }
    bool clearScriptVisible() const { return m_clearVisible; }
    bool continueVisible() const { return m_continueVisible; }
    bool connectMenuEnabled() const { return m_connectEnabled; }

    // The wait before each pass and after resume(): kStartWaitMs. Measurements of many
    // short passes may shorten it; 0 then means one turn of the event loop.
    void setStartWait(int milliseconds) { m_startWaitMs = milliseconds; }

    // Called with true when a SLEEP begins and with false once the line after it has run
    // (or the run ends): the moments to hold at real-time priority where permitted.
    // Nothing else of the run changes.
    void setOnTimeHook(std::function<void(bool)> hook) { m_onTimeHook = std::move(hook); }

    // The line being executed (from 1) and the number of lines of the current pass.
    int currentLine() const { return m_lineNumber; }
    int lineCount() const { return int(m_lineStarts.size()); }
    // SleepTimer: whether a wait is in progress and its length.
    bool sleepTimerActive() const { return m_sleepTimer.isActive(); }
    int sleepTimerInterval() const { return m_sleepTimer.interval(); }

    // The Start/Stop button: stop when running, else start.
    void startOrStop();
    void start();
    void stop();
    void resume();
    // Clear Script: empties the script; does nothing while clearing is not enabled.
    void clearScript();
    // The Diagnostic button: stops a run, puts the demonstration script into the box and starts it.
    void runDiagnostic();
    // File > Stop and Reexecute, and what a {LOOP} line does: stop, then start a new pass.
    void restart();

    // Breakpoints (lines from 1), the window's only: a pass reaching one pauses before
    // the line runs, exactly as a PAUSE line pauses; resume() then runs that line.
    QSet<int> breakpoints() const { return m_breakpoints; }
    void setBreakpoints(const QSet<int>& lines);
    void toggleBreakpoint(int line);
    // Run one line and pause before the next. Idle: start and pause before the
    // first line; paused: go on as resume(), and pause again at the next line reached;
    // running: pause at the next line reached.
    void step();

Q_SIGNALS:
    void scriptChanged(const QString&);
    void runningChanged(bool);
    void pausedChanged(bool);
    void statusChanged(const QString&);
    void clearScriptEnabledChanged(bool);
    void clearScriptVisibleChanged(bool);
    void continueVisibleChanged(bool);
    void connectMenuEnabledChanged(bool);
    void runEnded(ScriptInterpreter::RunEnd how);
    // The line the run is at (from 1; 0 when idle): shown in the status line, executing,
    // waiting or paused.
    void currentLineChanged(int line);
    void breakpointsChanged();

private:
    enum class Phase {
        Idle,
        StartYield,   // start() has run; next: the start wait
        StartWait,    // SleepTimer: the 100 ms before the pass reads the box
        LineYield,    // the status line shows the next line; next: execute it
        Executing,    // inside a line (a message box may be open)
        Sleeping,     // SleepTimer: a SLEEP line
        Paused,       // no timer: waiting for resume() or stop()
        PauseWait,    // SleepTimer: the 100 ms after resume()
        PauseYield,   // next: the line after the PAUSE
        RestartYield, // stopped for a restart; next: start()
    };

    void onYield();
    void onSleepTimer();
    void yieldTo(Phase next);
    void scriptWait(int milliseconds, Phase waiting);
    void startWait(Phase waiting);
    void nextLine();
    void executeLine();
    bool output(const QString& value, quint64 pass);
    void conversionFailure();
    void endRun(RunEnd how, bool announce);
    void setStatusText(const QString& text);
    void setRunning(bool on);
    void setPaused(bool on);
    void setClearEnabled(bool on);
    void setClearVisible(bool on);
    void setContinueVisible(bool on);
    void setConnectEnabled(bool on);
    void setCurrentLine(int line);
    bool stopsBefore(int line);
    void pause();
    void onTime(bool on);

    ScriptHost& m_host;
    Notifier& m_notifier;
    QTimer m_yieldTimer;
    QTimer m_sleepTimer; // SleepTimer
    Phase m_phase = Phase::Idle;
    quint64 m_pass = 0; // changes whenever a pass is abandoned, so stale steps can tell
    // The pass's text (shared with m_script until an edit) and where its lines begin: no
    // copy of each line, so a large script costs its text and 8 bytes a line.
    QString m_passText;
    QVector<qsizetype> m_lineStarts;
    int m_lineNumber = 0;
    int m_startWaitMs = kStartWaitMs;
    QSet<int> m_breakpoints;
    bool m_stepping = false;     // step(): pause at the next line reached
    bool m_atBreakpoint = false; // paused before the current line, not after it
    int m_shownLine = 0;
    std::function<void(bool)> m_onTimeHook;
    bool m_onTime = false;

    QString m_script;
    bool m_running = false;
    bool m_paused = false;
    QString m_status;
    bool m_clearEnabled = true;
    bool m_clearVisible = true;
    bool m_continueVisible = false;
    bool m_connectEnabled = true;
};
