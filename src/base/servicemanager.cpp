#include "base/servicemanager.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#ifdef VELUMOR_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace servicemanager {

namespace {

void notify(const QByteArray& state) {
#ifdef VELUMOR_HAVE_LIBSYSTEMD
    // sd_notify itself does nothing where NOTIFY_SOCKET is unset; 0 = keep it for children.
    sd_notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}

} // namespace

void notifyReady(const QString& status) {
    QByteArray state("READY=1");
    if (!status.isEmpty())
        state += "\nSTATUS=" + status.toUtf8();
    notify(state);
}

void notifyStopping() {
    notify("STOPPING=1");
}

bool stderrIsJournal() {
    // systemd sets JOURNAL_STREAM to "device:inode" of the stream it connects; a program
    // started from the service with its stderr sent elsewhere inherits the variable, so
    // the descriptor itself must match.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        const int colon = stream.indexOf(':');
        if (colon <= 0)
            return false;
        bool deviceOk = false;
        bool inodeOk = false;
        const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
        const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
        struct stat info {};
        if (!deviceOk || !inodeOk || fstat(STDERR_FILENO, &info) != 0)
            return false;
        return qulonglong(info.st_dev) == device && qulonglong(info.st_ino) == inode;
    }();
    return journal;
}

QByteArray stderrLine(Priority priority, const QString& text, bool journal) {
    const QByteArray bytes = text.toLocal8Bit();
    if (!journal)
        return bytes;
    return '<' + QByteArray::number(int(priority)) + '>' + bytes;
}

QByteArray stderrLine(Priority priority, const QString& text) {
    return stderrLine(priority, text, stderrIsJournal());
}

void printLine(Priority priority, const QString& text) {
    const QByteArray line = stderrLine(priority, text) + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace servicemanager
