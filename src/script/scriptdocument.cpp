#include "script/scriptdocument.h"

#include "base/notifier.h"
#include "script/scriptfile.h"
#include "script/scriptinterpreter.h"

ScriptDocument::ScriptDocument(ScriptInterpreter& script, Notifier& notifier, QObject* parent)
    : QObject(parent), m_script(script), m_notifier(notifier) {}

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
    m_script.setScript(QString());
    m_keptText.clear();
}

bool ScriptDocument::hasUnsavedChanges() const {
    return m_script.script() != m_keptText;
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
    m_script.setScript(read.text);
    m_keptText = read.text;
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
    m_keptText = m_script.script();
    return SaveStep::Saved;
}

bool ScriptDocument::saveAs(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return false;
    const ScriptFileResult written =
        writeScriptFile(changeExtension(chosenPath, QStringLiteral("kmp")), m_script.script());
    if (!written.ok)
        report(written.error);
    else
        m_keptText = m_script.script();
    return written.ok;
}

void ScriptDocument::loadCommandLine(const QString& argumentText) {
    const ScriptFileResult read = readScriptFile(argumentText);
    setShownName(argumentText);
    m_script.setScript(read.ok ? read.text : QString());
    m_keptText = m_script.script();
    m_script.startOrStop();
}
