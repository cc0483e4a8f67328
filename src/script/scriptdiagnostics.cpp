/*
 * Turns script text into diagnostics by asking scriptline how each line will be recognised and
 * setrule what its value will do, then wording the gap between how a line looks and what it does.
 * diagnose splits the text and hands each line to diagnoseNext, which joins flowDiagnostic
 * (cross-line state kept in one Flow: the first command and the first END or {LOOP}) with
 * localChecks (breaks inside a line, unrecognised lines with a suggested rewrite, and DEC, IF and
 * SLEEP values). reportLine gives the plain-words effect that messages and suggestions quote.
 * Lines must go through in order with the same Flow, or "never runs" is misplaced or repeated.
 */
#include "script/scriptdiagnostics.h"

#include "io/setrule.h"
#include "io/valuetext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace scriptdiagnostics {

using scriptline::Failure;
using scriptline::Kind;
using scriptline::Line;

namespace {

// Kept with its own quotes so messages can append it as it is, while quoted() wraps other text.
const QString kScriptError = QStringLiteral("\"Some error in the script. \"");

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Recognition and the Set prediction both take a client flag, so every mode switch goes through
// this one mapping.
bool isClient(Mode mode) {
    return mode == Mode::Client;
}

Line recognize(const QString& line, Mode mode) {
    return scriptline::recognizeLine(line, isClient(mode));
}

// A line that does something (or fails) when run; markers and unknown lines do not.
bool isCommand(const Line& line) {
    // Failing lines count as commands too, because they still stop or end the run; runsCleanly is
    // the stricter test.
    return line.kind != Kind::Nothing && line.kind != Kind::Comment;
}

bool runsCleanly(const Line& line) {
    return isCommand(line) && line.failure == Failure::None;
}

// Exact, case-insensitive match with no trimming, so " START IGNORE" is not a marker and falls
// through to the suggestion checks.
bool isMarker(const QString& line) {
    const QString upper = line.toUpper();
    return upper == QLatin1String("START IGNORE") || upper == QLatin1String("END IGNORE");
}

// What the window's Set makes of a value text written into the value box: the box's
// change rule (client), then the one Set rule.
SetResult predictSet(const QString& text, Mode mode) {
    return setrule::decideTyped(text, isClient(mode)).result;
}

// Written dereferences toByte without a check, which relies on the Set rule only answering Written
// for a value that converts to a byte.
QString outputEffect(const QString& value, Mode mode) {
    using R = SetResult;
    switch (predictSet(value, mode)) {
    case R::Written:
        return QLatin1String("outputs ") + QString::number(*valuetext::toByte(value));
    case R::EmptyBox:
        return QStringLiteral("puts 0 into the value box and writes nothing");
    case R::RangeRefused:
        return QStringLiteral("shows \"The output value must in 0 to 255\" and writes nothing");
    case R::NotANumber:
        return QLatin1String("stops the run with ") + kScriptError;
    case R::OutOfByteRange:
        return QStringLiteral("ends the run without a message");
    }
    return {};
}

// Optimal string alignment distance: a swapped pair of letters counts as one edit.
int editDistance(const QString& a, const QString& b) {
    // Full (n+1) by (m+1) table in one vector; at() maps row i, column j to i*(m+1)+j. Row and
    // column 0 hold the cost of deleting or inserting that many characters.
    const int n = int(a.size());
    const int m = int(b.size());
    std::vector<int> d(size_t((n + 1) * (m + 1)));
    const auto at = [&d, m](int i, int j) -> int& { return d[size_t(i * (m + 1) + j)]; };
    for (int i = 0; i <= n; ++i)
        at(i, 0) = i;
    for (int j = 0; j <= m; ++j)
        at(0, j) = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // The transposition step: "PASUE" against "PAUSE" gives 1 here rather than 2 from two
            // substitutions.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(n, m);
}

bool closeTo(const QString& word, const QString& keyword) {
    // Keywords of four or more characters allow two edits, shorter ones one: "ED" is close to
    // "END" (one edit), while "DC" against "DEC" is too. The length filter returns before the
    // table is built for words that cannot be within reach.
    const int allowed = keyword.size() >= 4 ? 2 : 1;
    if (word.isEmpty() || std::abs(int(word.size()) - int(keyword.size())) > allowed)
        return false;
    // The word is uppercased and the keyword is taken as given, so keywords must be passed in
    // upper case. A distance of 0 (the exact keyword) is not "close", so a correct line is never
    // flagged as a misspelling.
    const int distance = editDistance(word.toUpper(), keyword);
    return distance > 0 && distance <= allowed;
}

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

struct Builder {
    QVector<Diagnostic>& out;
    int lineNumber;

