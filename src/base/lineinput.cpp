#include "base/lineinput.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {
// Echo off for as long as it lives; restored also when reading fails.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL; // the Enter still moves to the next line
        m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};
} // namespace

bool StdinLineInput::isTerminal() const {
    return isatty(m_fd) == 1;
}

std::optional<QByteArray> StdinLineInput::readLine(const QString& prompt, bool hidden) {
    const bool terminal = isTerminal();
    if (terminal && !prompt.isEmpty()) {
        std::fputs(qPrintable(prompt), stderr);
        std::fflush(stderr);
    }
    std::optional<EchoOff> echo;
    if (terminal && hidden)
        echo.emplace(m_fd);
    QByteArray line;
    bool any = false;
    char c = 0;
    // Byte by byte: nothing past the line is taken from a pipe.
    while (true) {
        const ssize_t n = ::read(m_fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line.append(c);
    }
    if (!any)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
