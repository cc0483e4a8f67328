#pragma once

#include "app/program.h"

#include <memory>

class GuiShell;
class SystemTray;

// The program's windows: the tray icon and the shell that keeps the main window.
class GuiWindows : public ProgramWindows {
public:
    GuiWindows();
    ~GuiWindows() override;

    void open(AppContext& context, Station::Mode mode, bool shown,
              std::function<void(int exitCode)> ended) override;
    void close() override;

    GuiShell* shell() const { return m_shell.get(); }

private:
    std::unique_ptr<SystemTray> m_tray;
    std::unique_ptr<GuiShell> m_shell;
};
