/*
 * Tracks one script box's file: the path Save writes to, the name and title shown, and whether the
 * box's text differs from the text last kept. Each operation that replaces the text calls keep()
 * with the new text before the interpreter gets it, so the scriptChanged handler compares the text
 * with itself and no change is flagged. Read and write failures go to the notifier and leave the
 * path, names and text as they were. When the path is empty, as after newScript() or
 * loadCommandLine(), save() asks for a name.
 */
#include "script/scriptdocument.h"

#include "base/notifier.h"
#include "script/scriptfile.h"
#include "script/scriptinterpreter.h"
#include "script/scriptsource.h"

ScriptDocument::ScriptDocument(ScriptInterpreter& script, Notifier& notifier, QObject* parent)
    : QObject(parent), m_script(script), m_notifier(notifier) {
    // Starts from whatever the interpreter already holds, so an existing script does not count as
    // modified.
    m_keptText = m_script.script();
    connect(&m_script, &ScriptInterpreter::scriptChanged, this, [this](const QString& text) {
        // An emptied box becomes the new baseline: with "A" kept, clearing the box and typing "A"
        // again counts as modified, since "A" now differs from the empty kept text.
        if (text.isEmpty())
            m_keptText.clear();
        updateModified();
    });
}

void ScriptDocument::keep(const QString& text) {
    m_keptText = text;
    updateModified();
}

void ScriptDocument::updateModified() {
    const QString& now = m_script.script();
    // Empty text is never modified, whatever was kept.
    const bool modified = !now.isEmpty() && now != m_keptText;
    if (modified == m_modified)
        return;
    m_modified = modified;
    Q_EMIT modifiedChanged(m_modified);
}

void ScriptDocument::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged(m_title);
}

QString ScriptDocument::saveQuestion() const {
    return QStringLiteral("Save changes to %1?").arg(m_title);
}

void ScriptDocument::runDiagnostic() {
    // Kept before the interpreter sets it, so the scriptChanged handler sees the kept text and
    // flags no change.
    keep(m_script.demonstrationScript()); // shown by the program, not typed
    m_script.runDiagnostic();
}

void ScriptDocument::setShownName(const QString& text) {
    const QString bare = bareFileName(text);
    if (bare == m_shownName)
        return;
    m_shownName = bare;
    Q_EMIT shownNameChanged(m_shownName);
}

void ScriptDocument::setCurrent(const QString& path) {
    if (path == m_current)
        return;
    m_current = path;
    Q_EMIT currentFileChanged(m_current);
}

void ScriptDocument::report(const QString& error) {
    m_notifier.message(QStringLiteral("Velumor"), error, Notifier::Icon::Exclamation);
}

void ScriptDocument::newScript() {
    setCurrent(QString());
    setShownName(QStringLiteral("<untitled> - KMP"));
    setTitle(QStringLiteral("Untitled"));
    // Kept empty first, so emptying the script flags no change.
    keep(QString());
    m_script.setScript(QString());
}

bool ScriptDocument::open(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return false;
    const ScriptFileResult read = readScriptFile(chosenPath);
    if (!read.ok) {
        report(read.error);
        return false;
    }
    setCurrent(chosenPath);
    setShownName(chosenPath);
    setTitle(bareFileName(chosenPath));
    keep(read.text);
    m_script.setScript(read.text);
    return true;
}

ScriptDocument::SaveStep ScriptDocument::save() {
    if (m_current.isEmpty())
        return SaveStep::AskForName;
    const ScriptFileResult written = writeScriptFile(m_current, m_script.script());
    if (!written.ok) {
        report(written.error);
        return SaveStep::Failed;
    }
    // Keeps the text just written, so only typing done after this save counts as modified.
    keep(m_script.script());
    return SaveStep::Saved;
}

bool ScriptDocument::saveAs(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return false;
    // The document's own path and names are left as they are, so a later save() still writes to
    // m_current, or asks for a name when it is empty.
    const ScriptFileResult written =
        writeScriptFile(changeExtension(chosenPath, QStringLiteral("kmp")), m_script.script());
    if (!written.ok)
        report(written.error);
    else
        keep(m_script.script());
    return written.ok;
}

void ScriptDocument::loadCommandLine(const QString& argumentText) {
    // m_current is not set here, so a later save() asks for a name; on a failed read the title
    // stays and the box starts empty.
    const ScriptFileResult read = readScriptFile(argumentText);
    setShownName(argumentText);
    if (read.ok)
        setTitle(bareFileName(argumentText));
    keep(read.ok ? read.text : QString());
    m_script.setScript(read.ok ? read.text : QString());
    m_script.startOrStop();
}

ScriptFileResult ScriptDocument::runFile(const QString& path) {
    ScriptFileResult result;
    std::unique_ptr<FileScriptSource> source = FileScriptSource::open(path, &result.error);
    setShownName(path);
    keep(QString());
    // The script is emptied before the source is attached, because setScript() drops any source
    // through setSource(nullptr).
    m_script.setScript(QString());
    // On failure the shown name has already changed and the result goes back with ok false.
    if (!source)
        return result;
    setTitle(bareFileName(path));
    m_script.setSource(std::move(source));
    m_script.startOrStop();
    result.ok = true;
    return result;
}
