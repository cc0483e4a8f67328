#pragma once

#include "script/scriptfile.h"

#include <QObject>
#include <QString>

class Notifier;
class ScriptInterpreter;

// The File menu of one window's script box: which file Save writes to and the name shown
// above the box. The window shows the dialogs and hands over the path chosen ("" when the
// user cancelled); everything else happens here. Read and write failures are said in words
// and change nothing: the box keeps its text, a file on disk stays as it was.
class ScriptDocument : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentFile READ currentFile NOTIFY currentFileChanged)
    Q_PROPERTY(QString shownName READ shownName WRITE setShownName NOTIFY shownNameChanged)
    Q_PROPERTY(bool modified READ isModified NOTIFY modifiedChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    enum class SaveStep {
        Saved,
        Failed,     // the message has been shown
        AskForName, // untitled: the window shows the save dialog and calls saveAs()
    };
    Q_ENUM(SaveStep)

    ScriptDocument(ScriptInterpreter& script, Notifier& notifier, QObject* parent = nullptr);

    QString currentFile() const { return m_current; }
    QString shownName() const { return m_shownName; }
    void setShownName(const QString& text); // keeps the bare file name only

    void newScript();
    // False when the file cannot be read (said in words) and nothing changed.
    bool open(const QString& chosenPath);
    SaveStep save();
    // Writes to the chosen path with the extension made ".kmp"; the document keeps its
    // file and name. False on a failure (said in words) and when cancelled.
    bool saveAs(const QString& chosenPath);

    // The script holds typing that would be lost: it differs from what was last opened,
    // saved, loaded, made new or shown by Diagnostic, and it is not empty (an emptied box
    // starts afresh). Whatever replaces the script asks first while this holds.
    bool isModified() const { return m_modified; }
    // The document's name for a title bar and a question: the file's bare name, "Untitled".
    QString title() const { return m_title; }
    // "Save changes to <title>?"
    QString saveQuestion() const;

    // Diagnostic: the demonstration script replaces the text and runs.
    void runDiagnostic();

    // The last creation step of a window: the whole argument text is the path. Failures
    // are passed over (the box is then empty) and the script starts at once.
    void loadCommandLine(const QString& argumentText);
    // A run without a window: the file at the path is the script, opened once and read from
    // its start at each pass, so the document keeps no copy (the box stays empty). A file
    // that cannot be opened starts nothing: the result says why.
    ScriptFileResult runFile(const QString& path);

Q_SIGNALS:
    void currentFileChanged(const QString&);
    void shownNameChanged(const QString&);
    void modifiedChanged(bool);
    void titleChanged(const QString&);

private:
    void setCurrent(const QString& path);
    void report(const QString& error);
    void setTitle(const QString& title);
    void keep(const QString& text); // the text now counts as unchanged
    void updateModified();

    ScriptInterpreter& m_script;
    Notifier& m_notifier;
    QString m_current;
    QString m_keptText; // the text as last opened, saved, loaded or made new
    QString m_shownName = QStringLiteral("Filename");
    QString m_title = QStringLiteral("Untitled");
    bool m_modified = false;
};
