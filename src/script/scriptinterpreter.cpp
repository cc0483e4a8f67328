#include "script/scriptinterpreter.h"

#include "base/notifier.h"
#include "hw/port.h"
#include "script/scripthost.h"
#include "script/scriptline.h"

#include <QElapsedTimer>

namespace {

const QString kEditing = QStringLiteral("Editing");

// A stretch ends after this many lines without a wait (a busy stretch goes back to the GUI
// thread's normal pace and priority) and after this many steps in all (planning stays
// short).
constexpr int kStretchBusyLines = 256;
constexpr int kStretchSteps = 4096;
// Lines run one after another for about this long before the event loop gets a turn.
constexpr qint64 kLineBatchNs = 2000000;

QString lineStatus(int n, int m) {
    return QLatin1String("Executing line ") + QString::number(n) + QLatin1String(" of ") +
           QString::number(m);
}

// Sets a property's member and tells the bindings, only when it changes.
template <typename T, typename Signal>
void assign(ScriptInterpreter* object, T& member, const T& value, Signal changed) {
    if (member == value)
        return;
    member = value;
    Q_EMIT(object->*changed)(member);
}

} // namespace

ScriptInterpreter::ScriptInterpreter(ScriptHost& host, Notifier& notifier, QObject* parent)
    : QObject(parent), m_host(host), m_notifier(notifier),
      m_engine(this, [this](const TimingEngine::Report& report) { onEngineReport(report); }),
      m_status(kEditing) {
    m_yieldTimer.setInterval(0);
    connect(&m_yieldTimer, &QTimer::timeout, this, &ScriptInterpreter::onYield);
    m_sleepTimer.setSingleShot(true);
    m_sleepTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sleepTimer, &QTimer::timeout, this, &ScriptInterpreter::onSleepTimer);
}

ScriptInterpreter::~ScriptInterpreter() = default;

QString ScriptInterpreter::demonstrationScript() {
    const QLatin1String crlf("\r\n");
    QString text = QLatin1String("# loop led between 100 ms") + crlf;
    for (int value = 1; value <= 128; value *= 2) {
        text += QLatin1String("SLEEP 100MS") + crlf;
        text += QLatin1String("DEC ") + QString::number(value) + QLatin1String("P") + crlf;
    }
    text += QLatin1String("{LOOP}") + crlf;
    return text;
}

void ScriptInterpreter::setScript(const QString& text) {
    setSource(nullptr);
    assign(this, m_script, text, &ScriptInterpreter::scriptChanged);
}

void ScriptInterpreter::setSource(std::unique_ptr<ScriptSource> source) {
    // A pass never reads on from a source that went: its run ends.
    if (m_source && m_passSource == m_source.get()) {
        if (m_running)
            endRun(RunEnd::Stopped, true);
        m_passSource = nullptr;
    }
    m_source = std::move(source);
}

// --- operations -----------------------------------------------------------------------

void ScriptInterpreter::startOrStop() {
    if (m_running)
        stop();
    else
        start();
}

void ScriptInterpreter::start() {
    ++m_pass; // a pass still pending (a restart) is superseded
    m_sleepTimer.stop();
    m_engine.cancel();
    m_engineWaiting = false;
    m_markLine = -1;
    m_host.hidePalette();
    setRunning(true);
    setClearEnabled(false);
    setConnectEnabled(false);
    yieldTo(Phase::StartYield);
}

void ScriptInterpreter::stop() {
    endRun(RunEnd::Stopped, true);
}

void ScriptInterpreter::resume() {
    setPaused(false);
    setContinueVisible(false);
    setClearVisible(true);
    if (m_phase == Phase::Paused)
        startWait(Phase::PauseWait);
}

void ScriptInterpreter::clearScript() {
    if (m_clearEnabled)
        setScript(QString());
}

void ScriptInterpreter::runDiagnostic() {
    if (m_running)
        endRun(RunEnd::Stopped, false);
    setScript(demonstrationScript());
    start();
}

