#pragma once

#include "hw/portbackend.h"
#include "hw/sim/simstatefile.h"

#include <QByteArray>
#include <QList>
#include <bitset>
#include <memory>

// The simulated port: the I/O space of a SimStateFile. Only the ports listed in the
// file's header exist (by default LPT1, 378h/379h); every other address reads 255 and
// ignores writes, as on a machine without a port there. A new port reads data 0 and
// status 127 (no input active). A file lost to another process (truncated, overwritten)
// is reported once and the port goes on in memory; a replaced file is reported once.
class SimBackend : public PortBackend {
public:
    static constexpr int kSpaceSize = SimStateFile::kSpaceSize;
    static constexpr int kHeaderSize = SimStateFile::kHeaderSize;
    static constexpr int kFileSize = SimStateFile::kFileSize;
    static constexpr int kVersion = SimStateFile::kVersion;
    static constexpr int kMaxPorts = SimStateFile::kMaxPorts;

    ~SimBackend() override;

    // Opens or creates the state file (see SimStateFile::open).
    static std::unique_ptr<SimBackend> open(const QString& stateFile, QString* error);
    static QString defaultStateFile() { return SimStateFile::defaultPath(); }

    QString name() const override { return QStringLiteral("sim"); }
    QString description() const override;
    bool isSimulated() const override { return true; }
    QList<quint16> portBases() override;
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

    // Replaces the list of simulated ports (data register bases; the status register is
    // base + 1). Removed ports read 255 at once, added ones start as a new port.
    bool setPortBases(const QList<quint16>& bases, QString* error);

    QString stateFile() const { return m_file->path(); }
    // Whether the file was lost to another process and the port lives in memory only.
    bool detached() const { return m_detached; }

private:
    explicit SimBackend(std::unique_ptr<SimStateFile> file);
    void checkFile();
    void detach(const QString& why);
    void remember(quint16 address, quint8 value);

    std::unique_ptr<SimStateFile> m_file;
    QList<quint16> m_bases; // as last read from the header
    bool m_detached = false;
    QByteArray m_memory; // the space once detached
    // What this process wrote, kept across a loss.
    QByteArray m_lastWrites = QByteArray(kSpaceSize, char(0));
    std::bitset<kSpaceSize> m_written;
};
