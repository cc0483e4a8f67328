#pragma once

#include "hw/portbackend.h"

#include <QByteArray>
#include <QList>
#include <bitset>
#include <sys/types.h>

// The simulated port: a 64 KiB I/O space in a state file shared by every process that
// names it. Only the ports listed in the file's header exist (by default LPT1, 378h/379h);
// every other address reads 255 and ignores writes, as on a machine without a port there.
// A new port reads data 0 and status 127 (no input active).
//
// File layout: a 64-byte header ("velumor-sim-port", version, port bases), then the
// space, memory-mapped. A file truncated by another process cannot bring this one down:
// the fault is caught (the mapping is replaced by private memory), the loss is reported
// once and the port goes on in memory. A replaced file is reported once. Header-less
// 64 KiB files of earlier versions are upgraded when opened.
class SimBackend : public PortBackend {
public:
    static constexpr int kSpaceSize = 65536;
    static constexpr int kHeaderSize = 64;
    static constexpr int kFileSize = kHeaderSize + kSpaceSize;
    static constexpr int kVersion = 2;
    static constexpr int kMaxPorts = 16;

    ~SimBackend() override;

    // Opens or creates the state file. Anything but a regular file of this layout (or an
    // empty one, or an earlier header-less state file) is refused and left untouched.
    static std::unique_ptr<SimBackend> open(const QString& stateFile, QString* error);
    static QString defaultStateFile();

    QString name() const override { return QStringLiteral("sim"); }
    QString description() const override;
    bool isSimulated() const override { return true; }
    QList<quint16> portBases() override;
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

    // Replaces the list of simulated ports (data register bases; the status register is
    // base + 1). Removed ports read 255 at once, added ones start as a new port.
    bool setPortBases(const QList<quint16>& bases, QString* error);

    QString stateFile() const { return m_path; }
    // Whether the file was lost to another process and the port lives in memory only.
    bool detached() const { return m_detached; }

private:
    SimBackend(const QString& path, int fd);
    enum class Mapped { Port, NoPort, Damaged };
    Mapped mappedRegister(quint16 address);
    bool lost();
    bool readHeader(QList<quint16>* bases);
    void checkFile();
    void detach(const QString& why);

    QString m_path;
    int m_fd = -1;
    volatile uchar* m_map = nullptr;
    int m_slot = -1; // in the process's table of guarded mappings
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QList<quint16> m_bases;   // as last read from the header
    qint64 m_nextCheckMs = 0; // on the coarse monotonic clock
    bool m_replacedReported = false;
    bool m_detached = false;
    QByteArray m_memory; // the space once detached
    // What this process wrote, kept across a loss.
    QByteArray m_lastWrites = QByteArray(kSpaceSize, char(0));
    std::bitset<kSpaceSize> m_written;
};
