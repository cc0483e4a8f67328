#include "hw/sim/simstatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// The mappings of this process's state files. When another process shrinks a file, an
// access beyond its new end raises SIGBUS; the handler puts zeroed private memory in place
// of that mapping, so the access completes, and flags it. The owner checks the flag after
// each access and goes on in memory. Without a shrunk file this costs nothing.
struct MappedSlot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    volatile std::sig_atomic_t lost = 0;
};
constexpr int kSlots = 64;
MappedSlot g_slots[kSlots];
struct sigaction g_previousSigbus {};
std::mutex g_slotsMutex;

void onSigbus(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappedSlot& slot : g_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin != 0 && at >= begin && at < end) {
            ::mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            slot.lost = 1;
            return;
        }
    }
    // Not ours: whatever was there before.
    if (g_previousSigbus.sa_flags & SA_SIGINFO) {
        if (g_previousSigbus.sa_sigaction)
            g_previousSigbus.sa_sigaction(signal, info, context);
    } else if (g_previousSigbus.sa_handler == SIG_DFL || g_previousSigbus.sa_handler == SIG_IGN) {
        ::signal(SIGBUS, SIG_DFL); // the access faults again and ends the process as before
    } else {
        g_previousSigbus.sa_handler(signal);
    }
}

int claimSlot(const void* begin, size_t size) {
    const std::lock_guard<std::mutex> lock(g_slotsMutex);
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onSigbus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previousSigbus) == 0;
    }();
    if (!installed)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].begin.load() == 0) {
            g_slots[i].lost = 0;
            g_slots[i].end.store(reinterpret_cast<uintptr_t>(begin) + size);
            g_slots[i].begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot < 0)
        return;
    const std::lock_guard<std::mutex> lock(g_slotsMutex);
    g_slots[slot].begin.store(0, std::memory_order_release);
    g_slots[slot].end.store(0);
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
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

SimStateFile::SimStateFile(const QString& path, int fd) : m_path(path), m_fd(fd) {}

SimStateFile::~SimStateFile() {
    releaseSlot(m_slot);
    if (m_map)
        ::munmap(const_cast<uchar*>(m_map), kFileSize);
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
        if (::flock(file.fd, LOCK_EX) != 0) {
            *err = QStringLiteral("Cannot lock the simulated port state file %1: %2")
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
        void* map = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
        if (map == MAP_FAILED) {
            *err = QStringLiteral("Cannot map the simulated port state file %1: %2")
                       .arg(shown(path), errnoText());
            return nullptr;
        }
        std::unique_ptr<SimStateFile> state(new SimStateFile(path, file.release()));
        state->m_map = static_cast<uchar*>(map);
        state->m_slot = claimSlot(map, kFileSize);
        if (state->m_slot < 0) {
            *err = QStringLiteral("Cannot guard the simulated port state file %1 against other "
                                  "processes (too many open).")
                       .arg(shown(path));
            return nullptr;
        }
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

bool SimStateFile::faulted() const {
    return g_slots[m_slot].lost;
}

// The header as the mapping shows it now: another process may add or remove a port.
SimStateFile::Mapped SimStateFile::mappedRegister(quint16 address) const {
    const volatile uchar* h = m_map;
    const int count = h[kCountAt] | h[kCountAt + 1] << 8;
    if (count > kMaxPorts)
        return Mapped::Damaged;
    for (int i = 0; i < count; ++i) {
        const quint16 base = quint16(h[kBasesAt + 2 * i] | h[kBasesAt + 2 * i + 1] << 8);
        if (address == base || address == quint16(base + 1))
            return Mapped::Port;
    }
    return Mapped::NoPort;
}

quint8 SimStateFile::byteAt(quint16 address) const {
    return m_map[kHeaderSize + address];
}

void SimStateFile::setByteAt(quint16 address, quint8 value) {
    m_map[kHeaderSize + address] = value;
}

bool SimStateFile::writeBases(const QList<quint16>& bases, QString* error, QString* loss) {
    ::flock(m_fd, LOCK_EX);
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
