#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>

// The simulated port's state file, shared by every process that names it: a 64-byte
// header ("velumor-sim-port", version, port bases), then the 64 KiB I/O space,
// memory-mapped. Opening refuses anything but a regular file of this layout (or an empty
// one, or an earlier header-less state file, which it upgrades), and creates, fills,
// checks and upgrades it under flock. A file truncated by another process cannot bring
// this one down: the SIGBUS is caught for the process's guarded mappings (the mapping
// becomes private memory) and faulted() tells it. Not thread-safe: one owner.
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
    // Whether an access hit a file shrunk by another process (the mapping is private
    // memory since).
    bool faulted() const;

    enum class Mapped { Port, NoPort, Damaged };
    Mapped mappedRegister(quint16 address) const;
    quint8 byteAt(quint16 address) const;
    void setByteAt(quint16 address, quint8 value);

    // Writes a new list of ports under the lock; removed registers read 255, added ones
    // start as a new port. A header lost meanwhile also sets *loss, as readHeader.
    bool writeBases(const QList<quint16>& bases, QString* error, QString* loss);

    // A new port reads data 0 and status 127; every other address 255.
    static QByteArray freshSpace(const QList<quint16>& bases);
    static bool hasRegister(const QList<quint16>& bases, quint16 address);
    static QString shownPath(const QString& path);

private:
    SimStateFile(const QString& path, int fd);

    QString m_path;
    int m_fd = -1;
    volatile uchar* m_map = nullptr;
    int m_slot = -1; // in the process's table of guarded mappings
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QList<quint16> m_bases;
    qint64 m_nextCheckMs = 0; // on the coarse monotonic clock
    bool m_replacedTold = false;
};
