#pragma once

#include "script/scriptline.h"

#include <QString>
#include <QVector>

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

QString severityText(Severity severity); // "error", "warning", "note"

// FILE:LINE:COLUMN: severity: message, the form editors and CI read.
QString formatDiagnostic(const QString& file, const Diagnostic& diagnostic);

} // namespace scriptdiagnostics
