#include "gui/scriptbinding.h"

#include "app/startup.h"
#include "app/station.h"
#include "base/notifier.h"
#include "gui/mainwindow.h"
#include "gui/scripteditor.h"
#include "script/scriptdocument.h"
#include "script/scriptfile.h"
#include "script/scriptinterpreter.h"
#include "script/scriptrecorder.h"

#include <QAction>
#include <QBoxLayout>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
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

bool settleChanges(Station& station, QWidget* window) {
    ScriptDocument& document = station.document();
    if (!document.isModified())
        return true;
    switch (station.context().notifier.askToSave(startup::applicationTitle(),
                                                 document.saveQuestion())) {
    case Notifier::SaveAnswer::Discard:
        return true;
    case Notifier::SaveAnswer::Cancel:
        return false;
    case Notifier::SaveAnswer::Save:
        break;
    }
    switch (document.save()) {
    case ScriptDocument::SaveStep::Saved:
        return true;
    case ScriptDocument::SaveStep::Failed:
        return false;
    case ScriptDocument::SaveStep::AskForName:
        break;
    }
    const QString path = askForPath(window, true);
    return !path.isEmpty() && document.saveAs(path);
}

namespace {

enum ItemRole { LineRole = Qt::UserRole, ColumnRole, ReplacementRole };

constexpr int kListedAtMost = 500; // a list of every line of a huge broken file helps nobody

// Puts the caret at a line and column (from 1) of the editor.
void goTo(QPlainTextEdit* editor, int line, int column) {
    const QTextBlock block = editor->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + qBound(0, column - 1, block.length() - 1));
    editor->setTextCursor(cursor);
    editor->centerCursor();
}

