#include "gui/insertsymbol.h"

#include "script/symbolpalette.h"
#include "ui_insertsymbol.h"

#include <QRegularExpression>

InsertSymbol::InsertSymbol(QWidget* parent)
    : QDialog(parent, Qt::Tool), ui(std::make_unique<Ui::InsertSymbol>()) {
    ui->setupUi(this);
    setModal(false);
    setFixedSize(size());
    // The two button arrays: ExtraStuff(i) and Symbol(i).
    static const QRegularExpression arrayName(QStringLiteral("^(ExtraStuff|Symbol)_(\\d+)$"));
    const auto buttons = findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons) {
        const auto m = arrayName.match(b->objectName());
        if (!m.hasMatch())
            continue;
        b->setObjectName(QStringLiteral("%1(%2)").arg(m.captured(1), m.captured(2)));
        b->setProperty("index", m.captured(2).toInt());
        connect(b, &QAbstractButton::clicked, this, [this, b] { onScriptButton(b); });
    }
    connect(ui->Cancel, &QAbstractButton::clicked, this, &QWidget::hide);
}

InsertSymbol::~InsertSymbol() = default;

bool InsertSymbol::keepOpen() const {
    return ui->KeepOpen->isChecked();
}

QAbstractButton* InsertSymbol::button(const QString& objectName) const {
    return findChild<QAbstractButton*>(objectName);
}

void InsertSymbol::onScriptButton(QAbstractButton* button) {
    ui->Cancel->setFocus();
    Q_EMIT insertRequested(symbolInsertText(button->text()));
    if (!keepOpen())
        hide();
}
