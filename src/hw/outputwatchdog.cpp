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

OutputWatchdog::OutputWatchdog(QObject* parent) : QObject(parent) {}

OutputWatchdog::~OutputWatchdog() {
    disarm();
}

bool OutputWatchdog::start(const Setup& setup, QString* error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = QStringLiteral("Cannot start the output watchdog: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int mine = pair[0];
    const int theirs = moveHigh(pair[1]);

    QList<QByteArray> args{QFile::encodeName(setup.program), kOption};
    args << backendoptions::arguments(setup.port);
    if (!setup.portLog.isEmpty())
        args << "--port-log" << QFile::encodeName(setup.portLog);
    args << "--safe-output" << QByteArray::number(setup.safeByte) << "--clock-origin"
         << QByteArray::number(Port::clockOrigin());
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
    m_failed = false;
    ::fcntl(m_channel, F_SETFL, ::fcntl(m_channel, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_channel, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &OutputWatchdog::onReport);
    return true;
}

void OutputWatchdog::addAddress(quint16 address) {
    send("at " + QByteArray::number(address));
}

void OutputWatchdog::send(const QByteArray& line) {
    if (m_channel >= 0)
        sendLine(m_channel, line);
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
        // End of file: the watchdog has ended while the program runs.
        reap(-1);
        if (!m_failed) {
            m_failed = true;
            Q_EMIT failed(QStringLiteral("the output watchdog has ended"));
        }
        return;
    }
    qsizetype newline;
    while ((newline = m_reports.indexOf('\n')) >= 0) {
        const QByteArray line = m_reports.left(newline);
        m_reports.remove(0, newline + 1);
        if (m_answered)
            continue;
        m_answered = true;
        if (line == "ready") {
            Q_EMIT ready();
        } else {
            m_failed = true;
            Q_EMIT failed(QString::fromUtf8(line.mid(int(qstrlen("cannot ")))));
        }
    }
}

void OutputWatchdog::disarm() {
    if (m_pid <= 0)
        return;
    send("end");
    reap(kDisarmWaitMs);
}

void OutputWatchdog::reap(int waitMs) {
    if (m_pid <= 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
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
    ::waitpid(m_pid, nullptr, 0);
    ::close(m_channel);
    m_channel = -1;
    m_pid = -1;
}

namespace outputwatchdog {

bool watch(int controlFd, int reportFd, const PortOpener& openPort, quint8 safeByte,
           const QString& portLog, const std::function<void()>& onProgramGone) {
    QString error;
    std::unique_ptr<PortBackend> backend = openPort(&error);
    sendLine(reportFd, backend ? QByteArray("ready") : "cannot " + error.toUtf8());

    std::vector<quint16> addresses;
    QByteArray pending;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(controlFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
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
            if (line.startsWith("at ")) {
                bool ok = false;
                const uint address = line.mid(3).toUInt(&ok);
                if (ok && address <= 0xFFFF &&
                    std::find(addresses.begin(), addresses.end(), quint16(address)) ==
                        addresses.end())
                    addresses.push_back(quint16(address));
            }
        }
    }
    if (onProgramGone)
        onProgramGone();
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
    return true;
}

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
    for (const char* name : {"safe-output", "clock-origin"})
        parser.addOption({QString::fromLatin1(name), QString(), QStringLiteral("value")});
    if (!parser.parse(arguments))
        return 2;
    bool ok = false;
    const uint safe = parser.value(QStringLiteral("safe-output")).toUInt(&ok);
    if (!ok || safe > 255)
        return 2;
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
    // A claim that never comes must not keep it: the write gets a few seconds.
    const auto onProgramGone = [] { ::alarm(kWriteTimeLimitSeconds); };
    watch(kChannelFd, kChannelFd, openPort, quint8(safe), parser.value(QStringLiteral("port-log")),
          onProgramGone);
    return 0;
}

} // namespace outputwatchdog
