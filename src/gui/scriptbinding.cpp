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
#include <QTextCursor>
#include <memory>

namespace scriptbinding {

namespace {

// Marks for the bytes an editor would hide, break a line at or change on its own: the
// control characters (tab aside) as their control pictures, DEL, and the no-break space,
// which Qt hands back as a plain space.
constexpr char16_t kControlPictures = 0x2400; // U+2400..U+241F: NUL..US
constexpr char16_t kDeleteMark = 0x2421;
constexpr char16_t kNoBreakSpaceMark = 0x237D;
constexpr char16_t kNoBreakSpace = 0xA0;
constexpr char16_t kDelete = 0x7F;

char16_t markFor(char16_t c) {
    if (c < 0x20 && c != u'\t')
        return char16_t(kControlPictures + c);
    if (c == kDelete)
        return kDeleteMark;
    if (c == kNoBreakSpace)
        return kNoBreakSpaceMark;
    return c;
}

} // namespace

QString toEditorText(const QString& script) {
    QString text;
    text.reserve(script.size());
    for (qsizetype i = 0; i < script.size(); ++i) {
        const char16_t c = script.at(i).unicode();
        if (c == u'\r' && i + 1 < script.size() && script.at(i + 1) == QLatin1Char('\n')) {
            text += QLatin1Char('\n'); // the one line end
            ++i;
        } else {
            text += QChar(markFor(c));
        }
    }
    return text;
}

QString fromEditorText(const QString& editor) {
    QString text;
    text.reserve(editor.size() + editor.size() / 8);
    for (const QChar ch : editor) {
        const char16_t c = ch.unicode();
        if (c == u'\n')
            text += QLatin1String("\r\n");
        else if (c >= kControlPictures && c < kControlPictures + 0x20)
            text += QChar(char16_t(c - kControlPictures));
        else if (c == kDeleteMark)
            text += QChar(kDelete);
        else if (c == kNoBreakSpaceMark)
            text += QChar(kNoBreakSpace);
        else if (c > 0xFF)
            text += QLatin1Char('?'); // a script is single-byte text: this is what is saved
        else
            text += ch;
    }
    return text;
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

    // The script text: the run's copy is the real one, byte for byte; the editor shows it
    // and only the user's own edits go back into it.
    struct Sync {
        bool showing = false; // the editor is being filled from the run
        bool editing = false; // the user's change is being taken over
    };
    auto sync = std::make_shared<Sync>();
    auto showScript = [editor, sync](const QString& script) {
        const QString shown = toEditorText(script);
        if (editor->toPlainText() == shown)
            return;
        const int caret = editor->textCursor().position();
        sync->showing = true;
        editor->setPlainText(shown);
        sync->showing = false;
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(qMin(caret, int(shown.size())));
        editor->setTextCursor(cursor);
    };
    showScript(run.Script());
    QObject::connect(&run, &ScriptInterpreter::ScriptChanged, editor,
                     [editor, sync, showScript, &run](const QString& script) {
                         if (!sync->editing) {
                             showScript(script);
                             return;
                         }
                         // A typed character the file cannot hold: show what was kept,
                         // once the editor's own change has settled.
                         QMetaObject::invokeMethod(
                             editor, [showScript, &run] { showScript(run.Script()); },
                             Qt::QueuedConnection);
                     });
    QObject::connect(editor, &QPlainTextEdit::textChanged, &run, [editor, sync, &run] {
        if (sync->showing)
            return;
        const QString typed = editor->toPlainText();
        if (toEditorText(run.Script()) == typed)
            return;
        sync->editing = true;
        run.setScript(fromEditorText(typed));
        sync->editing = false;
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
