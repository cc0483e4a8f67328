#include "hw/sim/simstatefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char kMagic[16] = {'v', 'e', 'l', 'u', 'm', 'o', 'r', '-',
                             's', 'i', 'm', '-', 'p', 'o', 'r', 't'};
constexpr int kVersionAt = 16;
constexpr int kCountAt = 20;
constexpr int kBasesAt = 22;
// A header-less file of the earlier layout starts as 255 everywhere; only the few
// addresses a user wrote differ. A file with many other bytes is someone else's.
constexpr int kOldLayoutMaxOtherBytes = 4096;
constexpr qint64 kCheckIntervalMs = 250;
const quint16 kCandidateBases[] = {0x378, 0x278, 0x3BC};
// Everyone else holds the lock for a few microseconds; longer is someone else's doing.
constexpr int kLockWaitMs = 2000;
constexpr qint64 kOneReadBytes = 4096;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Who holds a lock on the file, from /proc/locks ("process 1234 (name)"); "" when unknown.
QString lockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QString();
    const QByteArray inode =
        QByteArray::number(quint64(major(st.st_dev)), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(quint64(minor(st.st_dev)), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(quint64(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return QString();
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiting locks have "->".
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f[1] == "->" || f[5] != inode)
            continue;
        const QByteArray pid = f[4];
        if (pid.toLongLong() == ::getpid())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                 : QString();
        return name.isEmpty()
                   ? QStringLiteral("process %1").arg(QString::fromLatin1(pid))
                   : QStringLiteral("process %1 (%2)").arg(QString::fromLatin1(pid), name);
    }
    return QString();
}

// flock, waiting kLockWaitMs at most; false with errno EWOULDBLOCK when it is still held.
bool lockFor(int fd, int operation) {
    QElapsedTimer clock;
    clock.start();
    for (int pauseUs = 50;; pauseUs = std::min(pauseUs * 2, 20000)) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || clock.elapsed() >= kLockWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
}

QString lockedText(int fd) {
    const QString holder = lockHolder(fd);
    return QStringLiteral("is locked by %1 and was not let go within %2 s")
        .arg(holder.isEmpty() ? QStringLiteral("another process") : holder)
        .arg(kLockWaitMs / 1000);
}

bool hasRegister(const QList<quint16>& bases, quint16 address) {
    for (quint16 base : bases) {
        if (address == base || address == quint16(base + 1))
            return true;
    }
    return false;
}

QByteArray freshSpace(const QList<quint16>& bases) {
    QByteArray space(SimStateFile::kSpaceSize, char(0xFF));
    for (quint16 base : bases) {
        space[base] = char(0);
        space[quint16(base + 1)] = char(127);
    }
    return space;
}

QByteArray header(const QList<quint16>& bases) {
    QByteArray h(SimStateFile::kHeaderSize, char(0));
    std::memcpy(h.data(), kMagic, sizeof kMagic);
    qToLittleEndian<quint32>(SimStateFile::kVersion, h.data() + kVersionAt);
    qToLittleEndian<quint16>(quint16(bases.size()), h.data() + kCountAt);
    for (int i = 0; i < bases.size(); ++i)
        qToLittleEndian<quint16>(bases[i], h.data() + kBasesAt + 2 * i);
    return h;
}

enum class HeaderState { Ours, Foreign, Newer, Damaged };

HeaderState parseHeader(const char* h, QList<quint16>* bases) {
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0)
        return HeaderState::Foreign;
    if (qFromLittleEndian<quint32>(h + kVersionAt) != quint32(SimStateFile::kVersion))
        return HeaderState::Newer;
    const int count = qFromLittleEndian<quint16>(h + kCountAt);
    if (count > SimStateFile::kMaxPorts)
        return HeaderState::Damaged;
    bases->clear();
    for (int i = 0; i < count; ++i)
        bases->append(qFromLittleEndian<quint16>(h + kBasesAt + 2 * i));
    return HeaderState::Ours;
}

