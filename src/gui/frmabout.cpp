/*
 * Builds the about window from its designer form, enlarges and bolds the title, shows the version
 * bold and wires its two buttons. showWindow reuses one open instance through a guarded pointer.
 * StartSysInfo reports through the notifier when the system-information program fails to start.
 */
#include "frmabout.h"

#include "base/notifier.h"
#include "frmcommon.h"
#include "ui_frmabout.h"

#include <QPointer>

namespace {
// Goes null by itself once the window is deleted on close, so the next showWindow builds a fresh
// one.
QPointer<FrmAbout> g_window;
} // namespace

FrmAbout::FrmAbout(Notifier& notifier, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::frmAbout>()), m_notifier(notifier) {
    m_ui->setupUi(this);
    setWindowIcon(frm::programIcon());
    m_ui->imgIcon->setPixmap(frm::programIcon().pixmap(32, 32));
    m_ui->lpAppImage->setPixmap(frm::connectorPicture(QSize(120, 64)));
    QFont title = m_ui->lbAppTitle->font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    m_ui->lbAppTitle->setFont(title);
    QFont version = m_ui->Label6->font();
    version.setBold(true);
    m_ui->Label6->setFont(version);
    // Label6 copies whatever version text the form put in lbAppVersion_0, now shown bold.
    m_ui->Label6->setText(m_ui->lbAppVersion_0->text());

    connect(m_ui->cmdSysinfo, &QPushButton::clicked, this, &FrmAbout::StartSysInfo);
    connect(m_ui->cmdExit, &QPushButton::clicked, this, &QWidget::close);
}

FrmAbout::~FrmAbout() = default;

FrmAbout* FrmAbout::showWindow(QWidget* near, Notifier& notifier) {
    return frm::showOne(g_window, near, [&notifier] { return new FrmAbout(notifier); });
}

void FrmAbout::StartSysInfo() {
    if (!m_sysInfo.start()) {
        m_notifier.message(QStringLiteral("Velumor"),
                           QStringLiteral("System Information Is Unavailable At This Time"),
                           Notifier::Icon::None);
    }
}
