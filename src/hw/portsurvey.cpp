/*
 * Builds a Survey from kernel-exposed files under a root folder. It reads the account databases
 * first, then the process identity from proc/self/status, the parport devices and their
 * permissions, the loaded modules, the USB printer nodes, the unprivileged port start, and whether
 * the TCP port already has a listener. Accounts is built once, and readIdentity and readDevices
 * both use it to name uids and gids. The two kernel questions, opening a device and asking for
 * ioperm, go through the Options hooks when these are set, and otherwise through openError and
 * iopermError. Only the real root consults NSS, so a fake tree answers from its own files alone.
 */
#include "hw/portsurvey.h"

#include "hw/ppdev/ppdevmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef VELUMOR_HAVE_DIRECT_IO
#include <sys/io.h>
#endif

namespace portsurvey {

namespace {

// Capability numbers, used as bit positions in the CapEff hex mask: 17 gives the bit 0x20000.
constexpr int kCapDacOverride = 1;
constexpr int kCapNetBindService = 10;
constexpr int kCapSysRawIo = 17;

// A missing or unreadable file yields an empty array, which splits into one empty line that every
// parser skips.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> lines(const QString& path) {
    return readFile(path).split('\n');
}

// The user and group databases: the root's files; on the real root also NSS, which knows
// directory users the files do not.
struct Accounts {
    bool realRoot = true;
    QHash<uint, QString> groupNames;
    QHash<QString, QStringList> groupsOfUser; // from the member lists
    QHash<uint, QString> userNames;
    QHash<QString, uint> primaryGid;

