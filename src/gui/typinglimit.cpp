#include "gui/typinglimit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>

TypingLimit::TypingLimit(QLineEdit* edit, int maxLength, CharFilter filter)
    : QObject(edit), m_edit(edit), m_maxLength(maxLength), m_filter(std::move(filter)) {
    edit->installEventFilter(this);
}

bool TypingLimit::fits(int added) const {
    const int kept = int(m_edit->text().size() - m_edit->selectedText().size());
    return kept + added <= m_maxLength;
}

bool TypingLimit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit || event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
        // A paste passes the length limit only, as a typed text would.
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!fits(int(pasted.size())))
            return true;
        return false;
    }
    const QString text = key->text();
    if (text.isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false; // navigation, shortcuts: not typing
    const QChar c = text.at(0);
    if (!c.isPrint())
        return false; // backspace, delete, enter: editing keys, never filtered
    if (m_filter && !m_filter(c))
        return true; // discarded without a message
    return !fits(1);
}
