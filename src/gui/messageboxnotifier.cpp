/*
 * Shows the notifier's messages and questions as QMessageBox dialogs and maps its enumerations
 * onto Qt's. Each box is run with exec(), so the call returns only after the user has answered.
 */
#include "gui/messageboxnotifier.h"

#include <QApplication>
#include <QMessageBox>

namespace {
QMessageBox::Icon boxIcon(Notifier::Icon icon) {
    switch (icon) {
    case Notifier::Icon::Information:
        return QMessageBox::Information;
    case Notifier::Icon::Exclamation:
        return QMessageBox::Warning;
    case Notifier::Icon::Critical:
        return QMessageBox::Critical;
    case Notifier::Icon::Question:
        return QMessageBox::Question;
    // None, and any value outside the listed cases, gives a box with no icon.
    case Notifier::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void MessageBoxNotifier::message(const QString& caption, const QString& text, Icon icon) {
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok);
    box.exec();
}

bool MessageBoxNotifier::ask(const QString& caption, const QString& text, bool defaultYes) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
    // Enter picks the default button, so defaultYes decides what a quick Enter answers.
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Notifier::SaveAnswer MessageBoxNotifier::askToSave(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    // Escape, or any other way of closing the box, falls to Cancel, so nothing is discarded unless
    // the user chose Discard.
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveAnswer::Save;
    case QMessageBox::Discard:
        return SaveAnswer::Discard;
    default:
        return SaveAnswer::Cancel;
    }
}

void MessageBoxNotifier::beep() {
    QApplication::beep();
}
