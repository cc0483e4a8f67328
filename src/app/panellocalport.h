#pragma once

#include "remote/localport.h"

class PortPanel;

// The remote sessions' view of a window's own port: its port panel.
class PanelLocalPort : public LocalPort {
public:
    explicit PanelLocalPort(PortPanel& panel) : m_panel(panel) {}

    Reading refresh() override;
    void writeData(quint8 value) override;
    QString outputValueText() const override;
    void remoteTrafficShown() override;
    void showRemoteDataBits(const QString& bits, const QString& remoteTarget) override;

private:
    PortPanel& m_panel;
};