    // A group line reads "name:x:gid:members", for example "lp:x:7:user1,user2". Lines with fewer
    // than three fields or a non-numeric gid are skipped, and a repeated gid keeps the last name
    // seen.
    explicit Accounts(const QDir& root, bool real) : realRoot(real) {
        for (const QByteArray& line : lines(root.filePath(QStringLiteral("etc/group")))) {
            const QList<QByteArray> f = line.trimmed().split(':');
            if (f.size() < 3)
                continue;
            bool ok = false;
            const uint gid = f[2].toUInt(&ok);
            if (!ok)
                continue;
            const QString name = QString::fromUtf8(f[0]);
            groupNames.insert(gid, name);
            if (f.size() > 3) {
                for (const QByteArray& member : f[3].split(',')) {
                    if (!member.isEmpty())
                        groupsOfUser[QString::fromUtf8(member)] << name;
                }
            }
        }
        for (const QByteArray& line : lines(root.filePath(QStringLiteral("etc/passwd")))) {
            const QList<QByteArray> f = line.trimmed().split(':');
            // A passwd line needs name, password, uid and gid.
            if (f.size() < 4)
                continue;
            bool uidOk = false, gidOk = false;
            const uint uid = f[2].toUInt(&uidOk);
            const uint gid = f[3].toUInt(&gidOk);
            if (!uidOk || !gidOk)
                continue;
            const QString name = QString::fromUtf8(f[0]);
            userNames.insert(uid, name);
            primaryGid.insert(name, gid);
        }
    }
    // The files answer first. NSS is asked only on the real root and only for ids the files lack.
    // Otherwise the result is an empty string.
    QString group(uint gid) const {
        if (groupNames.contains(gid) || !realRoot)
            return groupNames.value(gid);
        if (const ::group* g = ::getgrgid(gid))
            return QString::fromLocal8Bit(g->gr_name);
        return {};
    }
    QString user(uint uid) const {
        if (userNames.contains(uid) || !realRoot)
            return userNames.value(uid);
        if (const ::passwd* p = ::getpwuid(uid))
            return QString::fromLocal8Bit(p->pw_name);
        return {};
    }
    // The groups a new login of name would have.
    QStringList memberOf(const QString& name) const {
        QStringList found = groupsOfUser.value(name);
        if (primaryGid.contains(name))
            found << group(primaryGid.value(name));
        if (realRoot && !name.isEmpty()) {
            // NSS: what initgroups would give.
            const QByteArray user = name.toLocal8Bit();
            if (const ::passwd* p = ::getpwnam(user.constData())) {
                // Room for 64 groups; getgrouplist writes back into count how many it found.
                int count = 64;
                QList<gid_t> gids(count);
                if (::getgrouplist(user.constData(), p->pw_gid, gids.data(), &count) >= 0) {
                    for (int i = 0; i < count; ++i)
                        found << group(gids[i]);
                }
            }
        }
        // group() returns an empty string for gids without a name. These are dropped here,
        // together with duplicates that come from the three sources.
        found.removeAll(QString());
        found.removeDuplicates();
        return found;
    }
};

QList<uint> numbers(const QByteArray& text) {
    QList<uint> out;
    // simplified turns the tabs into single spaces, so "1000\t1000\t1000\t1000" gives four
    // numbers; non-numeric fields are dropped.
    for (const QByteArray& field : text.simplified().split(' ')) {
        bool ok = false;
        const uint n = field.toUInt(&ok);
        if (ok)
            out << n;
    }
    return out;
}

void readIdentity(const QDir& root, const Accounts& accounts, Survey& s) {
    for (const QByteArray& line : lines(root.filePath(QStringLiteral("proc/self/status")))) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1);
        if (key == "Uid") {
            // The Uid line lists the real, effective, saved and filesystem ids. When the line is
            // too short, value() gives 0.
            s.uid = numbers(value).value(1); // effective
        } else if (key == "Gid") {
            const QList<uint> gids = numbers(value);
            // The effective gid goes first, and it is not added a second time when the Groups line
            // repeats it.
            if (gids.size() > 1 && !s.groups.contains(gids[1]))
                s.groups.prepend(gids[1]);
        } else if (key == "Groups") {
            for (uint gid : numbers(value)) {
                if (!s.groups.contains(gid))
                    s.groups << gid;
            }
        } else if (key == "CapEff") {
            bool ok = false;
            // The mask is in hex: "0000000000020000" has bit 17 set, so capRawIo becomes true.
            const quint64 caps = value.trimmed().toULongLong(&ok, 16);
            if (ok) {
                s.capDacOverride = caps & (quint64(1) << kCapDacOverride);
                s.capNetBind = caps & (quint64(1) << kCapNetBindService);
                s.capRawIo = caps & (quint64(1) << kCapSysRawIo);
            }
        }
    }
    for (uint gid : s.groups)
        s.groupNames << accounts.group(gid);
    // With unnamed groups removed, groupNames need not line up index by index with groups.
    s.groupNames.removeAll(QString());
    s.userName = accounts.user(s.uid);
    s.memberOfInFile = accounts.memberOf(s.userName);
}

QList<Device> readDevices(const QDir& root, const Accounts& accounts, const Options& options) {
    QList<Device> devices;
    // Starts from scanPorts, so ports known only to proc are listed as well; they have node false
    // and skip stat and open below.
    for (const ppdev::Device& port : ppdev::scanPorts(root.path())) {
        Device d;
        d.number = port.number;
        d.path = port.path;
        d.base = port.base;
        d.node = port.node;
        devices << d;
    }
    const QDir procPorts(root.filePath(QStringLiteral("proc/sys/dev/parport")));
    for (Device& d : devices) {
        d.holder = ppdev::holder(root.path(), d.number);
        const QDir portDir(procPorts.filePath(QStringLiteral("parport%1").arg(d.number)));
        d.attached = QDir(portDir.filePath(QStringLiteral("devices")))
                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (!d.node)
            continue;
        struct stat st {};
        // If stat fails, the owner, group and mode stay at 0.
        if (::stat(QFile::encodeName(d.path).constData(), &st) == 0) {
            d.ownerUid = st.st_uid;
            d.groupGid = st.st_gid;
            // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
            // bits.
            d.mode = st.st_mode & 07777;
            d.groupName = accounts.group(st.st_gid);
        }
        d.openError = options.openDevice ? options.openDevice(d.path) : openError(d.path);
    }
    return devices;
}

