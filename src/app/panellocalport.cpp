#include "app/panellocalport.h"

#include "app/portpanel.h"
#include "hw/port.h"

LocalPort::Reading PanelLocalPort::refresh() {
    m_panel.refresh();
    // The bytes the refresh read and the panel now shows; a second read of a real port
    // could differ from what is shown.
    const PortState& state = m_panel.state();
    return {state.dataByte().value_or(0), state.statusByte().value_or(0)};
}

void PanelLocalPort::writeData(quint8 value) {
    m_panel.port().writeRegister(m_panel.dataAddress(), value);
}

QString PanelLocalPort::outputValueText() const {
    return m_panel.valueText();
}

void PanelLocalPort::remoteTrafficShown() {
    m_panel.setRemoteHeading();
}

void PanelLocalPort::showRemoteDataBits(const QString& bits, const QString& remoteTarget) {
    m_panel.setPictureBits(bits, remoteTarget);
}