    // Columns are 1-based and inclusive; the clamps make a column of 0 or an end before the start
    // still yield a range of at least one character.
    void add(Severity severity, int column, int endColumn, const QString& message,
             const QString& replacement = QString()) {
        Diagnostic d;
        d.line = lineNumber;
        d.column = std::max(1, column);
        d.endColumn = std::max(d.column, endColumn);
        d.severity = severity;
        d.message = message;
        d.replacement = replacement;
        out.append(d);
    }
};

// An empty line still gets a one-column range instead of column 0.
int lastColumn(const QString& line) {
    return std::max(1, int(line.size()));
}

// A line that does nothing but is close to one that does: the nearest such line.
struct Suggestion {
    QString line;
    QString why;
    int column = 1;
    int endColumn = 1;
};

// Tries rewrites from the most mechanical to the most guessed and returns the first that the
// interpreter would run cleanly (or that is a marker), so the order of the checks decides which of
// several fixes is offered.
std::optional<Suggestion> suggestFor(const QString& line, Mode mode) {
    const auto works = [mode](const QString& candidate) {
        return runsCleanly(recognize(candidate, mode)) || isMarker(candidate);
    };
    // Stray spaces or tabs at the ends.
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Only spaces and tabs count as stray; the columns name the stray run: " DEC 5P" marks column
    // 1, "PAUSE " marks column 6.
    while (begin < end && isSpaceOrTab(line.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(line.at(end - 1)))
        --end;
    const QString core = line.mid(begin, end - begin);
    if (core != line && !core.isEmpty() && works(core)) {
        if (begin > 0)
            return Suggestion{core, QStringLiteral("a leading space makes this line no command"), 1,
                              int(begin)};
        return Suggestion{core, QStringLiteral("a trailing space makes this line no command"),
                          int(end) + 1, int(line.size())};
    }
    // Tabs where the language wants spaces.
    if (core.contains(QLatin1Char('\t'))) {
        QString spaced = core;
        spaced.replace(QLatin1Char('\t'), QLatin1Char(' '));
        if (works(spaced)) {
            const int tab = int(line.indexOf(QLatin1Char('\t'))) + 1;
            return Suggestion{spaced, QStringLiteral("a tab is no space here"), tab, tab};
        }
    }
    // DEC without its closing P.
    if (works(core + QLatin1Char('P')) &&
        recognize(core + QLatin1Char('P'), mode).kind == Kind::Dec)
        return Suggestion{core + QLatin1Char('P'), QStringLiteral("DEC needs its closing P"),
                          int(end), int(end)};
    const QString upper = core.toUpper();
    // A keyword run into its value: "DEC5P", "SLEEP5".
    for (const char* keyword : {"DEC", "SLEEP", "IF INP", "IF INR"}) {
        const QLatin1String k(keyword);
        if (upper.startsWith(k) && upper.size() > k.size() && upper.at(k.size()) != ' ') {
            const QString candidate = core.left(k.size()) + QLatin1Char(' ') + core.mid(k.size());
            if (works(candidate))
                return Suggestion{candidate, QLatin1String("a space must follow ") + k,
                                  int(begin) + 1, int(begin + k.size())};
        }
    }
    // A misspelt whole-line keyword.
    static const char* const wholeLines[] = {
        "PAUSE", "END",  "START IGNORE", "END IGNORE", "{LOOP}", "{D0}", "{D1}",
        "{D2}",  "{D3}", "{D4}",         "{D5}",       "{D6}",   "{D7}"};
    // Each whole-line keyword is compared against the whole uppercased core, e.g. "PASUE" is one
    // edit from "PAUSE".
    for (const char* keyword : wholeLines) {
        const QLatin1String k(keyword);
        // {Dk}: only with its digit, so "{D8}" suggests no other line
        if (k.startsWith(QLatin1String("{D")) && !upper.contains(QChar(QLatin1Char(k.at(2)))))
            continue;
        // The keyword itself must pass works(), since in server mode some of these may not be
        // commands.
        if (closeTo(upper, k) && works(k))
            return Suggestion{k, quoted(core) + QLatin1String(" is no keyword"), int(begin) + 1,
                              int(end)};
    }
    // A misspelt keyword in front of a value.
    const qsizetype space = core.indexOf(QLatin1Char(' '));
    // space > 0 skips cores with no space and a core whose first character is a space.
    if (space > 0) {
        const QString word = core.left(space);
        for (const char* keyword : {"DEC", "SLEEP"}) {
            const QLatin1String k(keyword);
            const QString candidate = k + core.mid(space);
            // "DCE 5P" gives word "DCE", one edit from "DEC", and candidate "DEC 5P"; the rest of
            // the line after the first space is kept as typed.
            if (closeTo(word, k) && works(candidate))
                return Suggestion{candidate, quoted(word) + QLatin1String(" is no keyword"),
                                  int(begin) + 1, int(begin + space)};
        }
        const qsizetype second = core.indexOf(QLatin1Char(' '), space + 1);
        // Needs a second space with text between, so the first two words can be compared as a pair
        // against "IF INP" and "IF INR".
        if (second > space + 1 &&
            (closeTo(word, QLatin1String("IF")) || word.toUpper() == QLatin1String("IF"))) {
            const QString next = core.mid(space + 1, second - space - 1);
            for (const char* keyword : {"IF INP", "IF INR"}) {
                const QLatin1String k(keyword);
                const QString candidate = k + core.mid(second);
                // "IF INQ 095 085P" compares "IF INQ" with "IF INP" (one edit) and offers "IF INP
                // 095 085P"; INP is tried first, so it wins a tie with INR.
                if (QString(k) != upper.left(second) && editDistance(upper.left(second), k) <= 2 &&
                    works(candidate))
                    return Suggestion{candidate,
                                      quoted(core.left(second)) + QLatin1String(" is no keyword"),
                                      int(begin) + 1, int(begin + second)};
            }
            Q_UNUSED(next);
        }
    }
    return std::nullopt;
}

// A lone CR or LF: the text on both sides is one line.
void lineBreaks(Builder& b, const QString& line, const Line& runsAs, Mode mode, bool noCrLf) {
    // First pass: the column of the first CR or LF for the diagnostic, and how many there are in
    // all for the message.
    qsizetype first = -1;
    int count = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('\r') || line.at(i) == QLatin1Char('\n')) {
            if (first < 0)
                first = i;
            ++count;
        }
    }
    if (first < 0)
        return;
    // The pieces that would be lines of their own with CR LF line ends.
    QString hidden;
    int hiddenCount = 0;
    qsizetype start = 0;
    // Second pass: i == line.size() closes the last piece. The piece before the first break (start
    // 0) is left out because it is what the line starts with, not a hidden line.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line.at(i) == QLatin1Char('\r') ||
            line.at(i) == QLatin1Char('\n')) {
            const QString piece = line.mid(start, i - start);
            if (start > 0 && isCommand(recognize(piece, mode))) {
                if (hiddenCount == 0)
                    hidden = piece;
                ++hiddenCount;
            }
            start = i + 1;
        }
    }
    const QChar c = line.at(first);
    const QString what = c == QLatin1Char('\n') ? QStringLiteral("LF") : QStringLiteral("CR");
    QString message;
    // When the whole text split into one line and the break is an LF, the file as a whole uses
    // bare LF, so the message speaks of the file rather than of one stray break.
    if (noCrLf && c == QLatin1Char('\n'))
        message = QStringLiteral("the file's lines end in LF alone; only CR LF ends a line, so the "
                                 "whole script is one line");
    else
        message =
            QLatin1String("a lone ") + what +
            QLatin1String(" inside the line (only CR LF ends a line), ") + QString::number(count) +
            QLatin1String(count == 1 ? " lone line break in all" : " lone line breaks in all");
    // The effect is that of the joined line, as the interpreter will take it.
    const QString effect = reportLine(line, mode).effect;
    message += QLatin1String(": it ") + effect;
    // A line that fails the run is an error whatever else it holds.
    bool fails = runsAs.failure != Failure::None;
    // A value Set rejects with a stop or a silent end fails the run as well, even though
    // recognition reported no failure.
    if (runsAs.kind == Kind::Dec || runsAs.kind == Kind::IfInp || runsAs.kind == Kind::IfInr) {
        const SetResult set = predictSet(runsAs.value, mode);
        fails = fails || set == SetResult::NotANumber || set == SetResult::OutOfByteRange;
    }
    if (hiddenCount > 0)
        message += QLatin1String(", and ") + quoted(hidden) +
                   (hiddenCount > 1 ? QLatin1String(" and the other commands after it do not run "
                                                    "as lines of their own")
                                    : QLatin1String(" does not run as a line of its own"));
    message += QLatin1String("; save the file with CR LF line ends");
    // An error when commands are swallowed or the run fails; a break that only changes a harmless
    // line is a warning.
    b.add(hiddenCount > 0 || fails ? Severity::Error : Severity::Warning, int(first) + 1,
          int(first) + 1, message);
}

