#pragma once

#include "platform/port/portbackend.h"

#include <QFile>

// The simulated port: a 64 KiB I/O space in a memory-mapped state file, so every
// process naming the same file sees the same registers. A new file reads 255
// everywhere (no port) except LPT1: data 378h = 0, status 379h = 127 (no input active).
class SimBackend : public PortBackend {
public:
    static constexpr int kSpaceSize = 65536;

    static std::unique_ptr<SimBackend> open(const QString& stateFile, QString* error);
    static QString defaultStateFile();

    QString name() const override { return QStringLiteral("sim"); }
    QString description() const override;
    bool isSimulated() const override { return true; }
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

    QString stateFile() const { return m_file.fileName(); }

private:
    explicit SimBackend(const QString& path) : m_file(path) {}
    QFile m_file;
    volatile uchar* m_space = nullptr;
};
