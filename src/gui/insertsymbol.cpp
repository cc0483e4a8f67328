/*
 * A non-modal tool dialog of buttons that each insert a ready-made script line. At construction
 * its layout is scaled up until every caption fits in the current font. Each button named
 * ExtraStuff_n or Symbol_n is then renamed to the array form and tied to onScriptButton. That
 * method emits the line's text and the field to select, and hides the dialog unless Keep Open is
 * checked.
 */
#include "gui/insertsymbol.h"

#include "script/symbolpalette.h"
#include "ui_insertsymbol.h"

#include <QRegularExpression>
#include <cmath>

InsertSymbol::InsertSymbol(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui(std::make_unique<Ui::InsertSymbol>()) {
    ui->setupUi(this);
    setModal(false);
    fitCaptions();
    // Fixed at the size after scaling, so the user cannot shrink it back over the captions.
    setFixedSize(size());
    // The two button arrays: ExtraStuff(i) and Symbol(i).
    static const QRegularExpression arrayName(QStringLiteral("^(ExtraStuff|Symbol)_(\\d+)$"));
    const auto buttons = findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons) {
        const auto m = arrayName.match(b->objectName());
        if (!m.hasMatch())
            continue;
        // Symbol_3 becomes "Symbol(3)", the name that button() looks for, and its number is also
        // kept as the index property.
        b->setObjectName(QStringLiteral("%1(%2)").arg(m.captured(1), m.captured(2)));
        b->setProperty("index", m.captured(2).toInt());
        connect(b, &QAbstractButton::clicked, this, [this, b] { onScriptButton(b); });
    }
    connect(ui->Cancel, &QAbstractButton::clicked, this, &QWidget::hide);
}

InsertSymbol::~InsertSymbol() = default;

void InsertSymbol::fitCaptions() {
    // The layout is drawn for one font; with a larger one, the whole palette grows alike so
    // that every caption is read whole ("SLEEP 100MS", not "LEEP 100M").
    double factor = 1.0;
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget* child : children) {
        const QSize need = child->sizeHint();
        if (child->width() > 0 && child->height() > 0) {
            // Keeps the largest ratio of wanted to actual size over all direct children; a child
            // 50 wide that wants 60 gives 1.2.
            factor = qMax(factor, double(need.width()) / child->width());
            factor = qMax(factor, double(need.height()) / child->height());
        }
    }
    if (factor <= 1.0)
        return;
    // Rounds up, so with a factor of 1.2 a width of 45 becomes 54 and no caption loses a pixel.
    auto scaled = [factor](int v) { return int(std::ceil(v * factor)); };
    for (QWidget* child : children) {
        const QRect g = child->geometry();
        child->setGeometry(scaled(g.x()), scaled(g.y()), scaled(g.width()), scaled(g.height()));
    }
    resize(scaled(width()), scaled(height()));
}

bool InsertSymbol::keepOpen() const {
    return ui->KeepOpen->isChecked();
}

QAbstractButton* InsertSymbol::button(const QString& objectName) const {
    return findChild<QAbstractButton*>(objectName);
}

void InsertSymbol::onScriptButton(QAbstractButton* button) {
    ui->Cancel->setFocus();
    // The field to select comes from the same caption as the inserted text.
    const SymbolField field = symbolField(button->text());
    Q_EMIT insertRequested(symbolInsertText(button->text()), field.start, field.length);
    if (!keepOpen())
        hide();
}
