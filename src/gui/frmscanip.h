#pragma once

#include "remote/scanner.h"

#include <QWidget>
#include <memory>

class Notifier;
namespace Ui {
class frmScanIP;
}

// The scanner window: shows a Scanner it owns and forwards the user's edits and clicks.
// Opened through showWindow, closing deletes it, and the scan's timer and probe socket
// with it.
class FrmScanIP : public QWidget {
    Q_OBJECT
public:
    explicit FrmScanIP(Notifier& notifier, QWidget* parent = nullptr);
    ~FrmScanIP() override;

    // What the client window's scan menu item does: one window, brought forward if open,
    // never blocking the window that opened it.
    static FrmScanIP* showWindow(QWidget* placeNear, Notifier& notifier);

    Scanner& scanner() { return m_scanner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showEnabledStates();
    void showFound(const QStringList& found);

    std::unique_ptr<Ui::frmScanIP> m_ui;
    Scanner m_scanner;
};