void unrecognised(Builder& b, const QString& line, Mode mode) {
    // Called only for lines recognised as Nothing; the order below goes from the harmless to the
    // most specific guess.
    if (std::all_of(line.begin(), line.end(), isSpaceOrTab))
        return; // a blank line, as harmless as an empty one
    if (isMarker(line)) {
        // END IGNORE gets no note, while START IGNORE does: the marker suggests the following
        // lines are skipped, but they still run.
        if (line.toUpper() == QLatin1String("START IGNORE"))
            b.add(Severity::Note, 1, lastColumn(line),
                  QStringLiteral("START IGNORE is a marker only: the lines after it still run "
                                 "(begin a line with # to keep it from running)"));
        return;
    }
    // The line is Nothing in server mode but IfInr when read as the client would, so it is a real
    // IF INR that this window cannot use. The range 1 to 6 covers "IF INR".
    if (mode == Mode::Server && scriptline::recognizeLine(line, true).kind == Kind::IfInr) {
        b.add(Severity::Warning, 1, 6,
              QStringLiteral("IF INR does nothing in the server window, which has no remote "
                             "input; use IF INP for this machine's input"));
        return;
    }
    // The replacement is the suggested line, so an editor can apply it whole; the message quotes
    // its effect from reportLine.
    if (const auto s = suggestFor(line, mode)) {
        b.add(Severity::Warning, s->column, s->endColumn,
              s->why + QLatin1String(", so the line is passed over without a word; write ") +
                  quoted(s->line) + QLatin1String(" (it ") + reportLine(s->line, mode).effect +
                  QLatin1Char(')'),
              s->line);
        return;
    }
    const QString upper = line.toUpper();
    // Lines that start like a command but match no suggestion are warnings; anything else is taken
    // as prose and only gets a note that offers the # form.
    if (upper.startsWith(QLatin1String("IF IN")) || upper.startsWith(QLatin1Char('{')) ||
        upper.startsWith(QLatin1String("DEC ")) || upper.startsWith(QLatin1String("SLEEP"))) {
        b.add(Severity::Warning, 1, lastColumn(line),
              QStringLiteral("not a command: the line is passed over without a word"));
        return;
    }
    b.add(Severity::Note, 1, lastColumn(line),
          QStringLiteral("not a command: the line is passed over without a word (begin it with "
                         "# to mark it as a comment)"),
          QLatin1Char('#') + line);
}

