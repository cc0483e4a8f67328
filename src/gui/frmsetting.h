#pragma once

#include "app/settingsform.h"

#include <QDialog>
#include <memory>

class Notifier;
class QAbstractButton;
class SettingsStore;
namespace Ui {
class frmSetting;
}

// The settings window: shows a SettingsForm and forwards the user's clicks to it.
// "File Associate" registers script files at once, whatever OK or Cancel do later.
// A dialog to the desktop and to screen readers, never modal; Esc is Cancel.
class FrmSetting : public QDialog {
    Q_OBJECT
public:
    FrmSetting(SettingsStore& settings, Notifier& notifier, QWidget* parent = nullptr);
    ~FrmSetting() override;

    // What "&Setting" of either main window does: opens the window with the stored
    // values, or brings the open one forward with its unsaved state.
    static FrmSetting* showWindow(QWidget* near, SettingsStore& settings, Notifier& notifier);

    SettingsForm& form() { return m_form; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QAbstractButton* optionButton(SettingsForm::Option option) const;
    QAbstractButton* checkBox(SettingsForm::Check check) const;

    std::unique_ptr<Ui::frmSetting> m_ui;
    SettingsStore& m_settings;
    Notifier& m_notifier;
    SettingsForm m_form;
};
