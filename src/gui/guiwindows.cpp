/*
 * Opens the program's windows by creating a system tray icon and a GuiShell that is given that
 * icon, and passes the shell's finished signal to the caller's callback before starting it.
 */
#include "gui/guiwindows.h"

#include "gui/guishell.h"
#include "gui/systemtray.h"

GuiWindows::GuiWindows() = default;

// Closing twice does nothing more, since resetting empty pointers has no effect.
GuiWindows::~GuiWindows() {
    close();
}

void GuiWindows::open(AppContext& context, Station::Mode mode, bool shown,
                      std::function<void(int exitCode)> ended) {
    m_tray = std::make_unique<SystemTray>();
    m_shell = std::make_unique<GuiShell>(context, *m_tray);
    QObject::connect(m_shell.get(), &GuiShell::finished, m_shell.get(), std::move(ended));
    m_shell->start(mode, shown);
}

void GuiWindows::close() {
    // The shell before the tray icon it shows.
    m_shell.reset();
    m_tray.reset();
}
