#pragma once

#include "script/scripthost.h"

#include <functional>

// A window's script host over its port panel. What lies outside the panel (the remote
// status display, the symbol palette, the end of the program) comes in as callbacks;
// an unset callback is "no such thing here".
class PanelScriptHost : public ScriptHost {
public:
    explicit PanelScriptHost(PortPanel& panel) : m_panel(panel) {}

    void setRemoteStatusSource(std::function<QString()> source) {
        m_remoteStatus = std::move(source);
    }
    void setHidePalette(std::function<void()> hide) { m_hidePalette = std::move(hide); }
    void setEndProgram(std::function<void()> end) { m_endProgram = std::move(end); }

    bool isClientWindow() const override { return m_panel.role() == PortPanel::Role::Client; }
    void setValueBox(const QString& text) override { m_panel.setTxtLptmain(text); }
    PortPanel::SetResult performSet() override { return m_panel.Set(false); }
    QString localStatusText() const override { return m_panel.lblLocalStatusPort(); }
    QString remoteStatusText() const override {
        return m_remoteStatus ? m_remoteStatus() : QString();
    }
    void hidePalette() override {
        if (m_hidePalette)
            m_hidePalette();
    }
    void endProgram() override {
        if (m_endProgram)
            m_endProgram();
    }

private:
    PortPanel& m_panel;
    std::function<QString()> m_remoteStatus;
    std::function<void()> m_hidePalette;
    std::function<void()> m_endProgram;
};
