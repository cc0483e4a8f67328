#pragma once

#include "script/scriptdiagnostics.h"

#include <QPlainTextEdit>
#include <QSet>
#include <QSyntaxHighlighter>

class QMenu;

// Commands, numbers, units and comments in colour, and each line's diagnostics as wavy
// underlines, block by block: an edit looks again at the lines it touched only (and at
// the lines after them while the state they carry changes: an END or {LOOP} line).
// Works on the editor's text, whose characters stand one for one for the script's.
class ScriptHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit ScriptHighlighter(QTextDocument* document);

    void setMode(scriptdiagnostics::Mode mode);
    scriptdiagnostics::Mode mode() const { return m_mode; }

    // The diagnostics found in a block at its last look (line numbers as they were then).
    static QVector<scriptdiagnostics::Diagnostic> diagnosticsOf(const QTextBlock& block);

protected:
    void highlightBlock(const QString& text) override;

private:
    scriptdiagnostics::Mode m_mode = scriptdiagnostics::Mode::Client;
};

// The script box: a plain text editor with line numbers in a margin, breakpoint marks in
// that margin (a click there asks to toggle one), the line a run is at in a band of
// colour, and tooltips that say what the diagnostic under the pointer means.
class ScriptEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ScriptEditor(QWidget* parent = nullptr);

    ScriptHighlighter* highlighter() const { return m_highlighter; }

    // The line a run is at, from 1; 0: none.
    void setRunLine(int line);
    int runLine() const { return m_runLine; }
    void setBreakpoints(const QSet<int>& lines);
    QSet<int> breakpoints() const { return m_breakpoints; }

    // The margin: its width, and the line (from 1) at a height in the viewport, 0 if none.
    int marginWidth() const;
    int lineAt(int y) const;
    // Where a line (from 1) lies in the viewport (and in the margin).
    QRect lineRect(int line) const;
    // The diagnostic shown under an editor position, if any.
    const scriptdiagnostics::Diagnostic* diagnosticAt(const QTextCursor& at,
                                                      scriptdiagnostics::Diagnostic* store) const;

    // A quick fix: line (from 1) replaced by the script line suggested, as one edit (one
    // undo step). Only a fix of one line is taken; false when nothing was changed.
    bool applyFix(int line, const QString& scriptLine);
    // The editor's context menu at a viewport position: the fixes of that line first.
    QMenu* contextMenuAt(const QPoint& position);

Q_SIGNALS:
    void breakpointClicked(int line);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Tab types a tab; Ctrl+Tab (Ctrl+Shift+Tab back), or Tab while read-only, leaves
    // the box as in other editors.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ScriptMargin;
    void paintMargin(QPaintEvent* event);
    void updateMargin(const QRect& rect, int dy);
    void updateRunSelection();

    QWidget* m_margin;
    ScriptHighlighter* m_highlighter;
    int m_runLine = 0;
    QSet<int> m_breakpoints;
};
