/*
 * Binds the settings dialog's controls to a SettingsForm that holds the values and the rules. Each
 * group of controls is wired both ways: user input goes to the form, and the form's loaded or
 * changed signals fill the controls. load is called last, so every connection is already in place.
 * OK, Cancel and Esc only ask the form, which closes the window through closeRequested. Refusals
 * show as a message, and while the form saves, the buttons are disabled and closing is held.
 */
#include "frmsetting.h"

#include "base/fileassociation.h"
#include "base/notifier.h"
#include "frmcommon.h"
#include "ui_frmsetting.h"

#include <QCloseEvent>
#include <QPointer>
#include <QSignalBlocker>

namespace {
QPointer<FrmSetting> g_window;
}

FrmSetting::FrmSetting(SettingsStore& settings, Notifier& notifier, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmSetting>()), m_settings(settings),
      m_notifier(notifier), m_form(settings) {
    m_ui->setupUi(this);
    setWindowIcon(frm::programIcon());
    m_ui->cmdOK->setDefault(true);

    for (int i = 0; i < SettingsForm::kOptionCount; ++i) {
        const auto option = static_cast<SettingsForm::Option>(i);
        // clicked: a click on the selected option counts as choosing it; toggled on: a
        // choice made without a click (keyboard arrows, assistive technology) counts too.
        connect(optionButton(option), &QAbstractButton::clicked, &m_form,
                [this, option] { m_form.select(option); });
        // A mouse click on an unselected option reaches select twice, first through toggled and
        // then through clicked. Toggled off is ignored, because the button losing the choice says
        // nothing.
        connect(optionButton(option), &QAbstractButton::toggled, &m_form, [this, option](bool on) {
            if (on)
                m_form.select(option);
        });
    }
    for (int i = 0; i < SettingsForm::kCheckCount; ++i) {
        const auto check = static_cast<SettingsForm::Check>(i);
        connect(checkBox(check), &QAbstractButton::toggled, &m_form,
                [this, check](bool on) { m_form.setChecked(check, on); });
    }
    // Shown as the form has it: not a choice of the user's own.
    connect(&m_form, &SettingsForm::optionSelected, this, [this](SettingsForm::Option option) {
        // Blocking the button's signals keeps toggled from sending the form's own choice back to
        // select. The button that this unchecks in the group still emits toggled off, which the
        // handler above ignores.
        const QSignalBlocker quiet(optionButton(option));
        optionButton(option)->setChecked(true);
    });
    // Unlike the options, the box is not blocked here, so its toggled passes the same value back
    // to setChecked.
    connect(&m_form, &SettingsForm::checkChanged, this,
            [this](SettingsForm::Check check, bool on) { checkBox(check)->setChecked(on); });
    connect(&m_form, &SettingsForm::passwordNoteChanged, m_ui->lblPasswordNote, &QLabel::setText);
    // textChanged: a password entered by assistive technology counts as typed.
    connect(m_ui->txtPassword, &QLineEdit::textChanged, &m_form, &SettingsForm::editPassword);

    // The safe outputs: the form keeps what the four controls show.
    connect(&m_form, &SettingsForm::safeOutputsLoaded, this, [this] {
        const SettingsForm::SafeOutputs v = m_form.safeOutputs();
        m_ui->txtSafeOutput->setText(v.safe);
        m_ui->txtPowerOnOutput->setText(v.powerOn);
        m_ui->chkSafeOnStop->setChecked(v.onStop);
        m_ui->chkSafeOnClientLoss->setChecked(v.onClientLoss);
    });
    // textEdited and clicked come only from the user, so the loaded handler above can fill the
    // controls without sending the values back. Each edit sends all four controls together.
    const auto safeEdited = [this] {
        m_form.setSafeOutputs({m_ui->txtSafeOutput->text(), m_ui->txtPowerOnOutput->text(),
                               m_ui->chkSafeOnStop->isChecked(),
                               m_ui->chkSafeOnClientLoss->isChecked()});
    };
    for (QLineEdit* edit : {m_ui->txtSafeOutput, m_ui->txtPowerOnOutput})
        connect(edit, &QLineEdit::textEdited, &m_form, safeEdited);
    for (QCheckBox* box : {m_ui->chkSafeOnStop, m_ui->chkSafeOnClientLoss})
        connect(box, &QCheckBox::clicked, &m_form, safeEdited);
    // The broker link, the same way.
    connect(&m_form, &SettingsForm::brokerLoaded, this, [this] {
        const SettingsForm::Broker b = m_form.broker();
        m_ui->txtMqttUrl->setText(b.url);
        m_ui->txtMqttStation->setText(b.station);
        m_ui->txtMqttUser->setText(b.user);
        m_ui->txtMqttPassword->setText(b.password);
        m_ui->txtMqttCaFile->setText(b.caFile);
        m_ui->txtMqttSafeAfter->setText(b.safeAfter);
        m_ui->chkMqttAllowPlain->setChecked(b.allowPlainPassword);
    });
    const auto brokerEdited = [this] {
        // The braced values follow SettingsForm::Broker's order, where allowPlainPassword comes
        // before safeAfter; the loaded handler sets them in a different order.
        m_form.setBroker({m_ui->txtMqttUrl->text(), m_ui->txtMqttStation->text(),
                          m_ui->txtMqttUser->text(), m_ui->txtMqttPassword->text(),
                          m_ui->txtMqttCaFile->text(), m_ui->chkMqttAllowPlain->isChecked(),
                          m_ui->txtMqttSafeAfter->text()});
    };
    for (QLineEdit* edit : {m_ui->txtMqttUrl, m_ui->txtMqttStation, m_ui->txtMqttUser,
                            m_ui->txtMqttPassword, m_ui->txtMqttCaFile, m_ui->txtMqttSafeAfter})
        connect(edit, &QLineEdit::textEdited, &m_form, brokerEdited);
    connect(m_ui->chkMqttAllowPlain, &QCheckBox::clicked, &m_form, brokerEdited);
    // The relay board, the same way.
    connect(&m_form, &SettingsForm::hidrelayBoardLoaded, this,
            [this] { m_ui->txtHidRelayBoard->setText(m_form.hidrelayBoard()); });
    connect(m_ui->txtHidRelayBoard, &QLineEdit::textEdited, &m_form,
            &SettingsForm::setHidrelayBoard);
    // The gpio backend's chip and line map, the same way.
    connect(&m_form, &SettingsForm::gpioLoaded, this, [this] {
        m_ui->txtGpioChip->setText(m_form.gpio().chip);
        m_ui->txtGpioLines->setText(m_form.gpio().lines);
    });
    const auto gpioEdited = [this] {
        m_form.setGpio({m_ui->txtGpioChip->text(), m_ui->txtGpioLines->text()});
    };
    for (QLineEdit* edit : {m_ui->txtGpioChip, m_ui->txtGpioLines})
        connect(edit, &QLineEdit::textEdited, &m_form, gpioEdited);
    // The FTDI board and the serial relay module, the same way.
    connect(&m_form, &SettingsForm::usbRelaysLoaded, this, [this] {
        const SettingsForm::UsbRelays values = m_form.usbRelays();
        m_ui->txtFtdiBoard->setText(values.ftdiBoard);
        m_ui->txtFtdiPins->setText(values.ftdiPins);
        m_ui->txtSerialRelay->setText(values.serialRelay);
        m_ui->txtSerialRelayChannels->setText(values.serialRelayChannels);
    });
    const auto usbRelaysEdited = [this] {
        m_form.setUsbRelays({m_ui->txtFtdiBoard->text(), m_ui->txtFtdiPins->text(),
                             m_ui->txtSerialRelay->text(), m_ui->txtSerialRelayChannels->text()});
    };
    for (QLineEdit* edit : {m_ui->txtFtdiBoard, m_ui->txtFtdiPins, m_ui->txtSerialRelay,
                            m_ui->txtSerialRelayChannels})
        connect(edit, &QLineEdit::textEdited, &m_form, usbRelaysEdited);
    connect(m_ui->cmdOK, &QPushButton::clicked, &m_form, &SettingsForm::accept);
    connect(m_ui->cmdExit, &QPushButton::clicked, &m_form, &SettingsForm::cancel);
    connect(&m_form, &SettingsForm::closeRequested, this, &QWidget::close);
    connect(&m_form, &SettingsForm::refused, this, [this](const QString& text) {
        // The refusal text also moves the focus: a message containing password, in any letter
        // case, puts the caret in the password field.
        m_notifier.message(QStringLiteral("Error"), text, Notifier::Icon::Information);
        if (text.contains(QLatin1String("password"), Qt::CaseInsensitive))
            m_ui->txtPassword->setFocus();
    });
    connect(&m_form, &SettingsForm::savingChanged, this, [this](bool saving) {
        // The three buttons stay off while saving, so a second OK, a Cancel or an association
        // cannot start during the save.
        for (QPushButton* button : {m_ui->cmdAssociate, m_ui->cmdOK, m_ui->cmdExit})
            button->setEnabled(!saving);
        if (saving)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    });
    connect(m_ui->cmdAssociate, &QPushButton::clicked, this,
            [this] { AssociateScriptFiles(m_settings, m_notifier); });

    // Called after every connection above, so the loaded signals find the controls wired and fill
    // them.
    m_form.load();
}