// pread or pwrite until all of it is done; false on an error or an early end of file.
template <typename Data, typename Call>
bool transferAll(int fd, Data* data, qint64 size, off_t offset, Call call) {
    while (size > 0) {
        const ssize_t n = call(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, char* data, qint64 size, off_t offset) {
    return transferAll(fd, data, size, offset, ::pread);
}

bool writeAll(int fd, const char* data, qint64 size, off_t offset) {
    return transferAll(fd, data, size, offset, ::pwrite);
}

// The ports an earlier header-less file was used with: LPT1 always, LPT2 and LPT3 when
// a user wrote their registers.
QList<quint16> oldLayoutBases(const QByteArray& space) {
    QList<quint16> bases{0x378};
    for (quint16 base : {quint16(0x278), quint16(0x3BC)}) {
        if (quint8(space[base]) != 0xFF || quint8(space[base + 1]) != 0xFF)
            bases << base;
    }
    return bases;
}

bool looksLikeOldLayout(const QByteArray& space) {
    int others = 0;
    for (int a = 0; a < space.size(); ++a) {
        if (quint8(space[a]) == 0xFF)
            continue;
        bool candidate = false;
        for (quint16 base : kCandidateBases)
            candidate = candidate || a == base || a == base + 1;
        if (!candidate && ++others > kOldLayoutMaxOtherBytes)
            return false;
    }
    return true;
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString refusal(const QString& path, const QString& why) {
    return QStringLiteral("%1 is %2, not a simulated port state file; it was left untouched. "
                          "Name another file with --sim-state.")
        .arg(shown(path), why);
}

// Closes the descriptor on every way out unless released.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

enum class Step { Done, Retry, Failed };

// Turns an earlier header-less file into the current layout: written whole beside it and
// renamed over it, so nobody ever sees half of it. The caller holds the file's lock.
Step upgradeOldLayout(const QString& named, const QByteArray& space, QString* error) {
    // Through a symbolic link: upgrade the file it points to, and keep the link.
    const QString canonical = QFileInfo(named).canonicalFilePath();
    const QString path = canonical.isEmpty() ? named : canonical;
    const QList<quint16> bases = oldLayoutBases(space);
    QByteArray content = header(bases);
    QByteArray upgraded = space;
    for (int a = 0; a < upgraded.size(); ++a) {
        if (!hasRegister(bases, quint16(a)))
            upgraded[a] = char(0xFF);
    }
    content += upgraded;
    const QByteArray temp = QFile::encodeName(path) + ".upgrade-XXXXXX";
    QByteArray name = temp;
    Fd out{::mkstemp(name.data())};
    bool ok = out.fd >= 0 && writeAll(out.fd, content.constData(), content.size(), 0) &&
              ::fsync(out.fd) == 0;
    struct stat old {};
    if (ok && ::stat(QFile::encodeName(path).constData(), &old) == 0)
        ::fchmod(out.fd, old.st_mode & 07777);
    ok = ok && ::rename(name.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        const QString reason = errnoText();
        if (out.fd >= 0)
            ::unlink(name.constData());
        *error = QStringLiteral("Cannot upgrade the simulated port state file %1: %2")
                     .arg(shown(path), reason);
        return Step::Failed;
    }
    return Step::Retry; // open the upgraded file
}

} // namespace

QString SimStateFile::shownPath(const QString& path) {
    return shown(path);
}

bool SimStateFile::hasRegister(const QList<quint16>& bases, quint16 address) {
    return ::hasRegister(bases, address);
}

QByteArray SimStateFile::freshSpace(const QList<quint16>& bases) {
    return ::freshSpace(bases);
}

QString SimStateFile::defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("velumor-sim-port"));
}

SimStateFile::SimStateFile(const QString& path, int fd)
    : m_path(path), m_fd(fd), m_buffer(kFileSize, Qt::Uninitialized) {}

