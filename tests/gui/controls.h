#pragma once

// Reading the windows' controls by object name, as a user would see them.

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QWidget>

namespace controls {

// The caption or text a control shows: button and label text, frame title, menu title,
// action text, the text of a text box.
inline QString caption(const QObject* o) {
    if (auto* a = qobject_cast<const QAction*>(o))
        return a->text();
    if (auto* m = qobject_cast<const QMenu*>(o))
        return m->title();
    if (auto* b = qobject_cast<const QAbstractButton*>(o))
        return b->text();
    if (auto* l = qobject_cast<const QLabel*>(o))
        return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(o))
        return g->title();
    if (auto* e = qobject_cast<const QLineEdit*>(o))
        return e->text();
    if (auto* p = qobject_cast<const QPlainTextEdit*>(o))
        return p->toPlainText();
    return QString();
}

// Whether the control is shown when its window is: hidden controls stay hidden.
inline bool shown(const QObject* o, const QWidget* window) {
    if (auto* a = qobject_cast<const QAction*>(o))
        return a->isVisible();
    if (auto* w = qobject_cast<const QWidget*>(o))
        return w->isVisibleTo(window);
    return false;
}

template <typename T = QObject> T* find(const QObject* root, const QString& name) {
    return root->findChild<T*>(name);
}

} // namespace controls
