#include "app/headlessrunner.h"

#include "app/station.h"
#include "platform/settingsstore.h"
#include "platform/unixsignals.h"
#include "remote/serversession.h"
#include "script/scriptfile.h"
#include "script/scriptinterpreter.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {
void say(const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}
} // namespace

HeadlessRunner::HeadlessRunner(Station& station, QObject* parent)
    : QObject(parent), m_station(station), m_signals(new UnixSignals(this)) {
    connect(m_signals, &UnixSignals::terminationRequested, this, &HeadlessRunner::onTerminate);
    connect(&m_station, &Station::endProgramRequested, this, [this] { finish(0); });
    ScriptInterpreter& script = m_station.interpreter();
    connect(&script, &ScriptInterpreter::ScriptPausedChanged, this, &HeadlessRunner::onPaused);
    connect(&script, &ScriptInterpreter::runEnded, this, [this](ScriptInterpreter::RunEnd how) {
        if (!m_station.isClient())
            return; // the server goes on serving
        switch (how) {
        case ScriptInterpreter::RunEnd::ConversionFailure:
        case ScriptInterpreter::RunEnd::OtherFailure:
            finish(kExitFailure);
            break;
        default:
            finish(0);
        }
    });
}

HeadlessRunner::~HeadlessRunner() = default;

void HeadlessRunner::start() {
    if (ServerSession* server = m_station.server()) {
        // The server's status line is its log.
        connect(server, &ServerSession::lblStatusChanged, this, [](const QString& s) { say(s); });
        connect(server, &ServerSession::logLine, this, [](const QString& s) { say(s); });
        bool readable = true;
        const QString stored =
            m_station.context().settings.ReadSetting(passwordhash::kSettingKey, &readable);
        const QString warning = passwordhash::storedPasswordWarning(stored);
        if (readable && !warning.isEmpty())
            say(QStringLiteral("velumor: ") + warning);
    }
    m_station.create();
    const QString path = m_station.context().commandLineScript;
    if (path.isEmpty()) {
        if (m_station.isClient())
            QTimer::singleShot(0, this, [this] { finish(0); });
        return;
    }
    const ScriptFileResult read = ReadScriptFile(path);
    if (!read.ok) {
        // A window passes over an unreadable file; a headless run says why it did nothing.
        say(QStringLiteral("velumor: %1").arg(read.error));
        if (m_station.isClient()) {
            QTimer::singleShot(0, this, [this] { finish(kExitFailure); });
            return;
        }
    }
    m_station.runCommandLineScript();
}

void HeadlessRunner::finish(int exitCode) {
    if (m_finished)
        return;
    m_finished = true;
    if (m_station.interpreter().ScriptRunning())
        m_station.interpreter().Stop();
    m_station.shutdown();
    Q_EMIT finished(exitCode);
}

void HeadlessRunner::onPaused(bool paused) {
    if (!paused)
        return;
    if (m_stdinClosed) {
        m_station.interpreter().Continue();
        return;
    }
    say(QStringLiteral("Script paused at line %1: press Enter to continue.")
            .arg(m_station.interpreter().currentLine()));
    if (!m_stdin) {
        m_stdin = new QSocketNotifier(m_inputFd, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &HeadlessRunner::onStdinReadable);
    }
    m_stdin->setEnabled(true);
}

void HeadlessRunner::onStdinReadable() {
    char buffer[256];
    const ssize_t n = ::read(m_inputFd, buffer, sizeof buffer);
    if (n <= 0) {
        // The input has ended: pauses no longer wait for anyone.
        m_stdinClosed = true;
        m_stdin->setEnabled(false);
        if (m_station.interpreter().ScriptPaused())
            m_station.interpreter().Continue();
        return;
    }
    m_stdinLine.append(buffer, int(n));
    if (!m_stdinLine.contains('\n'))
        return;
    m_stdinLine.clear();
    if (m_station.interpreter().ScriptPaused()) {
        m_stdin->setEnabled(false);
        m_station.interpreter().Continue();
    }
}

void HeadlessRunner::onTerminate(int signalNumber) {
    if (m_station.isClient())
        finish(128 + signalNumber);
    else
        finish(0);
}
