#pragma once

#include "platform/port/portbackend.h"

// Linux parallel ports through /dev/parportN and the ppdev ioctls.
// root is the file-system root to look under ("" means "/"): tests point it at a fake tree.
class PpdevBackend : public PortBackend {
public:
    static bool devicePresent(const QString& root);
    static std::unique_ptr<PpdevBackend> open(const QString& root, QString* error);

    QString name() const override { return QStringLiteral("ppdev"); }
    QString description() const override;
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;
};
