#pragma once

#include <QObject>
#include <functional>

class QLineEdit;

// Limits what a user types into a line edit: at most maxLength characters, and
// optionally only the characters a filter accepts. Text put in by code is kept whole
// (QLineEdit::setMaxLength would cut a script's "1000" to "100"), so only key presses
// and pastes are checked here.
class TypingLimit : public QObject {
    Q_OBJECT
public:
    using CharFilter = std::function<bool(QChar)>;

    // Installs itself on edit (and becomes its child).
    TypingLimit(QLineEdit* edit, int maxLength, CharFilter filter = {});

    int maxLength() const { return m_maxLength; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool fits(int added) const;

    QLineEdit* m_edit;
    int m_maxLength;
    CharFilter m_filter;
};
