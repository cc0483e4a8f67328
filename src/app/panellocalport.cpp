#include "app/panellocalport.h"

#include "hw/port.h"
#include "io/portpanel.h"

LocalPort::Reading PanelLocalPort::refresh() {
    m_panel.RefreshLocalPort();
    // The bytes the refresh read and the panel now shows; a second read of a real port
    // could differ from what is shown.
    return {quint8(m_panel.lblGetinput().toUInt()), quint8(m_panel.lblLocalStatusPort().toUInt())};
}

void PanelLocalPort::writeData(quint8 value) {
    m_panel.port().PortOut(m_panel.dataAddress(), value);
}

QString PanelLocalPort::outputValueText() const {
    return m_panel.TxtLptmain();
}

void PanelLocalPort::remoteTrafficShown() {
    m_panel.setRemoteHeading();
}

void PanelLocalPort::showRemoteDataBits(const QString& bits) {
    m_panel.setLblBinary3(bits);
}