QStringList readModules(const QDir& root) {
    QStringList loaded;
    QStringList listed;
    for (const QByteArray& line : lines(root.filePath(QStringLiteral("proc/modules"))))
        listed << QString::fromUtf8(line.left(line.indexOf(' ')));
    for (const char* module : {"parport", "parport_pc", "ppdev", "lp"}) {
        const QString m = QString::fromLatin1(module);
        // Built-in drivers show in /sys/module only.
        if (listed.contains(m) ||
            QFileInfo(root.filePath(QStringLiteral("sys/module/") + m)).isDir())
            loaded << m;
    }
    return loaded;
}

bool listening(const QDir& root, quint16 port) {
    for (const char* file : {"proc/net/tcp", "proc/net/tcp6"}) {
        // "  0: 00000000:02B4 00000000:0000 0A ...": local address:port, remote, state.
        for (const QByteArray& line : lines(root.filePath(QString::fromLatin1(file)))) {
            const QList<QByteArray> f = line.simplified().split(' ');
            // Only lines in state LISTEN count; the header line has "st" in this column and is
            // skipped.
            if (f.size() < 4 || f[3] != "0A") // LISTEN
                continue;
            bool ok = false;
            // The port follows the last colon, which also covers the longer tcp6 addresses:
            // "00000000:02B4" gives 0x2B4, which is 692.
            const uint local = f[1].mid(f[1].lastIndexOf(':') + 1).toUInt(&ok, 16);
            if (ok && local == port)
                return true;
        }
    }
    return false;
}

} // namespace

int openError(const QString& path) {
    // O_NONBLOCK keeps the open from waiting. The descriptor is closed straight away, so only the
    // errno, or 0, is kept.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int iopermError() {
#ifdef VELUMOR_HAVE_DIRECT_IO
    // A child asks, so a grant or a release never touches this process's own permissions
    // (the direct backend may be using them).
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
        ::_exit(::ioperm(0x378, 3, 1) == 0 ? 0 : (errno & 0xFF));
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    // A child that did not exit normally, for example one killed by a signal, is reported as
    // EFAULT.
    return WIFEXITED(status) ? WEXITSTATUS(status) : EFAULT;
#else
    return -1;
#endif
}

Survey survey(const Options& options) {
    // A root whose canonical path is "/" counts as real. A missing folder has an empty canonical
    // path, so it does not.
    const bool realRoot = options.root.isEmpty() || QDir(options.root).canonicalPath() == "/";
    const QDir root(options.root.isEmpty() ? QStringLiteral("/") : options.root);
    const Accounts accounts(root, realRoot);
    Survey s;
    readIdentity(root, accounts, s);
    s.devices = readDevices(root, accounts, options);
    s.modules = readModules(root);
    // QDir::System is needed for the device nodes to be listed.
    for (const QString& entry : QDir(root.filePath(QStringLiteral("dev/usb")))
                                    .entryList({QStringLiteral("lp*")}, QDir::System | QDir::Files))
        s.usbPrinters << root.filePath(QStringLiteral("dev/usb/") + entry);
    s.iopermError = options.ioperm ? options.ioperm() : iopermError();
    s.tcpPort = options.tcpPort;
    bool ok = false;
    const int start =
        readFile(root.filePath(QStringLiteral("proc/sys/net/ipv4/ip_unprivileged_port_start")))
            .trimmed()
            .toInt(&ok);
    // The default of 1024 stays when the file is missing or unparsable.
    if (ok)
        s.unprivilegedPortStart = start;
    // A tcpPort of 0 skips the scan and counts as not taken.
    s.tcpPortTaken = options.tcpPort != 0 && listening(root, options.tcpPort);
    return s;
}

} // namespace portsurvey