void ScriptInterpreter::setBreakpoints(const QSet<int>& lines) {
    if (lines == m_breakpoints)
        return;
    m_breakpoints = lines;
    if (m_phase == Phase::Timed)
        m_engine.handBack(); // the stretch was planned without them
    Q_EMIT breakpointsChanged();
}

void ScriptInterpreter::toggleBreakpoint(int line) {
    if (line < 1)
        return;
    if (!m_breakpoints.remove(line))
        m_breakpoints.insert(line);
    if (m_phase == Phase::Timed)
        m_engine.handBack();
    Q_EMIT breakpointsChanged();
}

void ScriptInterpreter::step() {
    m_stepping = true;
    if (m_phase == Phase::Timed)
        m_engine.handBack(); // pause at the next line the engine reaches
    if (!m_running)
        start();
    else if (m_paused)
        resume();
}

void ScriptInterpreter::restart() {
    if (!m_running) {
        start();
        return;
    }
    endRun(RunEnd::Stopped, false);
    yieldTo(Phase::RestartYield); // idle for one turn of the event loop, then a new pass
}

// --- the pass -------------------------------------------------------------------------

void ScriptInterpreter::yieldTo(Phase next) {
    m_phase = next;
    if (!m_yieldTimer.isActive())
        m_yieldTimer.start();
}

void ScriptInterpreter::scriptWait(int milliseconds, Phase waiting) {
    m_phase = waiting;
    m_sleepTimer.start(qMax(milliseconds, scriptline::kMinimumWaitMs));
}

// Not bound to the 10 ms floor of SLEEP, so a measurement can shorten it below that.
void ScriptInterpreter::startWait(Phase waiting) {
    m_phase = waiting;
    m_sleepTimer.start(qMax(m_startWaitMs, 0));
}

void ScriptInterpreter::onYield() {
    switch (m_phase) {
    case Phase::StartYield:
        startWait(Phase::StartWait);
        break;
    case Phase::LineYield: {
        // Short lines follow each other within one turn for a moment, then the event loop
        // gets its turn, so the window stays responsive.
        QElapsedTimer batch;
        batch.start();
        int lines = 0;
        do {
            if (stopsBefore(m_lineNumber)) {
                pause();
                break;
            }
            executeLine();
        } while (m_phase == Phase::LineYield &&
                 (++lines % 32 != 0 || batch.nsecsElapsed() < kLineBatchNs));
        break;
    }
    case Phase::PauseYield:
        if (m_atBreakpoint) {
            m_atBreakpoint = false;
            executeLine(); // the line the pause stood before
        } else {
            nextLine();
        }
        break;
    case Phase::RestartYield:
        start();
        break;
    default:
        break;
    }
    // The timer keeps running from line to line; it stops when the run waits, pauses,
    // ends, or a message box inside a line lets the event loop run meanwhile.
    switch (m_phase) {
    case Phase::StartYield:
    case Phase::LineYield:
    case Phase::PauseYield:
    case Phase::RestartYield:
        break;
    default:
        m_yieldTimer.stop();
    }
}

void ScriptInterpreter::onSleepTimer() {
    switch (m_phase) {
    case Phase::StartWait:
        // The box (or the file) is read now: edits up to here belong to this pass.
        if (!m_source)
            m_boxSource.setText(m_script);
        m_passSource = m_source ? m_source.get() : &m_boxSource;
        m_window.clear();
        m_windowFirst = 1;
        m_lineNumber = 0;
        if (!m_passSource->rewind()) {
            m_lineCount = 0;
            readFailure();
            break;
        }
        m_lineCount = m_passSource->lineCount();
        nextLine();
        break;
    case Phase::Sleeping:
        nextLine();
        break;
    case Phase::PauseWait:
        yieldTo(Phase::PauseYield);
        break;
    default:
        break;
    }
}

void ScriptInterpreter::nextLine() {
    if (m_lineNumber >= m_lineCount) {
        endRun(RunEnd::Finished, true);
        return;
    }
    ++m_lineNumber;
    // Lines behind the current one are not needed again in this pass.
    while (m_windowFirst < m_lineNumber && !m_window.empty()) {
        m_window.pop_front();
        ++m_windowFirst;
    }
    setStatusText(lineStatus(m_lineNumber, m_lineCount));
    setCurrentLine(m_lineNumber);
    yieldTo(Phase::LineYield);
}

