/*
 * Colours each line of a script editor, marks its diagnostics, and draws a margin with line
 * numbers, breakpoints and the run line. ScriptHighlighter works block by block: it turns the
 * editor text back into script characters and picks colours by the line's recognised kind. It then
 * collects diagnostics from the line itself and from the flow state left by the block before, and
 * stores them as block user data. ScriptEditor reads that stored data for its tooltips and for the
 * fix actions in its context menu. ScriptMargin is a child widget that hands its painting and
 * clicks to the editor, which sets its width from the block count.
 */
#include "gui/scripteditor.h"

#include "gui/scriptbinding.h"
#include "script/scriptline.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>

using scriptdiagnostics::Diagnostic;
using scriptdiagnostics::Flow;
using scriptdiagnostics::Severity;
using scriptline::Kind;

namespace {

// Diagnostics from a block's last highlighting; once set on a block with setCurrentBlockUserData,
// the block owns it.
struct BlockDiagnostics : QTextBlockUserData {
    QVector<Diagnostic> list;
};

// What a block hands the next: the flow of commands before it, in a few bits. No line
// number: an edit above would make it stale without touching this block.
enum FlowBit { SeenCommand = 1, Stopped = 2, Said = 4, StoppedByLoop = 8 };

int encode(const Flow& flow) {
    int state = flow.seenCommand ? SeenCommand : 0;
    if (flow.stoppedAt > 0)
        state |= Stopped;
    if (flow.stoppedAt < 0)
        state |= Said;
    if (flow.stopKind == Kind::Loop)
        state |= StoppedByLoop;
    return state;
}

// The first block gets a previous state of -1, which yields a default Flow. A stop becomes
// Flow::kAbove, and a stop that is not by a loop becomes End. For example, 11 decodes to seen
// command, stopped above, Loop, and 4 decodes to stoppedAt -1, End.
Flow decode(int state) {
    Flow flow;
    if (state < 0)
        return flow;
    flow.seenCommand = state & SeenCommand;
    flow.stoppedAt = (state & Said) ? -1 : (state & Stopped) ? Flow::kAbove : 0;
    flow.stopKind = (state & StoppedByLoop)      ? Kind::Loop
                    : (state & (Stopped | Said)) ? Kind::End
                                                 : Kind::Nothing;
    return flow;
}

QColor severityColour(Severity severity) {
    switch (severity) {
    case Severity::Error:
        return QColor(0xd0, 0x00, 0x00);
    case Severity::Warning:
        return QColor(0xd0, 0x80, 0x00);
    case Severity::Note:
        return QColor(0x20, 0x60, 0xd0);
    }
    return Qt::red;
}

// Both '.' and ',' count as decimal marks for colouring.
bool isNumberChar(QChar c) {
    return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char(',');
}

} // namespace

ScriptHighlighter::ScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

// Diagnostics depend on the mode, so a change re-highlights the whole document, and setting the
// same mode again costs nothing.
void ScriptHighlighter::setMode(scriptdiagnostics::Mode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    rehighlight();
}

// Returns a copy, which is empty for a block that never had diagnostics or whose list was cleared.
QVector<Diagnostic> ScriptHighlighter::diagnosticsOf(const QTextBlock& block) {
    if (const auto* data = static_cast<const BlockDiagnostics*>(block.userData()))
        return data->list;
    return {};
}

