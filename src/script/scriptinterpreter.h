#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "script/scriptsource.h"
#include "script/timingengine.h"

class Notifier;
class ScriptHost;

// One window's script run: the script box text, the run and pause flags, the status line
// and the states of the script controls, as properties the window binds to.
//
// The run never blocks and never nests an event loop. Every point where the run lets the
// program breathe is a return to the event loop; the next step comes from a zero-interval
// timer (several short lines share one turn, for a moment at most). A pause is a state
// with no timer at all. A restart begins a new pass from scratch, so call depth and memory
// stay flat however many passes run.
//
// Waits: where the host has a port, a SLEEP hands the timed part of the pass (the waits
// and the writes between them, up to the next line that needs the rest of the program) to
// the TimingEngine's thread, which reports each line and write back here in order; the
// status line, the current line and the panel follow. Without a port the one single-shot
// SleepTimer waits here.
//
// Lines: each pass reads its lines in order from a ScriptSource (the box's text as the
// pass began, or a file), and holds only a window of them: the current line and the lines
// the engine's planning looks ahead to. Lines behind the current line are dropped, so a
// run's memory does not grow with the script's length.
//
// Threads: the interpreter and everything it holds belong to the GUI thread, except what
// the engine shares with its worker (see TimingEngine).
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
        ReadFailure,       // the script's file could not be read; the message has been shown
        Ended              // an END line; the program has been asked to end
    };
    Q_ENUM(RunEnd)

    static constexpr int kStartWaitMs = 100; // before the first line and after a pause

    ScriptInterpreter(ScriptHost& host, Notifier& notifier, QObject* parent = nullptr);
    ~ScriptInterpreter() override;

    // The demonstration script: eight outputs lit in turn, 100 ms apart, without end.
    static QString demonstrationScript();

    QString script() const { return m_script; }
    // Kept exactly, CR LF included; the passes read the box again (a source set is dropped).
    void setScript(const QString& text);
    // The passes read their lines from source (a file, read anew at each pass) instead of
    // the box, until setScript().
    void setSource(std::unique_ptr<ScriptSource> source);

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

    // How the engine's thread is scheduled (real-time where permitted); before a run.
    // Without it the engine runs at normal priority.
    void setTimingMode(const TimingMode& mode, Scheduling& scheduling) {
        m_engine.setMode(mode, &scheduling);
    }
    const TimingEngine& engine() const { return m_engine; }

    // The line being executed (from 1) and the number of lines of the current pass.
    int currentLine() const { return m_lineNumber; }
    // When the line of the last currentLineChanged began, on the port's time line (the
    // engine's lines are told a moment after they began).
    qint64 currentLineStartMicroseconds() const { return m_lineStartUs; }
    int lineCount() const { return m_lineCount; }
    // Whether a wait is in progress (the SleepTimer's or the engine's) and its length.
    bool sleepTimerActive() const { return m_sleepTimer.isActive() || m_engineWaiting; }
    int sleepTimerInterval() const {
        return m_engineWaiting ? m_engineWaitMs : m_sleepTimer.interval();
    }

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
        Timed,        // the engine carries out a stretch of the pass; next: its end
    };
    // A step of the engine's stretch as this thread shows it.
    struct ShownStep {
        int line = 0;
        QString value;     // a write: the DEC's value, for the value box
        QString waitShown; // a wait: its number as written, with " ms)" or " s)"
        int waitMs = 0;
    };
    using Clock = std::chrono::steady_clock;

    void onYield();
    void onSleepTimer();
    void yieldTo(Phase next);
    void scriptWait(int milliseconds, Phase waiting);
    void startWait(Phase waiting);
    void nextLine();
    void executeLine();
    const QString* lineAt(int line);
    void readFailure();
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
    void setCurrentLine(int line, qint64 us = -1);
    bool stopsBefore(int line);
    void pause();
    bool startStretch(const QString& waitShown, int waitMs);
    void onEngineReport(const TimingEngine::Report& report);
    QString sleepStatus(const QString& waitShown) const;

    ScriptHost& m_host;
    Notifier& m_notifier;
    QTimer m_yieldTimer;
    QTimer m_sleepTimer; // SleepTimer
    Phase m_phase = Phase::Idle;
    quint64 m_pass = 0; // changes whenever a pass is abandoned, so stale steps can tell
    std::unique_ptr<ScriptSource> m_source; // none: the box
    TextScriptSource m_boxSource;
    ScriptSource* m_passSource = nullptr; // the source of the current pass
    std::deque<QString> m_window;         // lines from m_windowFirst on, read ahead
    int m_windowFirst = 1;
    int m_lineCount = 0;
    int m_lineNumber = 0;
    int m_startWaitMs = kStartWaitMs;
    QSet<int> m_breakpoints;
    bool m_stepping = false;     // step(): pause at the next line reached
    bool m_atBreakpoint = false; // paused before the current line, not after it
    int m_shownLine = 0;
    qint64 m_lineStartUs = 0;
    TimingEngine m_engine;
    std::vector<ShownStep> m_stretch; // the engine's current stretch
    bool m_engineWaiting = false;
    int m_engineWaitMs = 0;
    // The last write (or the end of the last wait) of this pass and its line: a SLEEP on
    // the line after it counts from it.
    Clock::time_point m_mark;
    int m_markLine = -1;

    QString m_script;
    bool m_running = false;
    bool m_paused = false;
    QString m_status;
    bool m_clearEnabled = true;
    bool m_clearVisible = true;
    bool m_continueVisible = false;
    bool m_connectEnabled = true;
};
