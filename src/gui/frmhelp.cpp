/*
 * Builds the quick-help dialog: a larger bold title, the program icon, and helpText in a
 * fixed-width box, sized once in the constructor to fit the widest text line. showWindow goes
 * through g_window to keep a single instance.
 */
#include "frmhelp.h"

#include "frmcommon.h"
#include "ui_frmhelp.h"

#include <QFontDatabase>
#include <QPointer>
#include <QStyle>
#include <QTextDocument>

namespace {
QPointer<FrmHelp> g_window;
}

FrmHelp::FrmHelp(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::frmHelp>()) {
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
    // Open wide enough for the longest line, so the columns need no sideways scrolling.
    const QFontMetrics metrics(m_ui->Text1->font());
    int longest = 0;
    for (const QString& line : helpText().split(QLatin1Char('\n')))
        longest = qMax(longest, metrics.horizontalAdvance(line));
    const int chrome = width() - m_ui->Text1->width(); // margins around the text box
    const int textWidth = longest + 2 * m_ui->Text1->frameWidth() +
                          2 * int(m_ui->Text1->document()->documentMargin()) +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    // Example: a widest line of 600 px, frame 1, document margin 4 and scroll bar 16 give 630; a
    // chrome of 20 is raised to 24, so the window asks for 654 px. It never shrinks below its
    // designed size and is at least 34 text lines high.
    resize(qMax(width(), textWidth + qMax(chrome, 24)), qMax(height(), 34 * metrics.height()));
    connect(m_ui->Command1, &QPushButton::clicked, this, &QWidget::close);
}

FrmHelp::~FrmHelp() = default;

FrmHelp* FrmHelp::showWindow(QWidget* near) {
    return frm::showOne(g_window, near, [] { return new FrmHelp; });
}