// The editor's help around the run: diagnostics list and quick fix, the run's line,
// breakpoints, Step and Record. None of it reaches the script's bytes but a fix or a
// recording the user asks for, and those go in as edits like typing.
void bindEditor(const ScriptArea& area, Station& station) {
    ScriptInterpreter& run = station.interpreter();
    auto* editor = qobject_cast<ScriptEditor*>(area.Script);
    if (!editor)
        return;
    editor->highlighter()->setMode(station.isClient() ? scriptdiagnostics::Mode::Client
                                                      : scriptdiagnostics::Mode::Server);

    QObject::connect(&run, &ScriptInterpreter::currentLineChanged, editor,
                     &ScriptEditor::setRunLine);
    editor->setBreakpoints(run.breakpoints());
    QObject::connect(&run, &ScriptInterpreter::breakpointsChanged, editor,
                     [editor, &run] { editor->setBreakpoints(run.breakpoints()); });
    QObject::connect(editor, &ScriptEditor::breakpointClicked, &run,
                     &ScriptInterpreter::toggleBreakpoint);
    // Breakpoints stay with their lines when lines are added or removed above them.
    QTextDocument* document = editor->document();
    auto blocks = std::make_shared<int>(document->blockCount());
    auto characters = std::make_shared<int>(document->characterCount());
    QObject::connect(document, &QTextDocument::contentsChange, editor,
                     [document, blocks, characters, &run](int position, int removed, int) {
                         const int delta = document->blockCount() - *blocks;
                         const bool wholeText = position == 0 && removed >= *characters - 1;
                         *blocks = document->blockCount();
                         *characters = document->characterCount();
                         if (run.breakpoints().isEmpty())
                             return;
                         if (wholeText && removed > 0) { // another script (New, Open, ...)
                             run.setBreakpoints({});
                             return;
                         }
                         if (delta == 0)
                             return;
                         const int at = document->findBlock(position).blockNumber() + 1;
                         QSet<int> moved;
                         for (const int line : run.breakpoints()) {
                             if (line <= at)
                                 moved.insert(line);
                             else if (line + delta > at)
                                 moved.insert(line + delta);
                         }
                         run.setBreakpoints(moved);
                     });
    if (area.cmdStep)
        QObject::connect(area.cmdStep, &QPushButton::clicked, &run, &ScriptInterpreter::step);

    // The diagnostics list: what the highlighter found, block by block, gathered a moment
    // after the typing stops.
    if (QListWidget* list = area.lstDiagnostics) {
        // Three whole rows above the horizontal scroll bar at least, and a share of the
        // room the window gains (the script box keeps the larger share).
        {
            list->addItem(QStringLiteral("1:1: error: X"));
            const int row = list->sizeHintForRow(0);
            delete list->takeItem(0);
            list->setMinimumHeight(3 * row + 2 * list->frameWidth() +
                                   list->horizontalScrollBar()->sizeHint().height());
            list->setMaximumHeight(QWIDGETSIZE_MAX);
            list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            auto* grid = qobject_cast<QGridLayout*>(list->parentWidget()->layout());
            if (grid && grid->indexOf(list) >= 0 && grid->indexOf(editor) >= 0) {
                int listRow = 0, editorRow = 0, span = 0;
                grid->getItemPosition(grid->indexOf(list), &listRow, &span, &span, &span);
                grid->getItemPosition(grid->indexOf(editor), &editorRow, &span, &span, &span);
                grid->setRowStretch(editorRow, 3);
                grid->setRowStretch(listRow, 1);
            }
            // The script's frame takes its share of the window's room too.
            QWidget* frame = list->parentWidget();
            QLayout* outer = frame->parentWidget() ? frame->parentWidget()->layout() : nullptr;
            if (auto* outerGrid = qobject_cast<QGridLayout*>(outer);
                outerGrid && outerGrid->indexOf(frame) >= 0) {
                int frameRow = 0, span = 0;
                outerGrid->getItemPosition(outerGrid->indexOf(frame), &frameRow, &span, &span,
                                           &span);
                outerGrid->setRowStretch(frameRow, 1);
            } else if (auto* box = qobject_cast<QBoxLayout*>(outer)) {
                box->setStretchFactor(frame, 1);
            }
        }
        auto* refresh = new QTimer(list);
        refresh->setSingleShot(true);
        refresh->setInterval(150);
        QObject::connect(refresh, &QTimer::timeout, list, [list, document] {
            const int row = list->currentRow();
            list->clear();
            int shown = 0;
            int more = 0;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                const auto found = ScriptHighlighter::diagnosticsOf(block);
                for (const scriptdiagnostics::Diagnostic& d : found) {
                    if (shown >= kListedAtMost) {
                        ++more;
                        continue;
                    }
                    const int line = block.blockNumber() + 1;
                    auto* item = new QListWidgetItem(
                        QStringLiteral("%1:%2: %3: %4")
                            .arg(line)
                            .arg(d.column)
                            .arg(scriptdiagnostics::severityText(d.severity), d.message),
                        list);
                    item->setData(LineRole, line);
                    item->setData(ColumnRole, d.column);
                    item->setData(ReplacementRole, d.replacement);
                    item->setToolTip(d.replacement.isEmpty()
                                         ? d.message
                                         : d.message + QLatin1String("\nFix: ") + d.replacement);
                    ++shown;
                }
            }
            if (more > 0)
                new QListWidgetItem(QStringLiteral("... and %1 more").arg(more), list);
            if (row >= 0 && row < list->count())
                list->setCurrentRow(row);
        });
        QObject::connect(document, &QTextDocument::contentsChanged, refresh,
                         qOverload<>(&QTimer::start));
        refresh->start();
        QObject::connect(list, &QListWidget::itemClicked, editor, [editor](QListWidgetItem* item) {
            const int line = item->data(LineRole).toInt();
            if (line > 0)
                goTo(editor, line, item->data(ColumnRole).toInt());
        });
        if (QPushButton* fix = area.cmdApplyFix) {
            auto fixable = [list] {
                const QListWidgetItem* item = list->currentItem();
                return item && !item->data(ReplacementRole).toString().isEmpty();
            };
            fix->setEnabled(false);
            QObject::connect(list, &QListWidget::currentItemChanged, fix,
                             [fix, fixable] { fix->setEnabled(fixable()); });
            QObject::connect(fix, &QPushButton::clicked, editor, [editor, list, fixable] {
                if (!fixable())
                    return;
                const QListWidgetItem* item = list->currentItem();
                editor->applyFix(item->data(LineRole).toInt(),
                                 item->data(ReplacementRole).toString());
            });
        }
    }

    // Record: the lines go in at the caret when the recording stops.
    if (QPushButton* record = area.cmdRecord) {
        record->setCheckable(true);
        QObject::connect(record, &QPushButton::toggled, &station, [&station, editor](bool on) {
            if (on) {
                station.startRecording();
                return;
            }
            const QString lines = station.stopRecording();
            if (lines.isEmpty())
                return;
            QTextCursor cursor = editor->textCursor();
            cursor.beginEditBlock();
            if (!cursor.atBlockStart())
                cursor.insertText(QStringLiteral("\n")); // the lines start a line of their own
            cursor.insertText(toEditorText(lines));
            cursor.endEditBlock();
            editor->setTextCursor(cursor);
        });
        QObject::connect(&station, &Station::recordingChanged, record, [record](bool on) {
            record->setChecked(on);
            record->setText(on ? QStringLiteral("Stop recording") : QStringLiteral("Record"));
        });
    }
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
    // force: also when the editor's plain text reads the same (a soft line break in it).
    auto showScript = [editor, sync](const QString& script, bool force = false) {
        const QString shown = toEditorText(script);
        if (!force && editor->toPlainText() == shown)
            return;
        const int caret = editor->textCursor().position();
        sync->showing = true;
        editor->setPlainText(shown);
        sync->showing = false;
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(qMin(caret, int(shown.size())));
        editor->setTextCursor(cursor);
    };
    showScript(run.script());
    QObject::connect(&run, &ScriptInterpreter::scriptChanged, editor,
                     [sync, showScript](const QString& script) {
                         if (!sync->editing)
                             showScript(script);
                     });
    // A user's edit goes into the run's copy where it happened: an editor position p
    // stands for script offset p + (line breaks before p), each line break being CR LF.
    // The whole text is converted again only when the change cannot be placed.
    auto blocks = std::make_shared<int>(editor->document()->blockCount());
    QObject::connect(
        editor->document(), &QTextDocument::contentsChange, &run,
        [editor, sync, blocks, showScript, &run](int position, int removed, int added) {
            QTextDocument* document = editor->document();
            const int before = *blocks;
            *blocks = document->blockCount();
            if (sync->showing)
                return;
            QString script = run.script();
            const int editorLength = document->characterCount() - 1;
            bool placed = false;
            QString typed;
            if (position >= 0 && removed >= 0 && added >= 0 && position + added <= editorLength) {
                QTextCursor range(document);
                range.setPosition(position);
                range.setPosition(position + added, QTextCursor::KeepAnchor);
                typed = range.selectedText();
                typed.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
                typed.replace(QChar::Nbsp, QLatin1Char(' ')); // as toPlainText() gives it
                const int newBreaks = int(typed.count(QLatin1Char('\n')));
                const int oldBreaks = before - *blocks + newBreaks;
                const int start = position + document->findBlock(position).blockNumber();
                const int length = removed + oldBreaks;
                // A soft line break (Shift+Return) is no block: the whole text then.
                if (oldBreaks >= 0 && start + length <= script.size() &&
                    !typed.contains(QChar::LineSeparator)) {
                    script.replace(start, length, fromEditorText(typed));
                    placed = script.size() - (*blocks - 1) == editorLength;
                }
            }
            if (!placed) {
                typed = editor->toPlainText();
                script = fromEditorText(typed);
            }
            if (script == run.script())
                return;
            sync->editing = true;
            run.setScript(script);
            sync->editing = false;
            // A typed character the file cannot hold: show what was kept,
            // once the editor's own change has settled.
            // A soft line break is a line end in the file: shown as one.
            const bool soft = !placed && *blocks - 1 != int(typed.count(QLatin1Char('\n')));
            if (soft || toEditorText(fromEditorText(typed)) != typed)
                QMetaObject::invokeMethod(
                    editor, [showScript, soft, &run] { showScript(run.script(), soft); },
                    Qt::QueuedConnection);
        });

    area.Txtkmp->setPlainText(toEditorText(run.demonstrationScript()));

    auto bindLabel = [](QLabel* label, const QString& now, auto* object, auto changed) {
        label->setText(now);
        QObject::connect(object, changed, label, &QLabel::setText);
    };
    bindLabel(area.Status, run.status(), &run, &ScriptInterpreter::statusChanged);
    bindLabel(area.Filenamekmp, document.shownName(), &document, &ScriptDocument::shownNameChanged);

    // The title as desktop editors show it: "name* - <window title>" while modified.
    const QString windowTitle = window->windowTitle();
    auto showTitle = [window, windowTitle, &document] {
        window->setWindowTitle(document.title() + QLatin1String("[*] - ") + windowTitle);
        window->setWindowModified(document.isModified());
    };
    showTitle();
    QObject::connect(&document, &ScriptDocument::titleChanged, window, showTitle);
    QObject::connect(&document, &ScriptDocument::modifiedChanged, window, showTitle);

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

    QObject::connect(area.Execute, &QPushButton::clicked, &run, &ScriptInterpreter::startOrStop);
    QObject::connect(area.Continue, &QPushButton::clicked, &run, &ScriptInterpreter::resume);
    QObject::connect(area.cmdClearScript, &QPushButton::clicked, &run,
                     &ScriptInterpreter::clearScript);
    QObject::connect(area.Diagno, &QPushButton::clicked, &document, [&station, window, &document] {
        if (settleChanges(station, window))
            document.runDiagnostic();
    });
    QObject::connect(area.Menu_File_Reexecute, &QAction::triggered, &run,
                     &ScriptInterpreter::restart);

    bindEditor(area, station);

    area.Menu_File_Open->setShortcut(QKeySequence::Open);
    area.Menu_File_Save->setShortcut(QKeySequence::Save);
    QObject::connect(area.Menu_File_New, &QAction::triggered, &document,
                     [&station, window, &document] {
                         if (settleChanges(station, window))
                             document.newScript();
                     });
    QObject::connect(area.Menu_File_Open, &QAction::triggered, &document,
                     [&station, window, &document] {
                         if (!settleChanges(station, window))
                             return;
                         const QString path = askForPath(window, false);
                         if (!path.isEmpty())
                             document.open(path);
                     });
    auto saveAs = [window, &document] {
        const QString path = askForPath(window, true);
        if (!path.isEmpty())
            document.saveAs(path);
    };
    QObject::connect(area.Menu_File_SaveAs, &QAction::triggered, &document, saveAs);
    QObject::connect(area.Menu_File_Save, &QAction::triggered, &document, [&document, saveAs] {
        if (document.save() == ScriptDocument::SaveStep::AskForName)
            saveAs();
    });
}

} // namespace scriptbinding
