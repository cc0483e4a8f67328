#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The script language, line by line: cutting a script text into lines and telling what
// one line asks for. Pure functions: no port, no window, no timer.
namespace scriptline {

// Lines end at CR LF only; a lone CR or LF stays part of its line. An empty text has no
// lines, a text ending in CR LF has a last, empty line.
QStringList splitScriptLines(const QString& text);
// Where each line of splitScriptLines(text) begins (8 bytes a line instead of a copy); line
// k runs to the CR LF before starts[k + 1], the last one to the end of the text.
QVector<qsizetype> scriptLineStarts(const QString& text);

enum class Kind {
    Nothing, // empty, START IGNORE, END IGNORE, an unknown line, a DEC without its "P"
    Comment,
    Pause,
    End,
    Dec,
    IfInp,
    IfInr,
    Sleep,
    SetBit, // {D0}..{D7}: the value box only, no Set
    Loop
};

enum class Failure {
    None,
    Conversion, // a number field that is not a number
    Other       // a line the run cannot carry out (short IF, a wait beyond the timer's range)
};

struct Line {
    Kind kind = Kind::Nothing;
    Failure failure = Failure::None;
    // Dec, IfInp, IfInr: the text for the value box (trimmed, maybe empty).
    // SetBit: "1", "2", ... "128".
    QString value;
    // IfInp, IfInr: the input value in decimal without leading zeros, compared with the
    // status display's text. Empty when the rounded value has no exact decimal form
    // here (it can never match a display then).
    QString inputValue;
    // Sleep: the wait in milliseconds, at least kMinimumWaitMs.
    int waitMs = 0;
    // Sleep: the number as written (trimmed, without its unit), for the status line.
    QString sleepNumber;
    bool sleepInMilliseconds = false;
};

constexpr int kMinimumWaitMs = 10;

// What a line does, tested in a fixed order; the first test that holds decides.
// IF INR exists in the client window only.
Line recognizeLine(const QString& line, bool clientWindow);

// Spaces at both ends removed; tabs and other white space stay.
QString trimSpaces(const QString& text);

} // namespace scriptline
