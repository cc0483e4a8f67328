/*
 * Shows a Scanner the window owns and binds its fields both ways: user edits go to the scanner's
 * setters, and the scanner's change signals update the fields and labels. The buttons map to
 * start, pause and exit, and the scanner's exitRequested closes the window. The enabled states and
 * the found list follow the scanner's signals; each view is filled once from the current state
 * before it is connected.
 */
#include "gui/frmscanip.h"

#include "gui/frmcommon.h"
#include "gui/viewbinding.h"
#include "ui_frmscanip.h"

#include <QMouseEvent>
#include <QPointer>

namespace {
// Points at the open scanner window; QPointer makes it null once that window is destroyed.
QPointer<FrmScanIP> g_window;

// edit shows the property and hands what the user types to the setter. Text the scanner
// sets itself (the prefix taken from the start address, the start address after Pause)
// comes back without echoing into the setter.
template <typename Signal>
void editProperty(Scanner& scanner, QString (Scanner::*get)() const,
                  void (Scanner::*set)(const QString&), Signal changed, QLineEdit* edit) {
    edit->setText((scanner.*get)());
    // textEdited fires only for user input, not for setText, so text the lambda below writes back
    // never reaches the setter again.
    QObject::connect(edit, &QLineEdit::textEdited, &scanner, set);
    QObject::connect(&scanner, changed, edit, [edit](const QString& text) {
        // Skipping an equal text leaves the caret where the user is typing; setText would move it
        // to the end even when nothing changed.
        if (edit->text() != text)
            edit->setText(text);
    });
}
} // namespace

FrmScanIP::FrmScanIP(Notifier& notifier, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::frmScanIP>()), m_scanner(notifier) {
    m_ui->setupUi(this);
    setWindowIcon(frm::programIcon());

    editProperty(m_scanner, &Scanner::startAddress, &Scanner::setStartAddress,
                 &Scanner::startAddressChanged, m_ui->txtScanStart);
    editProperty(m_scanner, &Scanner::prefix, &Scanner::setPrefix, &Scanner::prefixChanged,
                 m_ui->txtScanEnd1);
    editProperty(m_scanner, &Scanner::lastHost, &Scanner::setLastHost, &Scanner::lastHostChanged,
                 m_ui->txtScanEnd2);
    editProperty(m_scanner, &Scanner::portText, &Scanner::setPortText, &Scanner::portTextChanged,
                 m_ui->txtPort);
    editProperty(m_scanner, &Scanner::intervalText, &Scanner::setIntervalText,
                 &Scanner::intervalTextChanged, m_ui->txtTimeOut);
    viewbinding::showProperty(m_scanner, &Scanner::currentAddress, &Scanner::currentAddressChanged,
                              m_ui->lblCurrentIP);
    viewbinding::showProperty(m_scanner, &Scanner::countText, &Scanner::countTextChanged,
                              m_ui->CountUsers);
    // Filled from the current state before connecting, so the list is right before the first
    // foundChanged arrives.
    showFound(m_scanner.found());
    connect(&m_scanner, &Scanner::foundChanged, this, &FrmScanIP::showFound);
    showEnabledStates();
    connect(&m_scanner, &Scanner::enabledChanged, this, &FrmScanIP::showEnabledStates);

    // A click into the time-out field selects all of it, ready to be typed over.
    m_ui->txtTimeOut->installEventFilter(this);

    connect(m_ui->cmdStartScan, &QPushButton::clicked, &m_scanner, &Scanner::start);
    connect(m_ui->cmdPause, &QPushButton::clicked, &m_scanner, &Scanner::pause);
    connect(m_ui->cmdExit, &QPushButton::clicked, &m_scanner, &Scanner::exit);
    connect(&m_scanner, &Scanner::exitRequested, this, &QWidget::close);
}

FrmScanIP::~FrmScanIP() = default;

FrmScanIP* FrmScanIP::showWindow(QWidget* placeNear, Notifier& notifier) {
    return frm::showOne(g_window, placeNear, [&notifier] { return new FrmScanIP(notifier); });
}

bool FrmScanIP::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->txtTimeOut && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Taken here, so the press places no cursor and starts no drag.
        m_ui->txtTimeOut->setFocus(Qt::MouseFocusReason);
        m_ui->txtTimeOut->selectAll();
        // Returning true swallows the press, so the line edit itself never sees it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FrmScanIP::showEnabledStates() {
    const bool fields = m_scanner.fieldsEnabled();
    const QList<QWidget*> controlled{m_ui->txtScanStart, m_ui->txtScanEnd1, m_ui->txtScanEnd2,
                                     m_ui->txtTimeOut, m_ui->cmdStartScan};
    // Pause does not follow this flag; it has its own, pauseEnabled.
    for (QWidget* w : controlled)
        w->setEnabled(fields);
    m_ui->cmdPause->setEnabled(m_scanner.pauseEnabled());
}

void FrmScanIP::showFound(const QStringList& found) {
    // The list is rebuilt whole on each change, so any selection in it is lost.
    m_ui->lstIPfound->clear();
    m_ui->lstIPfound->addItems(found);
}
