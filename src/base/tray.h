#pragma once

#include <QObject>
#include <QPoint>

// A main window's icon in the desktop's notification area.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayIcon() override = default;

    // Whether the desktop shows tray icons at all; without one, hiding a window would
    // leave it unreachable.
    virtual bool available() const = 0;
    // add: show the icon with this tip; otherwise remove it.
    virtual void SetTrayIcon(bool add, const QString& tip) = 0;
    virtual bool shown() const = 0;
    virtual QString tip() const = 0;

Q_SIGNALS:
    void doubleClicked();
    void rightPressed(const QPoint& globalPos);
};

// For runs without a desktop: keeps the state, shows nothing.
class NoTray : public TrayIcon {
    Q_OBJECT
public:
    using TrayIcon::TrayIcon;
    bool available() const override { return false; }
    void SetTrayIcon(bool add, const QString& tip) override {
        m_shown = add;
        m_tip = add ? tip : QString();
    }
    bool shown() const override { return m_shown; }
    QString tip() const override { return m_tip; }

private:
    bool m_shown = false;
    QString m_tip;
};
