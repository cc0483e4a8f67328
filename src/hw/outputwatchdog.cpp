#include "hw/outputwatchdog.h"

#include "hw/backendoptions.h"
#include "hw/ftdi/ftdidevice.h"
#include "hw/port.h"
#include "hw/ppdev/ppdevbackend.h"
#include "hw/serialrelay/serialrelaydevice.h"
#ifdef VELUMOR_HAVE_GPIOD
#include "hw/gpio/gpiodevice.h"
#endif
#include "hw/lineregisters.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kChannelFd = 3;       // the watchdog's end of the socket pair
constexpr int kDisarmWaitMs = 1000; // a disarmed watchdog ends at once; this is the bound
constexpr unsigned kWriteTimeLimitSeconds = 5; // a claim that never comes must not keep it
constexpr int kMaxEndsUnanswered = 3;

void sendLine(int fd, const QByteArray& line) {
    const QByteArray data = line + '\n';
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the other side is gone; nobody to tell
        done += n;
    }
}

// Above the descriptors the child is given, so placing them cannot overwrite one another.
int moveHigh(int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

LineSender::LineSender(int fd, QObject* parent)
    : QObject(parent), m_fd(fd), m_writable(new QSocketNotifier(fd, QSocketNotifier::Write, this)) {
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &LineSender::writeSome);
}

void LineSender::send(const QByteArray& line) {
    if (m_broken)
        return;
    m_pending += line + '\n';
    writeSome();
}