FrmSetting::~FrmSetting() = default;

// Any close, whether from the title bar or from closeRequested, is refused while isSaving is true.
void FrmSetting::closeEvent(QCloseEvent* event) {
    // OK is still saving the password: the window goes when that is done.
    if (m_form.isSaving())
        event->ignore();
}

void FrmSetting::reject() {
    // QDialog::reject is not called, so Esc does not hide the window itself; only the form's
    // closeRequested closes it.
    m_form.cancel(); // Esc: as Cancel
}

FrmSetting* FrmSetting::showWindow(QWidget* near, SettingsStore& settings, Notifier& notifier) {
    return frm::showOne(g_window, near,
                        [&settings, &notifier] { return new FrmSetting(settings, notifier); });
}

// The controls in SettingsForm's Option and Check order.
QAbstractButton* FrmSetting::optionButton(SettingsForm::Option option) const {
    QAbstractButton* const buttons[] = {
        m_ui->optStartClient, m_ui->optStartServer, m_ui->optLpt1,        m_ui->optLpt2,
        m_ui->optLpt3,        m_ui->optLptAuto,     m_ui->optStartNormal, m_ui->optStartMinimize};
    static_assert(sizeof(buttons) / sizeof(buttons[0]) == SettingsForm::kOptionCount);
    // The enum's value is the index: Option value 5 picks optLptAuto. The static_assert catches a
    // count mismatch but not a reordering, so the array must follow the enum's order.
    return buttons[static_cast<int>(option)];
}

QAbstractButton* FrmSetting::checkBox(SettingsForm::Check check) const {
    QAbstractButton* const boxes[] = {m_ui->chkAutoCheck, m_ui->chkHotkey, m_ui->chkPromptExit};
    static_assert(sizeof(boxes) / sizeof(boxes[0]) == SettingsForm::kCheckCount);
    // The same rule holds here: Check value 0 is chkAutoCheck and 2 is chkPromptExit.
    return boxes[static_cast<int>(check)];
}