// The value a DEC or IF line gives to Set.
void outputValue(Builder& b, const QString& value, int column, int endColumn, Mode mode,
                 bool conditional) {
    using R = SetResult;
    // Shared by DEC (conditional false) and IF lines; IF messages are prefixed so they read as
    // depending on the condition.
    const QString when = conditional ? QStringLiteral("when the condition holds, ") : QString();
    const QString shown = value.isEmpty() ? QStringLiteral("no value") : quoted(value);
    switch (predictSet(value, mode)) {
    case R::Written: {
        const auto number = valuetext::parseNumber(value);
        // A fraction such as "5.5" is still written, rounded to a byte; the note shows the byte
        // toByte gives, since the rule for ties lives there.
        if (number && *number != std::floor(*number))
            b.add(Severity::Note, column, endColumn,
                  shown + QLatin1String(" is rounded: the line outputs ") +
                      QString::number(*valuetext::toByte(value)));
        return;
    }
    case R::EmptyBox:
        b.add(Severity::Warning, column, endColumn,
              when + QStringLiteral("no value: the client puts 0 into the value box and writes "
                                    "nothing (the server window stops the run here)"));
        return;
    case R::RangeRefused:
        b.add(Severity::Warning, column, endColumn,
              when + shown +
                  QStringLiteral(" is above 255: the client shows \"The output value must in 0 "
                                 "to 255\", writes nothing and goes on (the server window ends "
                                 "the run here)"));
        return;
    case R::NotANumber:
        b.add(Severity::Error, column, endColumn,
              when + shown + QLatin1String(" is not a number: the run stops with ") + kScriptError);
        return;
    case R::OutOfByteRange:
        b.add(Severity::Error, column, endColumn,
              when + shown +
                  QStringLiteral(" is not a byte (0 to 255): the run ends here without a message"));
        return;
    }
}

