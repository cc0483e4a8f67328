#pragma once

#include "hw/portbackend.h"

// Raw x86 port I/O (ioperm, inb, outb). Chosen only by name; needs the right to do it.
class DirectBackend : public PortBackend {
public:
    // Asks the kernel for 000h..3FFh, where the parallel ports live.
    static std::unique_ptr<DirectBackend> open(QString* error);
    // Why ioperm failed with errno err, and what to do about it.
    static QString errorText(int err);

    QString name() const override { return QStringLiteral("direct"); }
    QString description() const override;
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

private:
    DirectBackend() = default;
};
