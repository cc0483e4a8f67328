#pragma once

#include "app/portpanel.h"
#include "script/scripthost.h"

#include <functional>

// A window's script host over its port panel. What lies outside the panel (the remote
// status, the symbol palette, the end of the program) comes in as callbacks; an unset
// callback is "no such thing here".
class PanelScriptHost : public ScriptHost {
public:
    explicit PanelScriptHost(PortPanel& panel) : m_panel(panel) {}

    void setRemoteStatusSource(std::function<std::optional<quint8>()> source) {
        m_remoteStatus = std::move(source);
    }
    void setHidePalette(std::function<void()> hide) { m_hidePalette = std::move(hide); }
    void setEndProgram(std::function<void()> end) { m_endProgram = std::move(end); }

    bool isClientWindow() const override { return m_panel.role() == PortPanel::Role::Client; }
    void setValueBox(const QString& text) override { m_panel.setValueText(text); }
    SetResult performSet() override { return m_panel.set(false); }
    std::optional<quint8> localStatus() const override { return m_panel.state().statusByte(); }
    std::optional<quint8> remoteStatus() const override {
        return m_remoteStatus ? m_remoteStatus() : std::nullopt;
    }
    void hidePalette() override {
        if (m_hidePalette)
            m_hidePalette();
    }
    void endProgram() override {
        if (m_endProgram)
            m_endProgram();
    }
    Port* timedPort() override { return &m_panel.port(); }
    quint16 dataAddress() const override { return m_panel.dataAddress(); }
    void showWritten(quint8 readBack) override { m_panel.showWritten(readBack); }

private:
    PortPanel& m_panel;
    std::function<std::optional<quint8>()> m_remoteStatus;
    std::function<void()> m_hidePalette;
    std::function<void()> m_endProgram;
};
