#include "app/headlessrunner.h"

#include "app/safeoutput.h"
#include "app/station.h"
#include "base/servicemanager.h"
#include "base/settingsstore.h"
#include "base/unixsignals.h"
#include "fleet/fleetstation.h"
#include "remote/serversession.h"
#include "script/scriptfile.h"
#include "script/scriptinterpreter.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {
using servicemanager::Priority;
void say(const QString& text, Priority priority = Priority::Info) {
    servicemanager::printLine(priority, text);
}
} // namespace

HeadlessRunner::HeadlessRunner(Station& station, QObject* parent)
    : QObject(parent), m_station(station), m_signals(new UnixSignals(this)) {
    connect(m_signals, &UnixSignals::terminationRequested, this, &HeadlessRunner::onTerminate);
    connect(&m_station, &Station::endProgramRequested, this, [this] { finish(0); });
    ScriptInterpreter& script = m_station.interpreter();
    connect(&script, &ScriptInterpreter::pausedChanged, this, &HeadlessRunner::onPaused);
    connect(&script, &ScriptInterpreter::runEnded, this, [this](ScriptInterpreter::RunEnd how) {
        if (!m_station.isClient())
            return; // the server goes on serving
        switch (how) {
        case ScriptInterpreter::RunEnd::ConversionFailure:
        case ScriptInterpreter::RunEnd::OtherFailure:
        case ScriptInterpreter::RunEnd::ReadFailure:
            finish(kExitFailure);
            break;
        default:
            finish(0);
        }
    });
}

HeadlessRunner::~HeadlessRunner() = default;

void HeadlessRunner::start() {
    // Whether waits will be on time under load: the window's status bar says it, so does this.
    say(m_station.context().timingMode.statusText());
    if (ServerSession* server = m_station.server()) {
        // The server's status line is its log.
        connect(server, &ServerSession::statusTextChanged, this, [](const QString& s) { say(s); });
        connect(server, &ServerSession::logLine, this, [](const QString& s) { say(s); });
        bool readable = true;
        const QString stored =
            m_station.context().settings.read(passwordhash::kSettingKey, &readable);
        const QString warning = passwordhash::storedPasswordWarning(stored);
        if (readable && !warning.isEmpty())
            say(QStringLiteral("velumor: ") + warning, Priority::Warning);
    }
    if (FleetStation* fleet = m_station.fleet())
        connect(fleet, &FleetStation::logLine, this, [](const QString& s) { say(s); });
    m_station.create();
    // Listening (server) or about to run (client): a unit of Type=notify is started.
    servicemanager::notifyReady();
    const QString path = m_station.context().commandLineScript;
    if (path.isEmpty()) {
        // On a broker the client's port stays served until SIGINT/SIGTERM.
        if (m_station.isClient() && !m_station.fleet())
            QTimer::singleShot(0, this, [this] { finish(0); });
        return;
    }
    // The run reads the file at each pass; it is opened once, here.
    const ScriptFileResult started = m_station.runCommandLineFile();
    if (!started.ok) {
        // A window passes over an unreadable file; a headless run says why it did nothing.
        say(QStringLiteral("velumor: %1").arg(started.error), Priority::Error);
        if (m_station.isClient()) {
            QTimer::singleShot(0, this, [this] { finish(kExitFailure); });
            return;
        }
        m_station.interpreter().start(); // the server's empty box, as a window's
    }
    // Lines typed before a PAUSE is reached are kept for it.
    watchInput();
}

void HeadlessRunner::finish(int exitCode) {
    if (m_finished)
        return;
    m_finished = true;
    servicemanager::notifyStopping();
    m_station.shutdown(); // the run stops with it
    if (OutputSafety* safety = m_station.context().safety)
        safety->end();
    Q_EMIT finished(exitCode);
}

void HeadlessRunner::onPaused(bool paused) {
    if (!paused) {
        m_waiting = false;
        return;
    }
    // Each line of input continues one PAUSE; lines that came early are used first.
    if (!m_pendingLines.isEmpty()) {
        m_pendingBytes -= m_pendingLines.takeFirst();
        continueSoon();
        return;
    }
    if (m_stdinClosed) {
        continueSoon();
        return;
    }
    say(QStringLiteral("Script paused at line %1: press Enter to continue.")
            .arg(m_station.interpreter().currentLine()));
    m_waiting = true;
    watchInput();
}

// Not from inside the pause signal itself: the run finishes entering its pause first.
void HeadlessRunner::continueSoon() {
    QTimer::singleShot(0, this, [this] {
        if (m_station.interpreter().isPaused())
            m_station.interpreter().resume();
    });
}

void HeadlessRunner::watchInput() {
    if (m_stdin || m_stdinClosed)
        return;
    m_stdin = new QSocketNotifier(m_inputFd, QSocketNotifier::Read, this);
    connect(m_stdin, &QSocketNotifier::activated, this, &HeadlessRunner::onStdinReadable);
}

void HeadlessRunner::onStdinReadable() {
    char buffer[4096];
    const ssize_t n = ::read(m_inputFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // The input has ended: this and every later PAUSE goes on at once.
        m_stdinClosed = true;
        m_stdin->setEnabled(false);
        m_stdin->deleteLater();
        m_stdin = nullptr;
        if (m_waiting) {
            m_waiting = false;
            continueSoon();
        }
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        ++m_partialLine;
        if (buffer[i] == '\n') {
            onLine(m_partialLine);
            m_partialLine = 0;
        }
    }
    // An endless line or a flood that only gets dropped: read it at a walking pace
    // instead of spinning on it.
    if (m_partialLine > kMaxPendingBytes || m_pendingBytes >= kMaxPendingBytes) {
        m_stdin->setEnabled(false);
        QTimer::singleShot(50, m_stdin, [notifier = m_stdin] { notifier->setEnabled(true); });
    }
}

void HeadlessRunner::onLine(qint64 length) {
    if (m_waiting) {
        m_waiting = false;
        continueSoon();
        return;
    }
    if (m_pendingBytes + length <= kMaxPendingBytes) {
        m_pendingLines.append(length);
        m_pendingBytes += length;
        return;
    }
    if (!m_droppedReported) {
        m_droppedReported = true;
        say(QStringLiteral("Standard input: more lines than PAUSE lines ahead can use (over %1 "
                           "bytes); the extra lines are dropped.")
                .arg(kMaxPendingBytes),
            Priority::Warning);
    }
}

void HeadlessRunner::onTerminate(int signalNumber) {
    if (m_station.isClient())
        finish(128 + signalNumber);
    else
        finish(0);
}