void ScriptHighlighter::highlightBlock(const QString& text) {
    const QString line = scriptbinding::fromEditorText(text); // one character for one
    // The smaller of the two lengths keeps every setFormat call inside the block's text.
    const int length = int(qMin(line.size(), text.size()));
    const bool client = m_mode == scriptdiagnostics::Mode::Client;
    const scriptline::Line r = scriptline::recognizeLine(line, client);

    QTextCharFormat keyword;
    keyword.setForeground(QColor(0x00, 0x30, 0xa0));
    keyword.setFontWeight(QFont::Bold);
    QTextCharFormat number;
    number.setForeground(QColor(0x90, 0x00, 0x90));
    QTextCharFormat unit;
    unit.setForeground(QColor(0x00, 0x80, 0x80));
    unit.setFontWeight(QFont::Bold);
    QTextCharFormat comment;
    comment.setForeground(QColor(0x70, 0x70, 0x70));
    comment.setFontItalic(true);

    // Colours only the number characters in [from, to), clipped to the line.
    auto numbers = [&](int from, int to) {
        for (int i = from; i < to && i < length; ++i)
            if (isNumberChar(line.at(i)))
                setFormat(i, 1, number);
    };
    const QString upper = line.toUpper();
    switch (r.kind) {
    case Kind::Comment:
        setFormat(0, length, comment);
        break;
    case Kind::Pause:
    case Kind::End:
    case Kind::Loop:
    case Kind::SetBit:
        setFormat(0, length, keyword);
        break;
    // Keyword on the first three characters, numbers from index 4 up to the last character, and
    // the unit on the last character.
    case Kind::Dec:
        setFormat(0, 3, keyword);
        numbers(4, length - 1);
        setFormat(length - 1, 1, unit);
        break;
    case Kind::IfInp:
    case Kind::IfInr:
        setFormat(0, 6, keyword);
        numbers(7, length - 1);
        setFormat(length - 1, 1, unit);
        break;
    // The unit is "MS" or "S" in any case, and "MS" is tested first because it also ends in S. For
    // "SLEEP 100MS" (length 11), numbers cover indices 6 to 8 and the unit covers 9 and 10. The
    // unit is coloured only when something follows the keyword.
    case Kind::Sleep: {
        setFormat(0, 5, keyword);
        const int unitLength = upper.endsWith(QLatin1String("MS")) ? 2
                               : upper.endsWith(QLatin1Char('S'))  ? 1
                                                                   : 0;
        numbers(6, length - unitLength);
        if (unitLength > 0 && length - unitLength > 5)
            setFormat(length - unitLength, unitLength, unit);
        break;
    }
    // START IGNORE and END IGNORE are not a recognised kind, but they are still shown as keywords
    // when they match the whole line in any case.
    case Kind::Nothing:
        if (upper == QLatin1String("START IGNORE") || upper == QLatin1String("END IGNORE"))
            setFormat(0, length, keyword);
        break;
    }

    // Diagnostics: the line's own, then what the lines before make of it.
    const int lineNumber = currentBlock().blockNumber() + 1;
    // Passed to diagnoseLine so that a script of a single line can be judged as such.
    const bool onlyLine = document() && document()->blockCount() == 1;
    QVector<Diagnostic> found = scriptdiagnostics::diagnoseLine(line, lineNumber, m_mode, onlyLine);
    // Whatever the flow holds after flowDiagnostic becomes this block's state. When that state
    // differs from last time, QSyntaxHighlighter also re-highlights the next block, so the effect
    // of an END or LOOP line travels down.
    Flow flow = decode(previousBlockState());
    if (const auto more = scriptdiagnostics::flowDiagnostic(line, lineNumber, m_mode, flow, -1)) {
        if (more->beforeLocal)
            found.prepend(more->diagnostic);
        else
            found.append(more->diagnostic);
    }
    setCurrentBlockState(encode(flow));
    // Columns are counted from 1 and the end is inclusive: column 3 to endColumn 5 underlines
    // indices 2 to 4. Reading format(i) first keeps the colour already set.
    for (const Diagnostic& d : std::as_const(found)) {
        for (int i = d.column - 1; i < d.endColumn && i < length; ++i) {
            QTextCharFormat f = format(i);
            f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            f.setUnderlineColor(severityColour(d.severity));
            setFormat(i, 1, f);
        }
    }
    // An existing list is cleared rather than deleted, so the block keeps its user data object.
    auto* data = static_cast<BlockDiagnostics*>(currentBlockUserData());
    if (found.isEmpty()) {
        if (data)
            data->list.clear();
    } else {
        if (!data) {
            data = new BlockDiagnostics;
            setCurrentBlockUserData(data); // the block owns it
        }
        data->list = std::move(found);
    }
}

// --- the editor --------------------------------------------------------------------------