// isDigit also accepts non-ASCII digits; the unicode > '9' test turns those away. Pads to three
// places: "95" gives "095", "1234" gives an empty result.
QString threeDigits(const QString& text) {
    for (QChar c : text) {
        if (!c.isDigit() || c.unicode() > '9')
            return {};
    }
    if (text.isEmpty() || text.size() > 3)
        return {};
    return QString(3 - text.size(), QLatin1Char('0')) + text;
}

void ifChecks(Builder& b, const QString& line, const Line& r, Mode mode) {
    const int length = int(line.size());
    // Other is the short-line failure this message names: fewer than 12 characters ends the run.
    if (r.failure == Failure::Other) {
        b.add(Severity::Error, 1, lastColumn(line),
              QStringLiteral("an IF line shorter than 12 characters ends the run without a "
                             "message; the form is IF INP 095 085P"));
        return;
    }
    if (r.failure == Failure::Conversion) {
        // The input field is columns 8 to length-4, which is what mid(7, length-11) extracts: for
        // "IF INP 095 085P" (15 characters) that is "095 ".
        b.add(Severity::Error, 8, length - 4,
              QLatin1String("the input field (columns 8 to ") + QString::number(length - 4) +
                  QLatin1String(") reads ") +
                  quoted(scriptline::trimSpaces(line.mid(7, length - 11))) +
                  QLatin1String(", not a number: the run stops with ") + kScriptError +
                  QLatin1String("; the form is IF INP 095 085P"));
        return;
    }
    // What the eye sees: two numbers and a closing P.
    const QString prefix = line.left(7);
    // The words after column 7 are what a reader sees; they are compared with what the
    // fixed-column fields really yield.
    const QStringList words = line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString source = r.kind == Kind::IfInp ? QStringLiteral("the local input")
                                                 : QStringLiteral("the remote input");
    const QString reads =
        QLatin1String("compares ") + source + QLatin1String(" with ") +
        (r.inputValue.isEmpty() ? QStringLiteral("a value it never shows") : r.inputValue) +
        QLatin1String(" and outputs ") +
        (r.value.isEmpty() ? QStringLiteral("nothing") : quoted(r.value));
    bool mismatch = false; // only when the eye reads two numbers and the fields do not
    QString replacement;
    // Only a line of exactly two words after the prefix is judged; otherwise there is no clear
    // reading to compare with and no mismatch is reported.
    if (words.size() == 2) {
        QString seenOut = words.at(1);
        const bool closed = seenOut.endsWith(QLatin1Char('P'), Qt::CaseInsensitive);
        if (closed)
            seenOut.chop(1);
        const auto inNumber = valuetext::roundedNumber(words.at(0));
        const auto outNumber = valuetext::parseNumber(seenOut);
        const auto readOut = valuetext::parseNumber(r.value);
        if (inNumber && outNumber) {
            // "IF INP 95 85P" (13 characters) reads columns 8 to 9 as 95 but column 12 alone, "5",
            // as output, so the output differs from the 85 seen and this is a mismatch.
            mismatch = !closed || QString::number(*inNumber) != r.inputValue || !readOut ||
                       *readOut != *outNumber;
            const QString in3 = threeDigits(words.at(0));
            const QString out3 = threeDigits(seenOut);
            // The padded rewrite, "IF INP 095 085P" in that case, is offered only if
            // re-recognising it gives the numbers the eye read, and only if it differs from the
            // line, so a rewrite that still misreads is never proposed.
            if (mismatch && !in3.isEmpty() && !out3.isEmpty()) {
                const QString candidate = prefix + in3 + QLatin1Char(' ') + out3 +
                                          (closed ? line.right(1) : QStringLiteral("P"));
                const Line check = recognize(candidate, mode);
                const auto checkOut = valuetext::parseNumber(check.value);
                if (check.inputValue == QString::number(*inNumber) && checkOut &&
                    *checkOut == *outNumber && candidate != line)
                    replacement = candidate;
            }
        }
    }
    if (mismatch) {
        QString message = QLatin1String("the fields are read at fixed columns (input 8 to ") +
                          QString::number(length - 4) + QLatin1String(", output 12 to ") +
                          QString::number(length - 1) + QLatin1String("): this line ") + reads;
        if (!replacement.isEmpty())
            message += QLatin1String("; write ") + quoted(replacement);
        else
            message += QStringLiteral("; write both numbers with three digits and end with P, "
                                      "e.g. IF INP 095 085P");
        b.add(Severity::Error, 8, length, message, replacement);
    } else if (r.inputValue.isEmpty() || r.inputValue.toLongLong() < 0 ||
               r.inputValue.toLongLong() > 255) {
        b.add(Severity::Warning, 8, length - 4,
              QStringLiteral("an input reads 0 to 255, so this condition never holds"));
    }
    // The output value is checked even after a mismatch, so one IF line can carry both an error
    // and a value diagnostic.
    outputValue(b, r.value, 12, std::max(12, length - 1), mode, true);
}

