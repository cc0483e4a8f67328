#pragma once

#include "hw/portbackend.h"
#include "hw/ppdev/ppdevmap.h"

#include <vector>

// One opened parallel port device: the register operations the backend needs.
class PpdevChannel {
public:
    virtual ~PpdevChannel() = default;
    virtual quint8 readData() = 0;
    virtual quint8 readStatus() = 0;
    virtual void writeData(quint8 value) = 0;
};

// Linux parallel ports through /dev/parportN and the ppdev ioctls.
// root is the file-system root to look under ("" means "/"): tests point it at a fake tree.
class PpdevBackend : public PortBackend {
public:
    static bool devicePresent(const QString& root);
    // AtFirstUse opens the devices now (so permission is known) but claims each at its
    // first access, waiting while another descriptor holds it: the output watchdog's way.
    enum class Claim { AtOpen, AtFirstUse };
    // Opens and claims every device whose base address is known.
    static std::unique_ptr<PpdevBackend> open(const QString& root, QString* error,
                                              Claim claim = Claim::AtOpen);

    // devices[i] is reached through channels[i].
    PpdevBackend(QList<ppdev::Device> devices, std::vector<std::unique_ptr<PpdevChannel>> channels);
    ~PpdevBackend() override;

    QString name() const override { return QStringLiteral("ppdev"); }
    QString description() const override;
    quint8 read(quint16 address) override;
    void write(quint16 address, quint8 value) override;

private:
    QList<ppdev::Device> m_devices;
    std::vector<std::unique_ptr<PpdevChannel>> m_channels;
};
