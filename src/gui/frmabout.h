#pragma once

#include "base/sysinfo.h"

#include <QWidget>
#include <memory>

class Notifier;
namespace Ui {
class frmAbout;
}

// The about window: title, icon, the version (steady: blinking text is hard to read and
// distracts) and a way to the system's own
// information program. The program has no maker address, so it shows no contact links.
class FrmAbout : public QWidget {
    Q_OBJECT
public:
    explicit FrmAbout(Notifier& notifier, QWidget* parent = nullptr);
    ~FrmAbout() override;

    // What "&About" of either main window does: one window, brought forward if open.
    static FrmAbout* showWindow(QWidget* near, Notifier& notifier);

    // Which system-information programs "&System Info..." looks for.
    void setSystemInfo(const SystemInfoLauncher& launcher) { m_sysInfo = launcher; }
    // Starts the system-information program, or says there is none.
    void StartSysInfo();

private:
    std::unique_ptr<Ui::frmAbout> m_ui;
    Notifier& m_notifier;
    SystemInfoLauncher m_sysInfo;
};