SimStateFile::~SimStateFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<SimStateFile> SimStateFile::open(const QString& stateFile, QString* error) {
    QString ignored;
    QString* err = error ? error : &ignored;
    const QString path = stateFile.isEmpty() ? defaultPath() : stateFile;
    const QByteArray native = QFile::encodeName(path);
    // Another process may create, fill or upgrade the file between our steps; each
    // change is finished under the file's lock, so a few rounds always settle.
    for (int round = 0; round < 8; ++round) {
        struct stat st {};
        if (::stat(native.constData(), &st) != 0) {
            if (errno != ENOENT) {
                *err = QStringLiteral("Cannot reach the simulated port state file %1: %2")
                           .arg(shown(path), errnoText());
                return nullptr;
            }
            struct stat link {};
            if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
                // Creating through it would put a file wherever the link points.
                *err = QStringLiteral("%1 is a symbolic link to %2, which does not exist; it "
                                      "was left untouched. Name another file with "
                                      "--sim-state, or remove the link.")
                           .arg(shown(path), shown(QFile::symLinkTarget(path)));
                return nullptr;
            }
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Exclusive create: of several first users exactly one makes the file, and
            // whoever locks it first fills it; all of them end on this one file.
            Fd created{::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
            if (created.fd < 0 && errno != EEXIST) {
                *err = QStringLiteral("Cannot create the simulated port state file %1: %2")
                           .arg(shown(path), errnoText());
                return nullptr;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            *err = refusal(path, kindOf(st.st_mode));
            return nullptr;
        }
        // O_NONBLOCK and O_NOCTTY: should the path turn into a pipe or terminal after the
        // check, opening it neither hangs nor takes it over.
        Fd file{::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
        if (file.fd < 0) {
            if (errno == ENOENT)
                continue;
            *err = QStringLiteral("Cannot open the simulated port state file %1: %2")
                       .arg(shown(path), errnoText());
            return nullptr;
        }
        struct stat opened {};
        if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            *err = refusal(path, kindOf(opened.st_mode));
            return nullptr;
        }
        if (!lockFor(file.fd, LOCK_EX)) {
            *err = errno == EWOULDBLOCK
                       ? QStringLiteral("The simulated port state file %1 %2; try again once "
                                        "it is free.")
                             .arg(shown(path), lockedText(file.fd))
                       : QStringLiteral("Cannot lock the simulated port state file %1: %2")
                             .arg(shown(path), errnoText());
            return nullptr;
        }
        // Replaced while we waited for the lock: start again with what is there now.
        struct stat now {};
        if (::stat(native.constData(), &now) != 0 || now.st_ino != opened.st_ino ||
            now.st_dev != opened.st_dev || ::fstat(file.fd, &opened) != 0)
            continue;

        QList<quint16> bases;
        if (opened.st_size == 0) {
            // New (ours, or made empty by mktemp): a fresh port.
            bases = {0x378};
            const QByteArray content = header(bases) + freshSpace(bases);
            if (!writeAll(file.fd, content.constData(), content.size(), 0)) {
                *err = QStringLiteral("Cannot write the simulated port state file %1: %2")
                           .arg(shown(path), errnoText());
                return nullptr;
            }
        } else if (opened.st_size == kFileSize) {
            char h[kHeaderSize];
            if (!readAll(file.fd, h, kHeaderSize, 0)) {
                *err = QStringLiteral("Cannot read the simulated port state file %1: %2")
                           .arg(shown(path), errnoText());
                return nullptr;
            }
            switch (parseHeader(h, &bases)) {
            case HeaderState::Ours:
                break;
            case HeaderState::Foreign:
                *err = refusal(path, QStringLiteral("a file of someone else"));
                return nullptr;
            case HeaderState::Newer:
                *err = QStringLiteral("%1 is a simulated port state file of another version "
                                      "of velumor; it was left untouched. Name another file "
                                      "with --sim-state.")
                           .arg(shown(path));
                return nullptr;
            case HeaderState::Damaged:
                *err = refusal(path, QStringLiteral("a damaged state file"));
                return nullptr;
            }
        } else if (opened.st_size == kSpaceSize) {
            QByteArray space(kSpaceSize, Qt::Uninitialized);
            if (!readAll(file.fd, space.data(), kSpaceSize, 0) || !looksLikeOldLayout(space)) {
                *err = refusal(path, QStringLiteral("a file of someone else"));
                return nullptr;
            }
            if (upgradeOldLayout(path, space, err) == Step::Failed)
                return nullptr;
            continue;
        } else {
            *err = refusal(path, QStringLiteral("a file of %1 bytes (a state file has %2)")
                                     .arg(opened.st_size)
                                     .arg(kFileSize));
            return nullptr;
        }
        ::flock(file.fd, LOCK_UN);
        std::unique_ptr<SimStateFile> state(new SimStateFile(path, file.release()));
        state->m_device = opened.st_dev;
        state->m_inode = opened.st_ino;
        state->m_bases = bases;
        return state;
    }
    *err = QStringLiteral("The simulated port state file %1 keeps changing under other "
                          "processes; try again.")
               .arg(shown(path));
    return nullptr;
}

std::optional<QList<quint16>> SimStateFile::readHeader(QString* loss) {
    char h[kHeaderSize];
    if (!readAll(m_fd, h, kHeaderSize, 0)) {
        *loss = QStringLiteral("was truncated by another process");
        return std::nullopt;
    }
    QList<quint16> bases;
    if (parseHeader(h, &bases) != HeaderState::Ours) {
        *loss = QStringLiteral("was overwritten by another process");
        return std::nullopt;
    }
    m_bases = bases;
    return bases;
}

SimStateFile::Check SimStateFile::check(QString* loss) {
    // The coarse clock costs a few nanoseconds per access; its millisecond steps are plenty.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (nowMs < m_nextCheckMs)
        return Check::Sound;
    m_nextCheckMs = nowMs + kCheckIntervalMs;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_size < kFileSize) {
        *loss = QStringLiteral("was truncated by another process");
        return Check::Lost;
    }
    if (!readHeader(loss))
        return Check::Lost;
    // Replaced (renamed over or removed): this process still has the old file, which
    // stays sound; other processes no longer see its writes.
    if (!m_replacedTold && (::stat(QFile::encodeName(m_path).constData(), &st) != 0 ||
                            st.st_ino != m_inode || st.st_dev != m_device)) {
        m_replacedTold = true;
        return Check::Replaced;
    }
    return Check::Sound;
}

