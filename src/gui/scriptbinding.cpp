#include "gui/scriptbinding.h"

#include "app/station.h"
#include "gui/mainwindow.h"
#include "script/scriptdocument.h"
#include "script/scriptfile.h"
#include "script/scriptinterpreter.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace scriptbinding {

QString toEditorText(const QString& script) {
    QString text = script;
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString fromEditorText(const QString& editor) {
    QString text = editor;
    return text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

namespace {

// Shows the platform's dialog with the shared filter and remembers the filter chosen.
QString askForPath(QWidget* window, bool save) {
    ScriptDialogState& state = ScriptDialogState::shared();
    QFileDialog dialog(window);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(state.nameFilters());
    dialog.selectNameFilter(state.selectedNameFilter());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    state.rememberNameFilter(dialog.selectedNameFilter());
    return dialog.selectedFiles().constFirst();
}

} // namespace

void bind(const ScriptArea& area, Station& station, QWidget* window) {
    ScriptInterpreter& run = station.interpreter();
    ScriptDocument& document = station.document();
    QPlainTextEdit* editor = area.Script;

    // The script text: the run's copy is the real one, the editor shows it.
    auto showScript = [editor](const QString& script) {
        const QString shown = toEditorText(script);
        if (editor->toPlainText() != shown)
            editor->setPlainText(shown);
    };
    showScript(run.Script());
    QObject::connect(&run, &ScriptInterpreter::ScriptChanged, editor, showScript);
    QObject::connect(editor, &QPlainTextEdit::textChanged, &run, [editor, &run] {
        const QString typed = editor->toPlainText();
        if (toEditorText(run.Script()) != typed)
            run.setScript(fromEditorText(typed));
    });

    area.Txtkmp->setPlainText(toEditorText(run.Txtkmp()));

    auto bindLabel = [](QLabel* label, const QString& now, auto* object, auto changed) {
        label->setText(now);
        QObject::connect(object, changed, label, &QLabel::setText);
    };
    bindLabel(area.Status, run.Status(), &run, &ScriptInterpreter::StatusChanged);
    bindLabel(area.Filenamekmp, document.Filenamekmp(), &document,
              &ScriptDocument::FilenamekmpChanged);

    auto bindFlag = [](QWidget* widget, void (QWidget::*set)(bool), bool now, auto changed,
                       ScriptInterpreter& run) {
        (widget->*set)(now);
        QObject::connect(&run, changed, widget, [widget, set](bool on) { (widget->*set)(on); });
    };
    bindFlag(area.cmdClearScript, &QWidget::setEnabled, run.clearScriptEnabled(),
             &ScriptInterpreter::clearScriptEnabledChanged, run);
    bindFlag(area.cmdClearScript, &QWidget::setVisible, run.clearScriptVisible(),
             &ScriptInterpreter::clearScriptVisibleChanged, run);
    bindFlag(area.Continue, &QWidget::setVisible, run.continueVisible(),
             &ScriptInterpreter::continueVisibleChanged, run);

    for (QAction* item : area.connectItems) {
        item->setEnabled(station.connectMenuEnabled());
        QObject::connect(&station, &Station::connectMenuEnabledChanged, item, &QAction::setEnabled);
    }

    QObject::connect(area.Execute, &QPushButton::clicked, &run, &ScriptInterpreter::Execute);
    QObject::connect(area.Continue, &QPushButton::clicked, &run, &ScriptInterpreter::Continue);
    QObject::connect(area.cmdClearScript, &QPushButton::clicked, &run, &ScriptInterpreter::Clear);
    QObject::connect(area.Diagno, &QPushButton::clicked, &run, &ScriptInterpreter::Diagno);
    QObject::connect(area.Menu_File_Reexecute, &QAction::triggered, &run,
                     &ScriptInterpreter::Reexecute);

    QObject::connect(area.Menu_File_New, &QAction::triggered, &document, &ScriptDocument::New);
    QObject::connect(area.Menu_File_Open, &QAction::triggered, &document, [window, &document] {
        const QString path = askForPath(window, false);
        if (!path.isEmpty())
            document.Open(path);
    });
    auto saveAs = [window, &document] {
        const QString path = askForPath(window, true);
        if (!path.isEmpty())
            document.SaveAs(path);
    };
    QObject::connect(area.Menu_File_SaveAs, &QAction::triggered, &document, saveAs);
    QObject::connect(area.Menu_File_Save, &QAction::triggered, &document, [&document, saveAs] {
        if (document.Save() == ScriptDocument::SaveStep::AskForName)
            saveAs();
    });
}

} // namespace scriptbinding