void ScriptInterpreter::executeLine() {
    using scriptline::Kind;
    const quint64 pass = m_pass;
    m_phase = Phase::Executing;
    const QString* text = lineAt(m_lineNumber);
    if (!text) {
        readFailure();
        return;
    }
    const scriptline::Line line = scriptline::recognizeLine(*text, m_host.isClientWindow());
    if (line.failure == scriptline::Failure::Conversion) {
        conversionFailure();
        return;
    }
    if (line.failure == scriptline::Failure::Other) {
        endRun(RunEnd::OtherFailure, true);
        return;
    }
    switch (line.kind) {
    case Kind::Nothing:
    case Kind::Comment:
        break;
    case Kind::Dec:
        if (!output(line.value, pass))
            return;
        break;
    case Kind::IfInp:
    case Kind::IfInr: {
        const std::optional<quint8> status =
            line.kind == Kind::IfInp ? m_host.localStatus() : m_host.remoteStatus();
        // No status known matches nothing; an input value beyond a byte never matches.
        if (status && line.inputValue == QString::number(*status) && !output(line.value, pass))
            return;
        break;
    }
    case Kind::SetBit:
        m_host.setValueBox(line.value);
        if (pass != m_pass)
            return;
        break;
    case Kind::Sleep: {
        const QString waitShown =
            line.sleepNumber +
            (line.sleepInMilliseconds ? QLatin1String(" ms)") : QLatin1String(" s)"));
        setStatusText(sleepStatus(waitShown));
        if (!startStretch(waitShown, line.waitMs))
            scriptWait(line.waitMs, Phase::Sleeping);
        return;
    }
    case Kind::Pause:
        if (m_stepping)
            break; // a step pauses at the next line anyway
        pause();
        return;
    case Kind::End:
        m_host.endProgram();
        // Still here (a host that cannot end the process at once): the run is over.
        if (pass == m_pass)
            endRun(RunEnd::Ended, true);
        return;
    case Kind::Loop:
        restart();
        return;
    }
    nextLine();
}

// Line n of the pass (n from the current line on), read from the source up to it; null
// when the source could not give it.
const QString* ScriptInterpreter::lineAt(int n) {
    if (!m_passSource || n < m_windowFirst || n > m_lineCount)
        return nullptr;
    while (m_windowFirst + int(m_window.size()) <= n) {
        QString line;
        if (!m_passSource->next(&line))
            return nullptr;
        m_window.push_back(std::move(line));
    }
    return &m_window[size_t(n - m_windowFirst)];
}

// The script's file gave out in the middle of the pass: said, and the run fails.
void ScriptInterpreter::readFailure() {
    const quint64 pass = m_pass;
    const QString error = m_passSource ? m_passSource->error() : QString();
    m_notifier.message(QStringLiteral("Velumor"), error, Notifier::Icon::Critical);
    if (pass == m_pass)
        endRun(RunEnd::ReadFailure, true);
}

// The value box and the window's Set; false when the run must not go on.
bool ScriptInterpreter::output(const QString& value, quint64 pass) {
    m_host.setValueBox(value);
    if (pass != m_pass)
        return false;
    const SetResult result = m_host.performSet(); // may show the range message
    if (pass != m_pass)
        return false;
    if (result == SetResult::Written) {
        m_mark = Clock::now();
        m_markLine = m_lineNumber;
    }
    switch (result) {
    case SetResult::Written:
    case SetResult::EmptyBox:
    case SetResult::RangeRefused:
        return true;
    case SetResult::NotANumber:
        conversionFailure();
        return false;
    case SetResult::OutOfByteRange:
        endRun(RunEnd::OtherFailure, true);
        return false;
    }
    return false;
}

