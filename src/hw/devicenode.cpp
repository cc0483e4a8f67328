/*
 * Describes a device node for the messages: access() stats it, looks up owner and group names in
 * the user and group databases, and records the errno of a trial open from portsurvey. text() and
 * joinGroupFix() turn an Access into parts of a message. holders() scans a proc tree for the
 * processes that have the node open, and holdersText() joins what it finds into one line.
 */
#include "hw/devicenode.h"

#include "hw/portsurvey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devicenode {

QString Access::text() const {
    const QString owner = ownerName.isEmpty() ? QString::number(ownerUid) : ownerName;
    const QString group = groupName.isEmpty() ? QString::number(groupGid) : groupName;
    // An id with no name is printed as its number. The mode is printed as four zero-padded octal
    // digits, so 0660 gives "0660" and 04755 gives "4755".
    return QStringLiteral("%1:%2 %3").arg(owner, group).arg(mode, 4, 8, QLatin1Char('0'));
}

QString joinGroupFix(const Access& a, const QString& user) {
    // Group id 0, or a group with no name, falls back to dialout, so the advice never names root's
    // group.
    const QString group =
        a.groupName.isEmpty() || a.groupGid == 0 ? QStringLiteral("dialout") : a.groupName;
    return QStringLiteral("Join the group that owns it: sudo usermod -aG %1 %2, then log out "
                          "and in again.")
        .arg(group, user);
}

Access access(const QString& path) {
    Access a;
    struct stat st {};
    // Any stat failure is reported as ENOENT, with exists left false and all other fields zero.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        a.openError = ENOENT;
        return a;
    }
    a.exists = true;
    a.ownerUid = st.st_uid;
    a.groupGid = st.st_gid;
    // Keeps the permission bits plus the setuid, setgid and sticky bits, and drops the file type.
    a.mode = st.st_mode & 07777;
    if (const passwd* pw = ::getpwuid(st.st_uid))
        a.ownerName = QString::fromLocal8Bit(pw->pw_name);
    if (const group* gr = ::getgrgid(st.st_gid))
        a.groupName = QString::fromLocal8Bit(gr->gr_name);
    a.openError = portsurvey::openError(path);
    return a;
}

QList<Holder> holders(const QString& path, const QString& root) {
    QList<Holder> out;
    // An empty root gives "/proc", the live process tree.
    const QString proc = (root.isEmpty() ? QString() : root) + QStringLiteral("/proc");
    const QString self = QString::number(::getpid());
    // The fd links in /proc point at the resolved path, so the resolved path is compared as well
    // as the path as given. When the path does not resolve, only the given path is used.
    const QString target =
        QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath();
    const QStringList pids = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const int number = pid.toInt(&numeric);
        // Non-numeric entries such as "self" are skipped, and so is this process, so its own
        // descriptors never count as a holder.
        if (!numeric || pid == self)
            continue;
        const QString fdDir = proc + QLatin1Char('/') + pid + QStringLiteral("/fd");
        // QDir::System lets the entry list include fd links that point at device nodes. An fd
        // folder this process may not read lists nothing, so those processes drop out without an
        // error.
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
        for (const QString& fd : fds) {
            const QString link = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd);
            if (link != target && link != path)
                continue;
            QFile comm(proc + QLatin1Char('/') + pid + QStringLiteral("/comm"));
            QString name = QStringLiteral("?");
            // When comm cannot be read, the holder keeps the name "?".
            if (comm.open(QIODevice::ReadOnly))
                name = QString::fromLocal8Bit(comm.readAll()).trimmed();
            out << Holder{number, name};
            // Each process is listed only once, even when it holds several descriptors to the
            // node.
            break;
        }
    }
    return out;
}

QString holdersText(const QList<Holder>& list) {
    QStringList names;
    for (const Holder& h : list)
        names << QStringLiteral("%1 (pid %2)").arg(h.name).arg(h.pid);
    return names.join(QStringLiteral(", "));
}

} // namespace devicenode