class ScriptMargin : public QWidget {
public:
    explicit ScriptMargin(ScriptEditor* editor) : QWidget(editor), m_editor(editor) {
        setObjectName(QStringLiteral("scriptMargin"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Click a line number to set or clear a breakpoint"));
    }
    QSize sizeHint() const override { return QSize(m_editor->marginWidth(), 0); }

protected:
    void paintEvent(QPaintEvent* event) override { m_editor->paintMargin(event); }
    // lineAt returns 0 below the last line, so a click there emits nothing.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            if (const int line = m_editor->lineAt(int(event->position().y())))
                Q_EMIT m_editor->breakpointClicked(line);
    }

private:
    ScriptEditor* m_editor;
};

// The margin is reserved from the start. It is resized whenever the block count changes, because
// the digit count may grow, and it is repainted or scrolled with each viewport update request.
ScriptEditor::ScriptEditor(QWidget* parent)
    : QPlainTextEdit(parent), m_margin(new ScriptMargin(this)),
      m_highlighter(new ScriptHighlighter(document())) {
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(marginWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, &ScriptEditor::updateMargin);
    setViewportMargins(marginWidth(), 0, 0, 0);
}

// The width holds the digits of the block count (at least 2), a breakpoint dot one font-height
// wide and 6 pixels. For example, 150 blocks give font height + 6 + 3 × the advance of '9'.
int ScriptEditor::marginWidth() const {
    int digits = 1;
    for (int max = qMax(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    const int mark = fontMetrics().height(); // room for the breakpoint dot
    return mark + 6 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * qMax(digits, 2);
}

// A scroll moves the margin's pixels by the same dy; any other update repaints only the matching
// strip.
void ScriptEditor::updateMargin(const QRect& rect, int dy) {
    if (dy)
        m_margin->scroll(0, dy);
    else
        m_margin->update(0, rect.y(), m_margin->width(), rect.height());
}

// The margin sits over the left viewport margin and spans the full content height.
void ScriptEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_margin->setGeometry(QRect(area.left(), area.top(), marginWidth(), area.height()));
}

// Walks down from the first visible block, adding block heights. Hidden blocks still move the top
// but are never returned. Returns 0 when y lies above the first visible block or below the last
// block.
int ScriptEditor::lineAt(int y) const {
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= y) {
        const qreal bottom = top + blockBoundingRect(block).height();
        if (block.isVisible() && y < bottom)
            return block.blockNumber() + 1;
        top = bottom;
        block = block.next();
    }
    return 0;
}

// Returns an empty rect for a line outside the document.
QRect ScriptEditor::lineRect(int line) const {
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return {};
    return blockBoundingGeometry(block).translated(contentOffset()).toRect();
}

// Paints only the blocks that meet the event rect. Each row gets the breakpoint dot, then the
// green run arrow, then the right-aligned number 3 pixels from the edge.
void ScriptEditor::paintMargin(QPaintEvent* event) {
    QPainter painter(m_margin);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    const int mark = fontMetrics().height();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= event->rect().top()) {
            const int line = block.blockNumber() + 1;
            const QRectF row(0, top, m_margin->width() - 3, fontMetrics().height());
            if (m_breakpoints.contains(line)) {
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0xc0, 0x10, 0x10));
                painter.drawEllipse(QRectF(2, top + 2, mark - 4, mark - 4));
            }
            if (line == m_runLine) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0x20, 0x90, 0x20));
                const qreal mid = top + mark / 2.0;
                const QPointF arrow[3] = {{mark * 0.35, mid - mark * 0.3},
                                          {mark * 0.35, mid + mark * 0.3},
                                          {mark * 0.85, mid}};
                painter.drawPolygon(arrow, 3);
            }
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, QString::number(line));
        }
        top += height;
        block = block.next();
    }
}

// The visible rows are estimated from the viewport and font heights, and the last partly shown row
// counts as outside. For example, a 400 px viewport at 20 px per line gives 20 rows. With the
// first visible block at 10, block 35 is outside, so the view scrolls to 25.
void ScriptEditor::setRunLine(int line) {
    if (line == m_runLine)
        return;
    m_runLine = line;
    updateRunSelection();
    m_margin->update();
    // Follow the run, but never pull the view away from someone typing.
    if (line > 0 && !hasFocus()) {
        const QTextBlock block = document()->findBlockByNumber(line - 1);
        if (block.isValid()) {
            const int first = firstVisibleBlock().blockNumber();
            const int shown = qMax(1, viewport()->height() / qMax(1, fontMetrics().height()));
            if (block.blockNumber() < first || block.blockNumber() >= first + shown - 1)
                verticalScrollBar()->setValue(qMax(0, block.blockNumber() - shown / 2));
        }
    }
}