// Column 7 onward is everything after "SLEEP ", the number and its unit.
void sleepChecks(Builder& b, const QString& line, const Line& r) {
    const int length = int(line.size());
    if (r.failure == Failure::Conversion) {
        b.add(Severity::Error, 7, length,
              (r.sleepNumber.isEmpty()
                   ? QStringLiteral("SLEEP without a number")
                   : quoted(r.sleepNumber) + QLatin1String(" is not a number")) +
                  QLatin1String(" (the units are MS for milliseconds and S, or none, for "
                                "seconds): the run stops with ") +
                  kScriptError);
        return;
    }
    if (r.failure == Failure::Other) {
        b.add(Severity::Error, 7, length,
              QStringLiteral("a wait longer than the timer can hold: the run ends here without a "
                             "message"));
        return;
    }
    // The number is scaled to milliseconds and rounded half to even before the comparisons;
    // dereferencing parseNumber relies on a line without failure having a number that parses.
    const double factor = r.sleepInMilliseconds ? 1.0 : 1000.0;
    const double asked = valuetext::roundHalfEven(*valuetext::parseNumber(r.sleepNumber) * factor);
    // Too short a wait is raised to the minimum, so the line still waits, just longer than
    // written.
    if (asked < scriptline::kMinimumWaitMs) {
        b.add(Severity::Warning, 7, length,
              QLatin1String("waits 10 ms, the shortest wait, not ") + QString::number(asked) +
                  QLatin1String(" ms"));
        return;
    }
    // bare: the text after "SLEEP " is exactly the number, so no unit was written. "SLEEP 100"
    // means 100 s = 100000 ms and gets the note; "SLEEP 99" does not.
    const bool bare = scriptline::trimSpaces(line.mid(6)) == r.sleepNumber;
    if (bare && asked >= 100000)
        b.add(Severity::Note, 7, length,
              QLatin1String("a number without a unit means seconds: this waits ") + r.sleepNumber +
                  QLatin1String(" s (write ") + r.sleepNumber +
                  QLatin1String("MS for milliseconds)"));
}

} // namespace

