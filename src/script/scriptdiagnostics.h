#pragma once

#include "script/scriptline.h"

#include <QString>
#include <QVector>
#include <functional>
#include <optional>

// Plain-words help around the script language: what each line will do, and the lines
// whose effect differs from what they look like. Built on scriptline's recognition, so
// the help and the run never disagree. Nothing here changes what a script does.
namespace scriptdiagnostics {

enum class Mode { Client, Server };

enum class Severity { Error, Warning, Note };

struct Diagnostic {
    int line = 0;      // from 1
    int column = 1;    // first character concerned, from 1
    int endColumn = 1; // last character concerned, inclusive
    Severity severity = Severity::Note;
    QString message;
    // The whole line as it was probably meant; empty when there is no such suggestion.
    QString replacement;
};

// What the interpreter will do with one line (never a guess: scriptline's recognition).
struct LineReport {
    scriptline::Line runsAs;
    QString effect; // the same in plain words, e.g. "outputs 5", "does nothing"
};

LineReport reportLine(const QString& line, Mode mode);

// The diagnostics of a whole script text, in line order.
QVector<Diagnostic> diagnose(const QString& text, Mode mode);

// The same, one line at a time, for an editor that looks at the lines it changed only.
// diagnoseLine: what the line does on its own (onlyLine: the text has no CR LF at all).
QVector<Diagnostic> diagnoseLine(const QString& line, int lineNumber, Mode mode, bool onlyLine);

// What depends on the lines before: a command after END or {LOOP} never runs, {LOOP} as
// the first command loops without end. Flow carries what the lines before held.
struct Flow {
    static constexpr int kAbove = 0x7fffffff; // stoppedAt: a line above, number not known
    bool seenCommand = false;
    int stoppedAt = 0; // line of the first END or {LOOP}; -1 once "never runs" was said
    scriptline::Kind stopKind = scriptline::Kind::Nothing;
};
struct FlowDiagnostic {
    Diagnostic diagnostic;
    bool beforeLocal; // diagnose() lists it before the line's own diagnostics
};
// Call for each line in order. moreCommands: the command lines after this one, for the
// message; -1 leaves the count out.
std::optional<FlowDiagnostic> flowDiagnostic(const QString& line, int lineNumber, Mode mode,
                                             Flow& flow, int moreCommands);

// The diagnostics of the next line of a script read in order, as diagnose() gives them
// (diagnose() is this over a whole text), for a reader that holds one line at a time.
// onlyLine: the text has no CR LF at all. moreCommands is asked only for the line that
// says it never runs: the command lines after it (-1: not known).
QVector<Diagnostic> diagnoseNext(const QString& line, int lineNumber, Mode mode, bool onlyLine,
                                 Flow& flow, const std::function<int()>& moreCommands);
// Whether the interpreter takes this line as a command (what moreCommands counts).
bool isCommandLine(const QString& line, Mode mode);

QString severityText(Severity severity); // "error", "warning", "note"

// FILE:LINE:COLUMN: severity: message, the form editors and CI read.
QString formatDiagnostic(const QString& file, const Diagnostic& diagnostic);

} // namespace scriptdiagnostics
