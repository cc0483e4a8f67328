#pragma once

#include "base/notifier.h"

// Messages and questions as message boxes. Only these are modal.
class MessageBoxNotifier : public Notifier {
public:
    void message(const QString& caption, const QString& text, Icon icon) override;
    bool ask(const QString& caption, const QString& text, bool defaultYes) override;
    SaveAnswer askToSave(const QString& caption, const QString& text) override;
    void beep() override;
};
