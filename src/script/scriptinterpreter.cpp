#include "script/scriptinterpreter.h"

#include "base/notifier.h"
#include "script/scripthost.h"
#include "script/scriptline.h"

namespace {

const QString kEditing = QStringLiteral("Editing");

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
    : QObject(parent), m_host(host), m_notifier(notifier), m_status(kEditing) {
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
    assign(this, m_script, text, &ScriptInterpreter::scriptChanged);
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
    Q_EMIT breakpointsChanged();
}

void ScriptInterpreter::toggleBreakpoint(int line) {
    if (line < 1)
        return;
    if (!m_breakpoints.remove(line))
        m_breakpoints.insert(line);
    Q_EMIT breakpointsChanged();
}

void ScriptInterpreter::step() {
    m_stepping = true;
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
    onTime(true); // before the timer starts, so its deadline is not taken at low priority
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
    case Phase::LineYield:
        if (stopsBefore(m_lineNumber)) {
            pause();
        } else {
            executeLine();
        }
        // The line that ended a wait has run (or a breakpoint holds the run); a further
        // SLEEP has raised it again.
        if (m_phase != Phase::Sleeping)
            onTime(false);
        break;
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
        // The box is read now: edits up to here belong to this pass.
        m_passText = m_script;
        m_lineStarts = scriptline::scriptLineStarts(m_passText);
        m_lineNumber = 0;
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
    if (m_lineNumber >= m_lineStarts.size()) {
        endRun(RunEnd::Finished, true);
        return;
    }
    ++m_lineNumber;
    setStatusText(lineStatus(m_lineNumber, lineCount()));
    setCurrentLine(m_lineNumber);
    yieldTo(Phase::LineYield);
}

void ScriptInterpreter::executeLine() {
    using scriptline::Kind;
    const quint64 pass = m_pass;
    m_phase = Phase::Executing;
    const qsizetype begin = m_lineStarts.at(m_lineNumber - 1);
    const qsizetype end =
        m_lineNumber < m_lineStarts.size() ? m_lineStarts.at(m_lineNumber) - 2 : m_passText.size();
    const scriptline::Line line =
        scriptline::recognizeLine(m_passText.mid(begin, end - begin), m_host.isClientWindow());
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
    case Kind::Sleep:
        setStatusText(lineStatus(m_lineNumber, lineCount()) + QLatin1String(" (sleep ") +
                      line.sleepNumber +
                      (line.sleepInMilliseconds ? QLatin1String(" ms)") : QLatin1String(" s)")));
        scriptWait(line.waitMs, Phase::Sleeping);
        return;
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

// The value box and the window's Set; false when the run must not go on.
bool ScriptInterpreter::output(const QString& value, quint64 pass) {
    m_host.setValueBox(value);
    if (pass != m_pass)
        return false;
    const SetResult result = m_host.performSet(); // may show the range message
    if (pass != m_pass)
        return false;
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
    m_notifier.message(QStringLiteral("Error"), QStringLiteral("Some error in the script. "),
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
    onTime(false);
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

void ScriptInterpreter::onTime(bool on) {
    if (on == m_onTime || !m_onTimeHook)
        return;
    m_onTime = on;
    m_onTimeHook(on);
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

void ScriptInterpreter::setCurrentLine(int line) {
    if (line == m_shownLine)
        return;
    m_shownLine = line;
    Q_EMIT currentLineChanged(line);
}
