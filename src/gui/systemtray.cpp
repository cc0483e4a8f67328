/*
 * Puts the application's window icon in the notification area and turns its activations into the
 * TrayIcon signals. A double click becomes doubleClicked, and a context request becomes
 * rightPressed at the pointer's screen position.
 */
#include "gui/systemtray.h"

#include <QCursor>
#include <QGuiApplication>

SystemTray::SystemTray(QObject* parent) : TrayIcon(parent) {
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click and a release do nothing.
                if (reason == QSystemTrayIcon::DoubleClick)
                    Q_EMIT doubleClicked();
                else if (reason == QSystemTrayIcon::Context)
                    Q_EMIT rightPressed(QCursor::pos());
            });
}

void SystemTray::SetTrayIcon(bool add, const QString& tip) {
    if (add) {
        m_icon.setIcon(QGuiApplication::windowIcon());
        m_icon.setToolTip(tip);
        m_icon.show();
    } else {
        m_icon.hide();
        // Cleared so that tip() reads empty while the icon is hidden.
        m_icon.setToolTip(QString());
    }
}