void ScriptInterpreter::conversionFailure() {
    const quint64 pass = m_pass;
    m_notifier.beep();
    // The line is named: the message box hides the editor's mark of the run's line.
    m_notifier.message(QStringLiteral("Error"),
                       QStringLiteral("Some error in the script. Line %1.").arg(m_lineNumber),
                       Notifier::Icon::Critical);
    if (pass == m_pass) // nobody stopped or restarted the run while the message was up
        endRun(RunEnd::ConversionFailure, true);
}

// stop(), and the end of the pass that was running. announce: tell runEnded (a restart
// stops without ending the run).
void ScriptInterpreter::endRun(RunEnd how, bool announce) {
    const bool wasActive = m_phase != Phase::Idle;
    ++m_pass;
    m_phase = Phase::Idle;
    m_yieldTimer.stop();
    m_sleepTimer.stop();
    m_engine.cancel(); // no write of this run after this
    if (announce)
        m_engine.finish(); // the run is over: its timing thread ends
    m_engineWaiting = false;
    m_stretch.clear();
    m_window.clear();
    setRunning(false);
    setClearVisible(true);
    setClearEnabled(true);
    setStatusText(kEditing);
    setConnectEnabled(true);
    setContinueVisible(false);
    setPaused(false);
    m_atBreakpoint = false;
    if (announce) // a restart keeps stepping into its new pass
        m_stepping = false;
    setCurrentLine(0);
    if (announce && wasActive)
        Q_EMIT runEnded(how);
}

// step() and breakpoints only; without them a pass never stops here.
bool ScriptInterpreter::stopsBefore(int line) {
    if (m_stepping || m_breakpoints.contains(line)) {
        m_stepping = false;
        m_atBreakpoint = true;
        return true;
    }
    return false;
}

// What a PAUSE line does; a breakpoint and step() pause the same way.
void ScriptInterpreter::pause() {
    setPaused(true);
    setContinueVisible(true);
    setClearVisible(false);
    m_phase = Phase::Paused;
}

QString ScriptInterpreter::sleepStatus(const QString& waitShown) const {
    return lineStatus(m_lineNumber, m_lineCount) + QLatin1String(" (sleep ") + waitShown;
}

// At a SLEEP line: plans the timed part of the pass from here and hands it to the engine.
// False where the host has no port or a step is pending (the wait then runs here).
bool ScriptInterpreter::startStretch(const QString& waitShown, int waitMs) {
    using scriptline::Kind;
    Port* port = m_host.timedPort();
    if (!port || m_stepping)
        return false;
    const bool client = m_host.isClientWindow();
    TimingEngine::Stretch stretch;
    stretch.pass = m_pass;
    stretch.port = port;
    stretch.address = m_host.dataAddress();
    // From the write on the line before, if there was one; else from now.
    stretch.start = m_markLine == m_lineNumber - 1 ? m_mark : Clock::now();
    m_stretch.clear();
    const auto addWait = [&](int line, const QString& shown, int ms) {
        stretch.steps.push_back({TimingEngine::Step::Kind::Wait, 0, ms});
        m_stretch.push_back({line, QString(), shown, ms});
    };
    addWait(m_lineNumber, waitShown, waitMs);
    int busy = 0;
    for (int n = m_lineNumber + 1;
         n <= m_lineCount && busy < kStretchBusyLines && int(stretch.steps.size()) < kStretchSteps;
         ++n) {
        if (m_breakpoints.contains(n))
            break;
        // A line that cannot be read ends the stretch; the run fails when it gets there.
        const QString* text = lineAt(n);
        if (!text)
            break;
        const scriptline::Line line = scriptline::recognizeLine(*text, client);
        if (line.failure != scriptline::Failure::None)
            break;
        if (line.kind == Kind::Nothing || line.kind == Kind::Comment) {
            stretch.steps.push_back({TimingEngine::Step::Kind::Line, 0, 0});
            m_stretch.push_back({n, QString(), QString(), 0});
            ++busy;
        } else if (line.kind == Kind::Dec) {
            const SetDecision decision = setrule::decideTyped(line.value, client);
            if (decision.result != SetResult::Written)
                break; // a message or a failure: this thread's business
            stretch.steps.push_back({TimingEngine::Step::Kind::Write, decision.byte, 0});
            m_stretch.push_back({n, line.value, QString(), 0});
            ++busy;
        } else if (line.kind == Kind::Sleep) {
            addWait(n,
                    line.sleepNumber +
                        (line.sleepInMilliseconds ? QLatin1String(" ms)") : QLatin1String(" s)")),
                    line.waitMs);
            busy = 0;
        } else {
            break; // IF INP/INR, PAUSE, END, {LOOP}, a bit of the value box
        }
    }
    m_phase = Phase::Timed;
    m_engineWaiting = true;
    m_engineWaitMs = qMax(waitMs, scriptline::kMinimumWaitMs);
    m_engine.run(std::move(stretch));
    return true;
}