void LineSender::writeSome() {
    while (!m_pending.isEmpty() && !m_broken) {
        const ssize_t n = ::send(m_fd, m_pending.constData(), size_t(m_pending.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break; // the rest leaves when the socket is writable again
        if (n <= 0) {
            m_broken = true;
            m_pending.clear();
            break;
        }
        m_pending.remove(0, n);
    }
    m_writable->setEnabled(!m_pending.isEmpty());
}

bool LineSender::flush(int waitMs) {
    QElapsedTimer clock;
    clock.start();
    writeSome();
    while (!m_pending.isEmpty() && clock.elapsed() < waitMs) {
        pollfd p{m_fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(std::max<qint64>(0, waitMs - clock.elapsed())));
        if (ready < 0 && errno != EINTR)
            break;
        writeSome();
    }
    return m_pending.isEmpty();
}

OutputWatchdog::OutputWatchdog(QObject* parent) : QObject(parent) {}

OutputWatchdog::~OutputWatchdog() {
    disarm();
}

bool OutputWatchdog::start(const Setup& setup, QString* error) {
    disarm();
    m_setup = setup;
    m_addresses.clear();
    m_readySaid = false;
    m_failed = false;
    m_disarmed = false;
    m_endsUnanswered = 0;
    return spawn(error);
}

bool OutputWatchdog::spawn(QString* error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = QStringLiteral("Cannot start the output watchdog: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int mine = pair[0];
    const int theirs = moveHigh(pair[1]);

    const Setup& setup = m_setup;
    QList<QByteArray> args{QFile::encodeName(setup.program), kOption};
    args << backendoptions::arguments(setup.port);
    if (!setup.portLog.isEmpty())
        args << "--port-log" << QFile::encodeName(setup.portLog);
    args << "--safe-output" << QByteArray::number(setup.safeByte) << "--clock-origin"
         << QByteArray::number(Port::clockOrigin());
    if (setup.heartbeatMs > 0)
        args << "--heartbeat" << QByteArray::number(setup.heartbeatMs);
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, theirs, kChannelFd); // clears close-on-exec
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (rc != 0) {
        ::close(mine);
        if (error)
            *error = QStringLiteral("Cannot start the output watchdog %1: %2")
                         .arg(setup.program, QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    m_pid = pid;
    m_channel = mine;
    m_answered = false;
    m_reports.clear();
    ::fcntl(m_channel, F_SETFL, ::fcntl(m_channel, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_channel, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &OutputWatchdog::onReport);
    m_sender = new LineSender(m_channel, this);
    for (const quint16 address : std::as_const(m_addresses))
        send("at " + QByteArray::number(address));
    return true;
}

void OutputWatchdog::addAddress(quint16 address) {
    if (m_addresses.contains(address))
        return;
    m_addresses << address;
    send("at " + QByteArray::number(address));
}

void OutputWatchdog::send(const QByteArray& line) {
    if (m_sender)
        m_sender->send(line);
}

void OutputWatchdog::onReport() {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(m_channel, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_reports.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        onEnded(); // end of file: the watchdog has ended while the program runs
        return;
    }
    qsizetype newline;
    while ((newline = m_reports.indexOf('\n')) >= 0) {
        const QByteArray line = m_reports.left(newline);
        m_reports.remove(0, newline + 1);
        if (line == "ping") {
            send("alive");
            continue;
        }
        if (m_answered)
            continue;
        m_answered = true;
        m_endsUnanswered = 0;
        if (line == "ready") {
            if (!m_readySaid) {
                m_readySaid = true;
                Q_EMIT ready();
            }
        } else if (!m_failed) {
            m_failed = true;
            Q_EMIT failed(QString::fromUtf8(line.mid(int(qstrlen("cannot ")))));
        }
    }
}

void OutputWatchdog::onEnded() {
    const pid_t old = m_pid;
    const int status = reap(-1);
    if (m_disarmed)
        return;
    // One that dies before it can answer would only die again.
    const bool again = m_answered || ++m_endsUnanswered < kMaxEndsUnanswered;
    QString error;
    if (again && spawn(&error)) {
        const QString how = WIFSIGNALED(status)
                                ? QStringLiteral("was killed by signal %1 (%2)")
                                      .arg(WTERMSIG(status))
                                      .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))))
                                : QStringLiteral("ended (exit code %1)").arg(WEXITSTATUS(status));
        Q_EMIT restarted(QStringLiteral("The output watchdog (process %1) %2; a new one "
                                        "(process %3) was started.")
                             .arg(old)
                             .arg(how)
                             .arg(m_pid));
        return;
    }
    if (!m_failed) {
        m_failed = true;
        Q_EMIT failed(error.isEmpty() ? QStringLiteral("the output watchdog has ended") : error);
    }
}

bool OutputWatchdog::keepsLines() const {
    return m_setup.port.backend == QLatin1String("gpio");
}

void OutputWatchdog::leave() {
    m_disarmed = true;
    if (m_pid <= 0)
        return;
    if (m_sender)
        m_sender->flush(kDisarmWaitMs); // the registers it has to write
    delete m_notifier;
    m_notifier = nullptr;
    delete m_sender;
    m_sender = nullptr;
    // Left open on purpose: closed by the process's exit, after its own lines, so the
    // watchdog's end of file comes when the lines are free to take.
    m_channel = -1;
    m_pid = -1;
}

void OutputWatchdog::disarm() {
    m_disarmed = true;
    if (m_pid <= 0)
        return;
    send("end");
    if (m_sender)
        m_sender->flush(kDisarmWaitMs);
    reap(kDisarmWaitMs);
}

int OutputWatchdog::reap(int waitMs) {
    if (m_pid <= 0)
        return 0;
    delete m_notifier;
    m_notifier = nullptr;
    delete m_sender;
    m_sender = nullptr;
    bool ending = waitMs < 0; // end of file seen: it is exiting
    if (!ending) {
        // Its end of the pair closes when it exits.
        pollfd p{m_channel, POLLIN, 0};
        QElapsedTimer clock;
        clock.start();
        char sink[256];
        while (!ending && clock.elapsed() < waitMs) {
            const int ready = ::poll(&p, 1, int(std::max<qint64>(0, waitMs - clock.elapsed())));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t n = ::recv(m_channel, sink, sizeof sink, 0);
            ending = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        }
    }
    if (!ending)
        ::kill(m_pid, SIGKILL); // stuck: it must not write after this end
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(m_channel);
    m_channel = -1;
    m_pid = -1;
    return status;
}

namespace outputwatchdog {

bool watch(int controlFd, int reportFd, const PortOpener& openPort, quint8 safeByte,
           const QString& portLog, const Hooks& hooks) {
    const int heartbeatMs = hooks.heartbeatMs;
    QString error;
    std::unique_ptr<PortBackend> backend = openPort(&error);
    sendLine(reportFd, backend ? QByteArray("ready") : "cannot " + error.toUtf8());

    std::vector<quint16> addresses;
    QByteArray pending;
    char buffer[256];
    // The heartbeat: asked every quarter of its time, judged only once the program has
    // answered (its event loop runs) and until the silence has been acted on.
    const qint64 pingEveryMs = std::max(1, heartbeatMs / 4);
    QElapsedTimer clock;
    clock.start();
    qint64 lastAnswerMs = 0;
    qint64 nextPingMs = 0;
    bool answered = false;
    bool silenceTold = false;
    for (;;) {
        int timeoutMs = -1;
        if (heartbeatMs > 0 && !silenceTold) {
            const qint64 now = clock.elapsed();
            if (answered && now - lastAnswerMs >= heartbeatMs) {
                silenceTold = true;
                if (hooks.silent)
                    hooks.silent();
                continue;
            }
            if (now >= nextPingMs) {
                // A prompt only: when the socket is full the program is not reading anyway.
                ::send(reportFd, "ping\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
                nextPingMs = now + pingEveryMs;
            }
            qint64 until = nextPingMs - now;
            if (answered)
                until = std::min(until, lastAnswerMs + heartbeatMs - now);
            timeoutMs = int(std::max<qint64>(1, until));
        }
        pollfd p{controlFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t n = ::read(controlFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // the program is gone
        pending.append(buffer, int(n));
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (line == "end")
                return false; // a clean end: the program has written the byte itself
            if (line == "alive") {
                answered = true;
                lastAnswerMs = clock.elapsed();
            } else if (line.startsWith("at ")) {
                bool ok = false;
                const uint address = line.mid(3).toUInt(&ok);
                if (ok && address <= 0xFFFF &&
                    std::find(addresses.begin(), addresses.end(), quint16(address)) ==
                        addresses.end())
                    addresses.push_back(quint16(address));
            }
        }
    }
    if (hooks.programGone)
        hooks.programGone();
    if (addresses.empty())
        return false; // no port was selected yet, so nothing was written either
    if (!backend)
        backend = openPort(&error);
    if (!backend)
        return false;
    Port port(std::move(backend));
    if (!portLog.isEmpty())
        port.setTraceFile(portLog, nullptr);
    for (const quint16 address : addresses)
        port.writeRegister(address, safeByte);
    if (hooks.written)
        hooks.written(port);
    return true;
}

namespace {
// Keeps the process, and so its requested lines, until SIGTERM, SIGINT or SIGHUP: from a
// user, or from the next program opening the lines (GpioDevice::endSafeHolder).
[[noreturn]] void holdLines(quint8 safe) {
    ::alarm(0);
    const QByteArray text =
        QStringLiteral("velumor: the output watchdog (process %1) holds the GPIO lines at the "
                       "safe byte %2 until Velumor takes them again or it is ended (kill %1).\n")
            .arg(::getpid())
            .arg(safe)
            .toLocal8Bit();
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.constData(), text.size());
    // Nobody waits on its output or its folder any more.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(null, fd);
    [[maybe_unused]] const int rc = ::chdir("/");
    sigset_t ends;
    sigemptyset(&ends);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ends, s);
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::signal(s, SIG_DFL); // ignored until now, as meant for the program
    int received = 0;
    while (::sigwait(&ends, &received) != 0) {
    }
    ::_exit(0);
}
} // namespace

int runProcess(int argc, char* argv[]) {
    // Whatever stops the program from the terminal or the service manager is meant for
    // the program: the watchdog ends with it, after writing if it has to.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(s, SIG_IGN);
    ::signal(SIGALRM, SIG_DFL); // the time limit below, whatever the program had
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    QCommandLineParser parser;
    parser.addOption({QString::fromLatin1(OutputWatchdog::kOption + 2), QString()});
    // The backend's own options as the program declares them, and the watchdog's.
    optionspec::addTo(parser, backendoptions::specs());
    for (const char* name : {"safe-output", "clock-origin", "heartbeat"})
        parser.addOption({QString::fromLatin1(name), QString(), QStringLiteral("value")});
    if (!parser.parse(arguments))
        return 2;
    bool ok = false;
    const uint safe = parser.value(QStringLiteral("safe-output")).toUInt(&ok);
    if (!ok || safe > 255)
        return 2;
    const int heartbeat = std::max(0, parser.value(QStringLiteral("heartbeat")).toInt());
    Port::setClockOrigin(parser.value(QStringLiteral("clock-origin")).toLongLong());
    const PortOptions options = backendoptions::given(parser);

    const auto openPort = [&options](QString* error) -> std::unique_ptr<PortBackend> {
        // The program holds its claim on a parallel port until it is gone: claim then.
        if (options.backend == QLatin1String("ppdev"))
            return PpdevBackend::open(options.ppdevRoot, error, PpdevBackend::Claim::AtFirstUse);
#ifdef VELUMOR_HAVE_GPIOD
        // The program holds the lines; they are free to take once it is gone.
        if (options.backend == QLatin1String("gpio"))
            return LineRegisterView::over(
                GpioDevice::open(options, error, GpioDevice::Request::AtFirstUse));
#endif
        // The program holds the board or the tty exclusively: open it once it is gone.
        if (options.backend == QLatin1String("ftdi"))
            return LineRegisterView::over(
                FtdiDevice::open(options, error, FtdiDevice::Open::AtFirstUse));
        if (options.backend == QLatin1String("serialrelay"))
            return LineRegisterView::over(
                SerialRelayDevice::open(options, error, SerialRelayDevice::Open::AtFirstUse));
        return openPortBackend(options, error);
    };
    Hooks hooks;
    // A claim that never comes must not keep it: the write gets a few seconds.
    hooks.programGone = [] { ::alarm(kWriteTimeLimitSeconds); };
    hooks.heartbeatMs = heartbeat;
    const pid_t program = ::getppid();
    hooks.silent = [program, heartbeat, safe] {
        if (::getppid() != program)
            return; // gone already: end of file follows
        const QByteArray text =
            QStringLiteral("velumor: the program (process %1) has not answered its output "
                           "watchdog for %2 ms; it was ended, so the outputs fall to %3.\n")
                .arg(program)
                .arg(heartbeat)
                .arg(safe)
                .toLocal8Bit();
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.constData(), text.size());
        ::kill(program, SIGKILL);
    };
#ifdef VELUMOR_HAVE_GPIOD
    // Released GPIO lines fall to whatever the chip does on release (some keep the level,
    // some return to their pull): the safe byte holds only while its lines stay requested.
    if (options.backend == QLatin1String("gpio"))
        hooks.written = [safe](Port&) { holdLines(quint8(safe)); };
#endif
    watch(kChannelFd, kChannelFd, openPort, quint8(safe), parser.value(QStringLiteral("port-log")),
          hooks);
    return 0;
}

} // namespace outputwatchdog