// Without the lock: the header is written whole by one pwrite under it, and a register is
// one byte. The size is proven by the read itself (a short read: truncated), so a write
// never lengthens a file another process shrank, but for the moment between the two calls.
SimStateFile::Access SimStateFile::access(quint16 address, quint8* value, bool write,
                                          QString* loss) {
    const qint64 at = kHeaderSize + address;
    // The ports' registers sit low: one read takes the header and the register.
    const bool together = at < kOneReadBytes;
    char* buffer = m_buffer.data();
    const bool read =
        together ? readAll(m_fd, buffer, at + 1, 0)
                 : readAll(m_fd, buffer, kHeaderSize, 0) && readAll(m_fd, buffer + at, 1, at);
    QList<quint16> bases;
    if (!read) {
        *loss = QStringLiteral("was truncated by another process");
        return Access::Lost;
    }
    // The header afresh each time: another process may add or remove a port.
    if (parseHeader(buffer, &bases) != HeaderState::Ours) {
        *loss = QStringLiteral("was overwritten by another process");
        return Access::Lost;
    }
    if (!::hasRegister(bases, address))
        return Access::NoPort;
    if (!write) {
        *value = quint8(buffer[at]);
        return Access::Port;
    }
    if (!writeAll(m_fd, reinterpret_cast<const char*>(value), 1, at)) {
        *loss = QStringLiteral("could not be written: %1").arg(errnoText());
        return Access::Lost;
    }
    return Access::Port;
}

SimStateFile::Access SimStateFile::readRegister(quint16 address, quint8* value, QString* loss) {
    return access(address, value, false, loss);
}

SimStateFile::Access SimStateFile::writeRegister(quint16 address, quint8 value, QString* loss) {
    return access(address, &value, true, loss);
}

bool SimStateFile::writeBases(const QList<quint16>& bases, QString* error, QString* loss) {
    if (!lockFor(m_fd, LOCK_EX)) {
        // Not lost: the ports stay as they are.
        *error = QStringLiteral("The simulated port state file %1 %2; the ports were left as "
                                "they are.")
                     .arg(shown(m_path), lockedText(m_fd));
        return false;
    }
    const std::optional<QList<quint16>> before = readHeader(loss);
    bool ok = bool(before);
    if (ok) {
        const QByteArray fresh = ::freshSpace(bases);
        for (quint16 base : *before + bases) {
            for (quint16 a : {base, quint16(base + 1)}) {
                const bool was = ::hasRegister(*before, a);
                const bool will = ::hasRegister(bases, a);
                if (was != will)
                    ok = ok && writeAll(m_fd, fresh.constData() + a, 1, kHeaderSize + a);
            }
        }
        const QByteArray h = header(bases);
        ok = ok && writeAll(m_fd, h.constData(), h.size(), 0);
        if (!ok)
            *error = QStringLiteral("Cannot write the simulated port state file %1: %2")
                         .arg(shown(m_path), errnoText());
    } else {
        *error = QStringLiteral("The simulated port state file %1 was lost to another process.")
                     .arg(shown(m_path));
    }
    ::flock(m_fd, LOCK_UN);
    if (ok)
        m_bases = bases;
    return ok;
}