// The engine's reports, in the order of its steps.
void ScriptInterpreter::onEngineReport(const TimingEngine::Report& report) {
    using Report = TimingEngine::Report;
    const bool current = report.pass == m_pass && m_phase == Phase::Timed && report.index >= 0 &&
                         report.index <= int(m_stretch.size());
    if (report.kind == Report::Kind::Written) {
        // The port took it, whatever became of the run: the views follow.
        if (current && report.index < int(m_stretch.size()))
            m_host.setValueBox(m_stretch[size_t(report.index)].value);
        m_host.showWritten(report.readBack);
        return;
    }
    if (!current)
        return;
    if (report.kind == Report::Kind::Begun) {
        if (report.index >= int(m_stretch.size()))
            return;
        const ShownStep& step = m_stretch[size_t(report.index)];
        m_engineWaiting = !step.waitShown.isEmpty();
        if (m_engineWaiting)
            m_engineWaitMs = qMax(step.waitMs, scriptline::kMinimumWaitMs);
        if (report.index == 0)
            return; // the SLEEP that began the stretch is shown already
        m_lineNumber = step.line;
        setStatusText(lineStatus(m_lineNumber, m_lineCount));
        setCurrentLine(m_lineNumber, report.us);
        if (m_engineWaiting)
            setStatusText(sleepStatus(step.waitShown));
        return;
    }
    // Ended before step index: the pass goes on here from that step's line.
    m_engineWaiting = false;
    m_lineNumber = report.index < int(m_stretch.size()) ? m_stretch[size_t(report.index)].line - 1
                                                        : m_stretch.back().line;
    m_mark = report.mark;
    m_markLine = m_lineNumber;
    m_stretch.clear();
    m_phase = Phase::Executing;
    nextLine();
}

// --- properties -----------------------------------------------------------------------

void ScriptInterpreter::setStatusText(const QString& text) {
    assign(this, m_status, text, &ScriptInterpreter::statusChanged);
}

void ScriptInterpreter::setRunning(bool on) {
    assign(this, m_running, on, &ScriptInterpreter::runningChanged);
}

void ScriptInterpreter::setPaused(bool on) {
    assign(this, m_paused, on, &ScriptInterpreter::pausedChanged);
}

void ScriptInterpreter::setClearEnabled(bool on) {
    assign(this, m_clearEnabled, on, &ScriptInterpreter::clearScriptEnabledChanged);
}

void ScriptInterpreter::setClearVisible(bool on) {
    assign(this, m_clearVisible, on, &ScriptInterpreter::clearScriptVisibleChanged);
}

void ScriptInterpreter::setContinueVisible(bool on) {
    assign(this, m_continueVisible, on, &ScriptInterpreter::continueVisibleChanged);
}

void ScriptInterpreter::setConnectEnabled(bool on) {
    assign(this, m_connectEnabled, on, &ScriptInterpreter::connectMenuEnabledChanged);
}

void ScriptInterpreter::setCurrentLine(int line, qint64 us) {
    if (line == m_shownLine)
        return;
    m_shownLine = line;
    m_lineStartUs = us >= 0 ? us : Port::processMicroseconds();
    Q_EMIT currentLineChanged(line);
}