// Failures are checked before kind, so a failing line is described by how it ends the run,
// whatever command it looked like.
LineReport reportLine(const QString& line, Mode mode) {
    LineReport report;
    report.runsAs = recognize(line, mode);
    const Line& r = report.runsAs;
    if (r.failure == Failure::Conversion) {
        report.effect = QLatin1String("stops the run with ") + kScriptError;
        return report;
    }
    if (r.failure == Failure::Other) {
        report.effect = QStringLiteral("ends the run without a message");
        return report;
    }
    switch (r.kind) {
    case Kind::Nothing:
        report.effect = QStringLiteral("does nothing");
        break;
    case Kind::Comment:
        report.effect = QStringLiteral("is a comment");
        break;
    case Kind::Pause:
        report.effect = QStringLiteral("pauses until Continue");
        break;
    case Kind::End:
        report.effect = QStringLiteral("ends the program");
        break;
    case Kind::Dec:
        report.effect = outputEffect(r.value, mode);
        break;
    case Kind::IfInp:
    case Kind::IfInr:
        report.effect = QLatin1String("when the ") +
                        (r.kind == Kind::IfInp ? QLatin1String("local") : QLatin1String("remote")) +
                        QLatin1String(" input reads ") +
                        (r.inputValue.isEmpty() ? QStringLiteral("(never)") : r.inputValue) +
                        QLatin1String(", ") + outputEffect(r.value, mode);
        break;
    case Kind::Sleep:
        // waitMs is the wait as recognition settled it, after rounding and the minimum, not the
        // number as written.
        report.effect = QLatin1String("waits ") + QString::number(r.waitMs) + QLatin1String(" ms");
        break;
    case Kind::SetBit:
        report.effect =
            QLatin1String("puts ") + r.value + QLatin1String(" into the value box (no output)");
        break;
    case Kind::Loop:
        report.effect = QStringLiteral("starts the script again from line 1");
        break;
    }
    return report;
}

namespace {

// What a line does on its own, whatever the lines around it.
void localChecks(Builder& b, const QString& line, const Line& r, Mode mode, bool noCrLf) {
    // A line holding CR or LF gets only the line-break diagnostic, whose message already gives the
    // joined line's effect; the per-kind checks are skipped.
    if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) {
        lineBreaks(b, line, r, mode, noCrLf);
        return;
    }
    switch (r.kind) {
    case Kind::Nothing:
        // An empty line is Nothing but needs no message.
        if (!line.isEmpty())
            unrecognised(b, line, mode);
        break;
    case Kind::Dec:
        // The DEC value spans column 5 up to the character before the closing P.
        outputValue(b, r.value, 5, std::max(5, int(line.size()) - 1), mode, false);
        break;
    case Kind::IfInp:
    case Kind::IfInr:
        ifChecks(b, line, r, mode);
        break;
    case Kind::Sleep:
        sleepChecks(b, line, r);
        break;
    default:
        break;
    }
}

} // namespace

// onlyLine is passed on as noCrLf: it tells lineBreaks that the whole text is this one line.
QVector<Diagnostic> diagnoseLine(const QString& line, int lineNumber, Mode mode, bool onlyLine) {
    QVector<Diagnostic> out;
    Builder b{out, lineNumber};
    localChecks(b, line, recognize(line, mode), mode, onlyLine);
    return out;
}

