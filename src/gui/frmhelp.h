#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class frmHelp;
}

// The quick help: a read-only text under the title, date and version. A dialog to the
// desktop and to screen readers, never modal; Esc closes it.
class FrmHelp : public QDialog {
    Q_OBJECT
public:
    explicit FrmHelp(QWidget* parent = nullptr);
    ~FrmHelp() override;

    // What "&Help" of either main window does: one window, brought forward if open.
    static FrmHelp* showWindow(QWidget* near);

    static QString helpText();

private:
    std::unique_ptr<Ui::frmHelp> m_ui;
};
