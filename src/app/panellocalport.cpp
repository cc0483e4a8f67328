#include "app/panellocalport.h"

#include "hw/port.h"
#include "io/portpanel.h"

LocalPort::Reading PanelLocalPort::refresh() {
    m_panel.refresh();
    // The bytes the refresh read and the panel now shows; a second read of a real port
    // could differ from what is shown.
    return {quint8(m_panel.lblGetinput().toUInt()), quint8(m_panel.statusText().toUInt())};
}

void PanelLocalPort::writeData(quint8 value) {
    m_panel.port().PortOut(m_panel.dataAddress(), value);
}

QString PanelLocalPort::outputValueText() const {
    return m_panel.valueText();
}

void PanelLocalPort::remoteTrafficShown() {
    m_panel.setRemoteHeading();
}

void PanelLocalPort::showRemoteDataBits(const QString& bits) {
    m_panel.setPictureBits(bits);
}