// stoppedAt moves from 0 (nothing seen) to the line of the first END or {LOOP} (or kAbove), then
// to -1 once the warning is given, so only the first unreachable command is reported.
std::optional<FlowDiagnostic> flowDiagnostic(const QString& line, int lineNumber, Mode mode,
                                             Flow& flow, int moreCommands) {
    const Line r = recognize(line, mode);
    const bool command = isCommand(r);
    std::optional<FlowDiagnostic> found;
    QVector<Diagnostic> out;
    Builder b{out, lineNumber};
    // Tested before stoppedAt is set below, so the END or {LOOP} line itself is never called
    // unreachable.
    if (flow.stoppedAt > 0 && command) {
        const bool end = flow.stopKind == Kind::End;
        b.add(Severity::Warning, 1, lastColumn(line),
              QLatin1String("never runs: ") +
                  (end ? QLatin1String("END") : QLatin1String("{LOOP}")) +
                  (flow.stoppedAt == Flow::kAbove
                       ? QString(QLatin1String(" above"))
                       : QString(QLatin1String(" on line ") + QString::number(flow.stoppedAt))) +
                  (end ? QLatin1String(" ends the program")
                       : QLatin1String(" starts the script over")) +
                  QLatin1String(" before it") +
                  (moreCommands > 0
                       ? QLatin1String(" (nor do the ") + QString::number(moreCommands) +
                             QLatin1String(moreCommands == 1 ? " command line after it)"
                                                             : " command lines after it)")
                       : QString()));
        // Set before the line's own diagnostics, as a reader meets it first.
        found = FlowDiagnostic{out.constLast(), true};
        flow.stoppedAt = -1; // said once
    }
    // {LOOP} as the very first command loops without end; this note follows the line's own
    // diagnostics. That {LOOP} also sets stoppedAt below, so later commands are flagged as well.
    if (command && !flow.seenCommand) {
        flow.seenCommand = true;
        if (r.kind == Kind::Loop) {
            b.add(Severity::Warning, 1, lastColumn(line),
                  QStringLiteral("{LOOP} before any other command: the script starts over "
                                 "here without end and does nothing else"));
            found = FlowDiagnostic{out.constLast(), false};
        }
    }
    // Only while stoppedAt is 0: a second END after the first, or after -1, changes nothing.
    if ((r.kind == Kind::End || r.kind == Kind::Loop) && flow.stoppedAt == 0) {
        flow.stoppedAt = lineNumber;
        flow.stopKind = r.kind;
    }
    return found;
}

QVector<Diagnostic> diagnoseNext(const QString& line, int lineNumber, Mode mode, bool onlyLine,
                                 Flow& flow, const std::function<int()>& moreCommands) {
    QVector<Diagnostic> out;
    Builder b{out, lineNumber};
    const Line r = recognize(line, mode);
    // Counted only for the one line that says it: the count may need the rest of the file.
    const int more = flow.stoppedAt > 0 && isCommand(r) && moreCommands ? moreCommands() : -1;
    const std::optional<FlowDiagnostic> flowFound =
        flowDiagnostic(line, lineNumber, mode, flow, more);
    // The flow diagnostic goes around the local ones according to beforeLocal, the same order
    // diagnose() gives.
    if (flowFound && flowFound->beforeLocal)
        out.append(flowFound->diagnostic);
    localChecks(b, line, r, mode, onlyLine);
    if (flowFound && !flowFound->beforeLocal)
        out.append(flowFound->diagnostic);
    return out;
}

bool isCommandLine(const QString& line, Mode mode) {
    return isCommand(recognize(line, mode));
}

QVector<Diagnostic> diagnose(const QString& text, Mode mode) {
    QVector<Diagnostic> out;
    const QStringList lines = scriptline::splitScriptLines(text);
    // One line after splitting means no CR LF anywhere, the case lineBreaks reports as a
    // whole-file line-end problem.
    const bool noCrLf = lines.size() == 1;
    Flow flow;
    for (int i = 0; i < lines.size(); ++i) {
        // Counts the command lines after line i; called at most once per text, from the first
        // unreachable command.
        const auto more = [&] {
            int count = 0;
            for (int j = i + 1; j < lines.size(); ++j)
                count += isCommandLine(lines.at(j), mode) ? 1 : 0;
            return count;
        };
        // Line numbers are 1-based.
        out += diagnoseNext(lines.at(i), i + 1, mode, noCrLf, flow, more);
    }
    return out;
}

QString severityText(Severity severity) {
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Note:
        return QStringLiteral("note");
    }
    return {};
}

// Only the start column is printed; endColumn and replacement are left for callers that can show a
// range or apply the fix.
QString formatDiagnostic(const QString& file, const Diagnostic& d) {
    return file + QLatin1Char(':') + QString::number(d.line) + QLatin1Char(':') +
           QString::number(d.column) + QLatin1String(": ") + severityText(d.severity) +
           QLatin1String(": ") + d.message;
}

} // namespace scriptdiagnostics
