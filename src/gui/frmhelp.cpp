#include "frmhelp.h"

#include "frmcommon.h"
#include "ui_frmhelp.h"

#include <QFontDatabase>
#include <QPointer>

namespace {
QPointer<FrmHelp> g_window;
}

FrmHelp::FrmHelp(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::frmHelp>()) {
    m_ui->setupUi(this);
    setWindowIcon(frm::programIcon());
    m_ui->imgIcon->setPixmap(frm::programIcon().pixmap(48, 48));
    QFont title = m_ui->lblTitle->font();
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setBold(true);
    m_ui->lblTitle->setFont(title);
    // The text lines up its tables in columns.
    m_ui->Text1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_ui->Text1->setPlainText(helpText());
    connect(m_ui->Command1, &QPushButton::clicked, this, &QWidget::close);
}

FrmHelp::~FrmHelp() = default;

FrmHelp* FrmHelp::showWindow(QWidget* near) {
    return frm::showOne(g_window, near, [] { return new FrmHelp; });
}
