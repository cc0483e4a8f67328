#pragma once

#include "base/tray.h"

#include <QSystemTrayIcon>

// The tray icon of the desktop's notification area. It shows the application's window
// icon, so each mode shows its own icon.
class SystemTray : public TrayIcon {
    Q_OBJECT
public:
    explicit SystemTray(QObject* parent = nullptr);

    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void SetTrayIcon(bool add, const QString& tip) override;
    bool shown() const override { return m_icon.isVisible(); }
    QString tip() const override { return m_icon.toolTip(); }

private:
    QSystemTrayIcon m_icon;
};