// Replaces all extra selections. With m_runLine 0, findBlockByNumber(-1) is invalid, so the band
// is removed.
void ScriptEditor::updateRunSelection() {
    QList<QTextEdit::ExtraSelection> selections;
    const QTextBlock block = document()->findBlockByNumber(m_runLine - 1);
    if (m_runLine > 0 && block.isValid()) {
        QTextEdit::ExtraSelection band;
        band.format.setBackground(QColor(0xff, 0xf0, 0x90));
        band.format.setProperty(QTextFormat::FullWidthSelection, true);
        band.cursor = QTextCursor(block);
        selections << band;
    }
    setExtraSelections(selections);
}

// Repaints the margin only when the set really changes.
void ScriptEditor::setBreakpoints(const QSet<int>& lines) {
    if (lines == m_breakpoints)
        return;
    m_breakpoints = lines;
    m_margin->update();
}

// The first matching diagnostic is copied into the caller's store, and the returned pointer points
// there, or is null when nothing matches.
const Diagnostic* ScriptEditor::diagnosticAt(const QTextCursor& at, Diagnostic* store) const {
    const int column = at.positionInBlock() + 1;
    for (const Diagnostic& d : ScriptHighlighter::diagnosticsOf(at.block())) {
        // A diagnostic on a line's last character also answers just after it.
        if (column >= d.column && column <= d.endColumn + 1) {
            *store = d;
            return store;
        }
    }
    return nullptr;
}

// Tooltip events are always consumed here, and the tooltip is hidden when no diagnostic is under
// the pointer.
bool ScriptEditor::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        Diagnostic found;
        if (diagnosticAt(cursorForPosition(help->pos()), &found))
            QToolTip::showText(help->globalPos(),
                               scriptdiagnostics::severityText(found.severity) +
                                   QLatin1String(": ") + found.message,
                               viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QPlainTextEdit::viewportEvent(event);
}

// One cursor selects the whole block and inserts the converted line, so the change is one undo
// step. Text equal to the block's current text counts as no change.
bool ScriptEditor::applyFix(int line, const QString& scriptLine) {
    if (scriptLine.contains(QLatin1Char('\r')) || scriptLine.contains(QLatin1Char('\n')))
        return false; // a fix is one line, never more
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    const QString shown = scriptbinding::toEditorText(scriptLine);
    if (!block.isValid() || block.text() == shown)
        return false;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(shown);
    setTextCursor(cursor);
    return true;
}

// Fix actions come before the first standard action, in the order of the diagnostics. Each one
// captures the line number at the time the menu is built. A separator is added only when at least
// one fix was added.
QMenu* ScriptEditor::contextMenuAt(const QPoint& position) {
    QMenu* menu = createStandardContextMenu(position);
    const QTextBlock block = cursorForPosition(position).block();
    const int line = block.blockNumber() + 1;
    QAction* first = menu->actions().value(0);
    bool any = false;
    for (const Diagnostic& d : ScriptHighlighter::diagnosticsOf(block)) {
        if (d.replacement.isEmpty())
            continue;
        auto* fix = new QAction(QStringLiteral("Fix: \"%1\"").arg(d.replacement), menu);
        fix->setObjectName(QStringLiteral("actScriptFix"));
        fix->setToolTip(d.message);
        const QString replacement = d.replacement;
        connect(fix, &QAction::triggered, this,
                [this, line, replacement] { applyFix(line, replacement); });
        menu->insertAction(first, fix);
        any = true;
    }
    if (any)
        menu->insertSeparator(first);
    return menu;
}

// popup does not block, so the menu deletes itself when it closes.
void ScriptEditor::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenuAt(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Either Backtab or Shift with Tab moves the focus backwards.
void ScriptEditor::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
    if (tab && (event->modifiers().testFlag(Qt::ControlModifier) || isReadOnly())) {
        const bool back = key == Qt::Key_Backtab || event->modifiers().testFlag(Qt::ShiftModifier);
        // The editor's own focusNextPrevChild keeps the focus while it is editable.
        QWidget::focusNextPrevChild(!back);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
