#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>

// The simulated port's state file, shared by every process that names it: a 64-byte
// header ("velumor-sim-port", version, port bases), then the 64 KiB I/O space. Opening
// refuses anything but a regular file of this layout (or an empty one, or an earlier
// header-less state file, which it upgrades), and creates, fills, checks and upgrades it
// under flock (a lock someone else keeps is waited for 2 s at most, then named as the
// problem); each register access reads the header and the register with pread and writes
// with pwrite (no mapping: a file truncated by another process is a short read, not a
// SIGBUS, so no signal handler). Not thread-safe: one owner.
class SimStateFile {
public:
    static constexpr int kSpaceSize = 65536;
    static constexpr int kHeaderSize = 64;
    static constexpr int kFileSize = kHeaderSize + kSpaceSize;
    static constexpr int kVersion = 2;
    static constexpr int kMaxPorts = 16;

    ~SimStateFile();
    static std::unique_ptr<SimStateFile> open(const QString& path, QString* error);
    static QString defaultPath();

    QString path() const { return m_path; }
    // The port bases as last read from the header.
    QList<quint16> bases() const { return m_bases; }
    // The header afresh; none when the file lost it, with the loss in words ("was
    // truncated by another process").
    std::optional<QList<quint16>> readHeader(QString* loss);

    // Looks at the file a few times a second (cheap otherwise): Lost with the loss in
    // words, or Replaced once when the path now names another file.
    enum class Check { Sound, Lost, Replaced };
    Check check(QString* loss);
    // A register of a listed port, an address of none (nothing moved), or the file lost
    // (truncated, overwritten) with the loss in words.
    enum class Access { Port, NoPort, Lost };
    Access readRegister(quint16 address, quint8* value, QString* loss);
    Access writeRegister(quint16 address, quint8 value, QString* loss);

    // Writes a new list of ports under the lock; removed registers read 255, added ones
    // start as a new port. A header lost meanwhile also sets *loss, as readHeader.
    bool writeBases(const QList<quint16>& bases, QString* error, QString* loss);

    // A new port reads data 0 and status 127; every other address 255.
    static QByteArray freshSpace(const QList<quint16>& bases);
    static bool hasRegister(const QList<quint16>& bases, quint16 address);
    static QString shownPath(const QString& path);

private:
    SimStateFile(const QString& path, int fd);
    Access access(quint16 address, quint8* value, bool write, QString* loss);

    QString m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QList<quint16> m_bases;
    QByteArray m_buffer;      // what one access reads
    qint64 m_nextCheckMs = 0; // on the coarse monotonic clock
    bool m_replacedTold = false;
};
