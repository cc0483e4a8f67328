#pragma once

#include <QString>
#include <QStringList>

// How the program tells the user something: a message box in the windows,
// one line on stderr when headless.
class Notifier {
public:
    enum class Icon { None, Information, Exclamation, Critical, Question };
    enum class SaveAnswer { Save, Discard, Cancel };
    virtual ~Notifier() = default;

    virtual void message(const QString& caption, const QString& text, Icon icon) = 0;
    // A Yes/No question; returns true for Yes.
    virtual bool ask(const QString& caption, const QString& text, bool defaultYes) = 0;
    // Before unsaved work would be lost: Save, Discard or Cancel, Save the default.
    virtual SaveAnswer askToSave(const QString& caption, const QString& text) = 0;
    virtual void beep() = 0;
};

// Writes "<caption>: <text>" to stderr; questions take their default answer.
// It keeps what it said, so a headless caller (or a test) can read it back.
class ConsoleNotifier : public Notifier {
public:
    void message(const QString& caption, const QString& text, Icon icon) override;
    bool ask(const QString& caption, const QString& text, bool defaultYes) override;
    SaveAnswer askToSave(const QString& caption, const QString& text) override;
    void beep() override;

    static constexpr int kKept = 200;
    QStringList said; // "<caption>: <text>" per message or question, the last kKept
    int beeps = 0;
    bool quiet = false; // tests: keep stderr clean
    bool answer = true; // the answer when overriding defaults
    bool overrideAnswer = false;
    SaveAnswer saveAnswer = SaveAnswer::Cancel; // nothing is lost unasked

private:
    void remember(const QString& line);
};
