/*
 * Checks the script diagnostics against two other parts of the program: the interpreter's own line
 * recognition and the window panel's real Set. diagnose_data lists whole scripts with the exact
 * diagnostics each must give, and diagnose matches them in order by line, column, severity and
 * message words. effectWords checks the one-line effect text that reportLine gives.
 * agreesWithRecognition runs every line of an on-disk corpus and a list of odd lines in both
 * client and server mode, and requires reportLine's parsed fields to equal those of recognizeLine.
 * setOutcomeAgreesWithPanel drives a panel through ScriptRun and matches its SetResult to the
 * wording of the effect.
 */
#include "script/scriptdiagnostics.h"

#include "scriptrun.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTest>

using scriptdiagnostics::Diagnostic;
using scriptdiagnostics::Mode;
using scriptdiagnostics::Severity;
using scriptline::Failure;
using scriptline::Kind;

namespace {

// One diagnostic as "LINE:COLUMN:severity:words the message holds".
QString brief(const Diagnostic& d) {
    // Gives only line, column and severity text, joined by colons, with no message. diagnose
    // compares this with the first three colon-separated fields of an expected entry, and describe
    // adds the message after ": ".
    return QString::number(d.line) + QLatin1Char(':') + QString::number(d.column) +
           QLatin1Char(':') + scriptdiagnostics::severityText(d.severity);
}

// Builds the failure text for QVERIFY2, one diagnostic per line, so a failing row prints
// everything that was found and not just the first mismatch. An empty list gives an empty string.
QString describe(const QVector<Diagnostic>& list) {
    QStringList all;
    for (const Diagnostic& d : list)
        all << brief(d) + QLatin1String(": ") + d.message;
    return all.join(QLatin1Char('\n'));
}

// Lines that look odd; none may make the help and the run disagree.
QStringList oddLines() {
    // Each entry probes one edge of recognition: letter case, leading or trailing space or tab, a
    // missing or doubled P, values around 0 and 255 with fractions that round either way, misspelt
    // or run-together keywords, and an embedded CR or LF. Two entries start with a non-ASCII
    // character or NUL. Some entries join two lines with a bare LF, so one entry can still carry a
    // line break.
    return {"",
            " ",
            "#",
            "PAUSE",
            "pause",
            "PAUSE ",
            " PAUSE",
            "PAUSE\t",
            "END",
            "end ",
            "END IGNORE",
            "start ignore",
            "DEC 5P",
            "dec 5p",
            " DEC 5P",
            "DEC 5",
            "DEC 5 ",
            "DEC P",
            "DEC  P",
            "DEC 300P",
            "DEC 255.4P",
            "DEC 255.6P",
            "DEC -1P",
            "DEC -0.4P",
            "DEC 2.5P",
            "DEC abcP",
            "DEC5P",
            "DEC\t5P",
            "DEX 5P",
            "DEC 5PP",
            "IF INP 095 085P",
            "IF INP 95 255P",
            "IF INP 095 85P",
            "IF INP 095 085",
            "IF INP 5",
            "IF INP",
            "IF INP abc 085P",
            "IF INP 300 085P",
            "IF INP 095 300P",
            "IF INP 095 P",
            "IF INR 119 255P",
            "IF IMP 095 085P",
            "IFINP 095 085P",
            "if inp 095 085p",
            "SLEEP 2",
            "SLEEP 2S",
            "SLEEP 200MS",
            "SLEEP 0.5MS",
            "SLEEP 5MS",
            "SLEEP 0",
            "SLEEP -3",
            "SLEEP ",
            "SLEEP MS",
            "SLEEP 5M",
            "SLEEP 1e12",
            "SLEEP 500",
            "SLEPP 5",
            "SLEEP5",
            "sleep 5 ms",
            "{D0}",
            "{d7}",
            "{D8}",
            "D3",
            "{LOOP}",
            "{loop} ",
            "LOOP",
            "WAIT 5",
            "hello world",
            "DEC 5P\nDEC 6P",
            "# a\nDEC 6P",
            "A\rB",
            "IF INP abc 21P\r",
            "DEC 300P\r",
            QString(QChar(0xe9)) + "DEC 7P",
            QString(QChar(0)) + "DEC 1P"};
}

// Reads every file in the corpus folder named at build time. Bytes are decoded as Latin-1, so each
// byte becomes exactly one character, and the text is split with the interpreter's own splitter. A
// file that will not open is skipped without a word. agreesWithRecognition_data then demands more
// than 20 lines, so an empty or missing folder fails instead of yielding no rows.
QStringList corpusLines() {
    QStringList lines;
    const QDir dir(QStringLiteral(VELUMOR_SCRIPT_CORPUS));
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines << scriptline::splitScriptLines(QString::fromLatin1(file.readAll()));
    }
    return lines;
}

} // namespace

// QTest runs these private slots as tests. Each _data slot fills the rows for the test slot of the
// same name, and initTestCase runs once before all of them.
class TstScriptDiagnostics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sets the C locale before any row, so decimal text such as "1.5S" or "255.4P" and the numbers
    // in messages read the same whatever the machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void diagnose_data();
    void diagnose();
    void ifFieldsAsRead();
    void effectWords_data();
    void effectWords();
    void agreesWithRecognition_data();
    void agreesWithRecognition();
    void setOutcomeAgreesWithPanel_data();
    void setOutcomeAgreesWithPanel();
    void format();
};

// Each row gives a script, whether it is checked in server mode, and the diagnostics expected in
// order. An entry with at least four colon-separated fields and a positive first field starts a
// diagnostic. Any other entry is extra words that the previous diagnostic's message or replacement
// must contain, as "\"PAUSE\"" does after the trailing-space warning.
void TstScriptDiagnostics::diagnose_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("server");
    // Each "LINE:COLUMN:severity:words of the message"; nothing more may be said.
    QTest::addColumn<QStringList>("expected");
    // An empty list means diagnose must report nothing at all, since diagnose requires the count
    // found to equal the number of entries that start a diagnostic.
    const QStringList clean;
    QTest::newRow("empty script") << "" << false << clean;
    QTest::newRow("clean commands stay clean")
        << "# comment\r\nPAUSE\r\npause\r\nDEC 5P\r\ndec 128p\r\nIF INP 095 085P\r\n"
           "IF INR 119 255P\r\nSLEEP 2\r\nSLEEP 2S\r\nsleep 200ms\r\nSLEEP 1.5S\r\n{D3}\r\n"
           "{d0}\r\n\r\nEND IGNORE\r\nEND\r\n"
        << false << clean;
    QTest::newRow("blank lines stay clean") << "  \r\n\t\r\nDEC 1P" << false << clean;
    QTest::newRow("IF output not a number: one error")
        << "IF INP 095 abcP" << false
        << QStringList{"1:12:error:when the condition holds, \"abc\" is not a number"};
    QTest::newRow("server: clean")
        << "IF INP 119 255P\r\nDEC 0P\r\nDEC 255P\r\n{LOOP}" << true << clean;
    // The interpreter's demonstration script must raise no diagnostic, so a change to either the
    // script or the checks shows up here.
    QTest::newRow("demonstration script")
        << ScriptInterpreter::demonstrationScript() << false << clean;
    QTest::newRow("trailing space")
        << "PAUSE " << false << QStringList{"1:6:warning:trailing space", "\"PAUSE\""};
    QTest::newRow("leading space")
        << " DEC 5P" << false << QStringList{"1:1:warning:leading space"};
    QTest::newRow("tab for a space") << "DEC\t5P" << false << QStringList{"1:4:warning:tab"};
    QTest::newRow("missing P") << "DEC 5" << false << QStringList{"1:5:warning:closing P"};
    QTest::newRow("keyword run into its value")
        << "SLEEP5" << false << QStringList{"1:1:warning:space must follow SLEEP"};
    QTest::newRow("misspelt keyword with value")
        << "SLEPP 5" << false << QStringList{"1:1:warning:\"SLEPP\" is no keyword"};
    QTest::newRow("misspelt whole-line keyword")
        << "PASUE" << false << QStringList{"1:1:warning:write \"PAUSE\""};
    QTest::newRow("misspelt IF") << "IF IMP 095 085P" << false
                                 << QStringList{"1:1:warning:\"IF IMP\" is no keyword"};
    QTest::newRow("bit symbol without braces")
        << "D3" << false << QStringList{"1:1:warning:write \"{D3}\""};
    QTest::newRow("no bit 8") << "{D8}" << false << QStringList{"1:1:warning:not a command"};
    QTest::newRow("free text is a note")
        << "WAIT 5" << false << QStringList{"1:1:note:passed over"};
    QTest::newRow("START IGNORE runs what follows")
        << "START IGNORE\r\nDEC 5P\r\nEND IGNORE" << false << QStringList{"1:1:note:still run"};
    // The expected texts follow fixed fields: the input is read at columns 8 to 10 and the output
    // from column 12 up to the closing P. "IF INP 95 255P" therefore reads input "95 " as 95 and
    // output "55", and the fix offered pads the input to "095".
    QTest::newRow("IF two-digit input")
        << "IF INP 95 255P" << false
        << QStringList{"1:8:error:with 95 and outputs \"55\"", "IF INP 095 255P"};
    QTest::newRow("IF two-digit numbers")
        << "IF INP 95 85P" << false
        << QStringList{"1:8:error:with 95 and outputs \"5\"", "IF INP 095 085P"};
    // Columns 12 and 13 of "IF INP 095 85P" hold "85", so the output is read as the eye reads it
    // and nothing is reported.
    QTest::newRow("IF three-digit input, two-digit output reads right")
        << "IF INP 095 85P" << false << QStringList{};
    // With no P, the last character is still dropped as if it were the P. "085" then reads as
    // "08", and the error is placed at column 8, where the fields start.
    QTest::newRow("IF without closing P")
        << "IF INP 095 085" << false << QStringList{"1:8:error:outputs \"08\""};
    // "IF INP 5" has 8 characters, fewer than the 12 the message names. effectWords expects such a
    // line to end the run without a message.
    QTest::newRow("IF short") << "IF INP 5" << false
                              << QStringList{"1:1:error:shorter than 12 characters"};
    QTest::newRow("IF input not a number")
        << "IF INP abc 085P" << false << QStringList{"1:8:error:\"abc\", not a number"};
    QTest::newRow("IF input no display shows")
        << "IF INP 300 085P" << false << QStringList{"1:8:warning:never holds"};
    QTest::newRow("IF output above 255, client")
        << "IF INP 095 300P" << false
        << QStringList{"1:12:warning:when the condition holds, \"300\" is above 255"};
    QTest::newRow("IF output above 255, server")
        << "IF INP 095 300P" << true << QStringList{"1:12:error:without a message"};
    QTest::newRow("IF INR in the server")
        << "IF INR 119 255P" << true << QStringList{"1:1:warning:server window"};
    QTest::newRow("SLEEP bad unit")
        << "SLEEP 5M" << false << QStringList{"1:7:error:\"5M\" is not a number"};
    QTest::newRow("SLEEP empty") << "SLEEP " << false << QStringList{"1:7:error:without a number"};
    QTest::newRow("SLEEP MS") << "SLEEP MS" << false << QStringList{"1:7:error:without a number"};
    // A wait below 10 ms is raised to 10 ms: "5MS" and "0.5MS" both warn "waits 10 ms", and
    // effectWords expects "SLEEP 0" to wait 10 ms too.
    QTest::newRow("SLEEP floor") << "SLEEP 5MS" << false
                                 << QStringList{"1:7:warning:waits 10 ms", "not 5 ms"};
    QTest::newRow("SLEEP half ms")
        << "SLEEP 0.5MS" << false << QStringList{"1:7:warning:waits 10 ms"};
    QTest::newRow("SLEEP beyond the timer")
        << "SLEEP 1e12" << false << QStringList{"1:7:error:longer than the timer"};
    // A bare number counts as seconds. "SLEEP 2" in the clean row draws nothing, while "SLEEP
    // 100000" draws a note.
    QTest::newRow("SLEEP long bare number")
        << "SLEEP 100000" << false << QStringList{"1:7:note:means seconds"};
    // The client and server rows differ. In the client an empty or out-of-range DEC only warns,
    // while in the server the same line is an error because the run stops or ends.
    QTest::newRow("DEC empty, client")
        << "DEC P" << false << QStringList{"1:5:warning:puts 0 into the value box"};
    QTest::newRow("DEC empty, server") << "DEC P" << true << QStringList{"1:5:error:stops with"};
    QTest::newRow("DEC above 255, client")
        << "DEC 300P" << false << QStringList{"1:5:warning:\"The output value must in 0 to 255\""};
    QTest::newRow("DEC above 255, server")
        << "DEC 300P" << true << QStringList{"1:5:error:without a message"};
    // On the server, 255.6 rounds to 256 and is refused as not a byte. The expected effects show
    // halves going to the even neighbour: "DEC 2.5P" outputs 2 and "DEC 3.5P" outputs 4.
    QTest::newRow("DEC rounds up past 255 on the server")
        << "DEC 255.6P" << true << QStringList{"1:5:error:not a byte"};
    QTest::newRow("DEC negative") << "DEC -1P" << false
                                  << QStringList{"1:5:error:without a message"};
    QTest::newRow("DEC not a number")
        << "DEC abcP" << false << QStringList{"1:5:error:\"Some error in the script. \""};
    QTest::newRow("DEC fraction") << "DEC 2.5P" << false << QStringList{"1:5:note:outputs 2"};
    QTest::newRow("LF-only file") << "DEC 1P\nSLEEP 1\nDEC 2P" << false
                                  << QStringList{"1:7:error:LF alone", "\"SLEEP 1\""};
    QTest::newRow("lone LF in one line") << "DEC 1P\r\n# a\nDEC 6P\r\nDEC 2P" << false
                                         << QStringList{"2:4:error:lone LF", "\"DEC 6P\""};
    QTest::newRow("lone CR in text")
        << "# a\rb\r\nDEC 2P" << false << QStringList{"1:4:warning:lone CR"};
    // The line has 14 characters before the CR, so the CR is reported at column 15. It is an error
    // here because the line itself fails the run.
    QTest::newRow("failing line with a lone CR")
        << "IF INP abc 21P\r" << false << QStringList{"1:15:error:lone CR", "stops the run"};
    QTest::newRow("lines after END")
        << "DEC 1P\r\nEND\r\n# bye\r\nDEC 2P\r\nDEC 3P" << false
        << QStringList{"4:1:warning:END on line 2", "nor do the 1 command line"};
    QTest::newRow("LOOP first") << "# x\r\n{LOOP}\r\nDEC 1P" << false
                                << QStringList{"2:1:warning:starts over",
                                               "3:1:warning:{LOOP} on line 2"};
}

// Each expected entry starts a diagnostic ("L:C:severity:words"), or adds words to the
// one before it.
void TstScriptDiagnostics::diagnose() {
    QFETCH(QString, script);
    QFETCH(bool, server);
    QFETCH(QStringList, expected);
    // Mode selects the client or server reading of the same text; several rows give different
    // severities for the same line in the two modes.
    const auto found = scriptdiagnostics::diagnose(script, server ? Mode::Server : Mode::Client);
    // Index of the last diagnostic matched; -1 until the first entry that starts one.
    int index = -1;
    for (const QString& entry : expected) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // The message words may hold colons, so everything from the fourth field on is joined back
        // before the contains check. An extra-words entry such as "IF INP 095 255P" has no colon,
        // so it gives one field and never starts a diagnostic.
        const bool starts = parts.size() >= 4 && parts.at(0).toInt() > 0;
        if (starts) {
            ++index;
            QVERIFY2(index < found.size(), qPrintable(describe(found)));
            QCOMPARE(brief(found.at(index)), parts.mid(0, 3).join(QLatin1Char(':')));
            QVERIFY2(found.at(index).message.contains(parts.mid(3).join(QLatin1Char(':'))),
                     qPrintable(describe(found)));
        } else {
            // Extra words before any starting entry would make a malformed row, so this fails at
            // once rather than reading found at -1.
            QVERIFY(index >= 0);
            QVERIFY2(found.at(index).message.contains(entry) ||
                         found.at(index).replacement.contains(entry),
                     qPrintable(describe(found)));
        }
    }
    // Anything found beyond the listed diagnostics fails the row.
    QVERIFY2(found.size() == index + 1, qPrintable(describe(found)));
    // These rules hold for every diagnostic: the range never ends before it starts, and a message
    // stays on one line.
    for (const Diagnostic& d : found) {
        QVERIFY(d.endColumn >= d.column);
        QVERIFY(!d.message.contains(QLatin1Char('\n')) && !d.message.contains(QLatin1Char('\r')));
    }
}

// The fix offered for an IF line reads the way the eye reads the bad one.
void TstScriptDiagnostics::ifFieldsAsRead() {
    // The replacement must read as the bad line looks to the eye: input 95 and output 255.
    // Diagnosing it again must find nothing, so applying the fix once is enough.
    const auto found = scriptdiagnostics::diagnose(QStringLiteral("IF INP 95 255P"), Mode::Client);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).replacement, QStringLiteral("IF INP 095 255P"));
    // The second argument is true here, matching the client mode used for diagnose;
    // agreesWithRecognition passes !server in the same place.
    const auto fixed = scriptline::recognizeLine(found.at(0).replacement, true);
    QCOMPARE(fixed.inputValue, QStringLiteral("95"));
    QCOMPARE(fixed.value, QStringLiteral("255"));
    QVERIFY(scriptdiagnostics::diagnose(found.at(0).replacement, Mode::Client).isEmpty());
}

// Each row pairs a single line and a mode with the exact effect text that reportLine must produce.
void TstScriptDiagnostics::effectWords_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("effect");
    QTest::newRow("dec") << "DEC 3.5P" << false << "outputs 4";
    // The output "55" comes from the fixed fields traced in diagnose_data; the leading zeros in
    // "001" and "002" drop out of the words in the next row.
    QTest::newRow("if") << "IF INP 95 255P" << false << "when the local input reads 95, outputs 55";
    QTest::newRow("inr") << "IF INR 001 002P" << false
                         << "when the remote input reads 1, outputs 2";
    // On the server, IF INR does nothing, which is why diagnose_data warns about it there.
    QTest::newRow("inr on the server") << "IF INR 001 002P" << true << "does nothing";
    QTest::newRow("sleep") << "SLEEP 1.5S" << false << "waits 1500 ms";
    QTest::newRow("sleep floor") << "SLEEP 0" << false << "waits 10 ms";
    // Bit 7 gives 2 to the power 7, which is 128, and only sets the value box without writing.
    QTest::newRow("bit") << "{D7}" << false << "puts 128 into the value box (no output)";
    QTest::newRow("empty dec, client")
        << "DEC P" << false << "puts 0 into the value box and writes nothing";
    QTest::newRow("empty dec, server")
        << "DEC P" << true << "stops the run with \"Some error in the script. \"";
    QTest::newRow("short if") << "IF INP 5" << false << "ends the run without a message";
    QTest::newRow("loop") << "{LOOP}" << false << "starts the script again from line 1";
    QTest::newRow("comment") << "#DEC 5P" << false << "is a comment";
}

void TstScriptDiagnostics::effectWords() {
    QFETCH(QString, line);
    QFETCH(bool, server);
    QFETCH(QString, effect);
    QCOMPARE(scriptdiagnostics::reportLine(line, server ? Mode::Server : Mode::Client).effect,
             effect);
}

// Each corpus line and each odd line becomes two rows, client and server. Rows are named by
// number, so a line holding CR, LF or NUL never goes into a row name.
void TstScriptDiagnostics::agreesWithRecognition_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("server");
    const QStringList corpus = corpusLines();
    QVERIFY(corpus.size() > 20);
    int n = 0;
    for (const QString& line : corpus + oddLines()) {
        ++n;
        QTest::addRow("%d client", n) << line << false;
        QTest::addRow("%d server", n) << line << true;
    }
}

// What the help says a line does is what the interpreter's recognition makes of it; a
// line that fails the run is never left without an error; a fix offered runs as a
// command and needs no further fix; an unknown line is never passed over in silence.
void TstScriptDiagnostics::agreesWithRecognition() {
    QFETCH(QString, line);
    QFETCH(bool, server);
    const Mode mode = server ? Mode::Server : Mode::Client;
    // The expected recognition is the interpreter's own; its second argument is the client flag,
    // hence !server.
    const scriptline::Line truth = scriptline::recognizeLine(line, !server);
    const auto report = scriptdiagnostics::reportLine(line, mode);
    // Every parsed field that the help reports must equal the interpreter's own, so the help can
    // never describe a different command from the one that runs.
    QCOMPARE(report.runsAs.kind, truth.kind);
    QCOMPARE(report.runsAs.failure, truth.failure);
    QCOMPARE(report.runsAs.value, truth.value);
    QCOMPARE(report.runsAs.inputValue, truth.inputValue);
    QCOMPARE(report.runsAs.waitMs, truth.waitMs);
    const auto found = scriptdiagnostics::diagnose(line, mode);
    const bool anyError = std::any_of(found.begin(), found.end(), [](const Diagnostic& d) {
        return d.severity == Severity::Error;
    });
    // A line that recognition marks as failing must draw at least one error, never just a warning
    // or a note.
    if (truth.failure != Failure::None)
        QVERIFY2(anyError, qPrintable(line));
    // For DEC the stop or end comes from the value and not from a recognition failure, so these
    // two effect prefixes are checked on their own.
    if (truth.kind == Kind::Dec && report.effect.startsWith(QLatin1String("stops the run")))
        QVERIFY2(anyError, qPrintable(line));
    if (truth.kind == Kind::Dec && report.effect.startsWith(QLatin1String("ends the run")))
        QVERIFY2(anyError, qPrintable(line));
    // A non-blank line that runs as nothing must be reported. "END IGNORE" is left out, since the
    // clean row of diagnose_data expects it to pass without a word.
    if (truth.kind == Kind::Nothing && !line.isEmpty() && !line.trimmed().isEmpty() &&
        !line.toUpper().startsWith(QLatin1String("END IGNORE")))
        QVERIFY2(!found.isEmpty(), qPrintable(line));
    // Comments and empty lines stay silent unless they hold a CR or LF, which draw the line-break
    // diagnostics.
    if (truth.kind == Kind::Comment || line.isEmpty())
        QVERIFY2(found.isEmpty() || line.contains(QLatin1Char('\r')) ||
                     line.contains(QLatin1Char('\n')),
                 qPrintable(describe(found)));
    for (const Diagnostic& d : found) {
        QVERIFY(d.column >= 1 && d.endColumn >= d.column);
        QVERIFY(!d.message.contains(QLatin1Char('\n')));
        // An empty replacement means no fix is offered; one starting with '#' turns the line into
        // a comment, which recognition cannot check as a command.
        if (d.replacement.isEmpty() || d.replacement.startsWith(QLatin1Char('#')))
            continue;
        const auto fixed = scriptline::recognizeLine(d.replacement, !server);
        const QString upper = d.replacement.toUpper();
        // A fix must run as a command without failure, or be one of the IGNORE markers, which run
        // as nothing.
        QVERIFY2((fixed.kind != Kind::Nothing && fixed.failure == Failure::None) ||
                     upper == QLatin1String("START IGNORE") || upper == QLatin1String("END IGNORE"),
                 qPrintable(d.replacement));
        // Diagnosing the fix may still warn, but it must offer no further replacement, so one fix
        // never leads to another.
        for (const Diagnostic& again : scriptdiagnostics::diagnose(d.replacement, mode))
            QVERIFY2(again.replacement.isEmpty(), qPrintable(d.replacement));
    }
}

// The values cover empty, 0 and 255 with fractions on each side of rounding, just past 255,
// negatives around zero, a half, text, an exponent, a leading space and a stray P. Each is tried
// in both modes.
void TstScriptDiagnostics::setOutcomeAgreesWithPanel_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("server");
    for (const char* value : {"", "0", "5", "255", "255.4", "255.6", "256", "300", "-1", "-0.4",
                              "-0.6", "2.5", "abc", "1e3", " 7", "5P", "256.4", "-0.5"}) {
        QTest::addRow("client '%s'", value) << QString::fromLatin1(value) << false;
        QTest::addRow("server '%s'", value) << QString::fromLatin1(value) << true;
    }
}

// What the help says a DEC value does is what the window's real Set does with it.
void TstScriptDiagnostics::setOutcomeAgreesWithPanel() {
    QFETCH(QString, value);
    QFETCH(bool, server);
    const QString effect =
        scriptdiagnostics::reportLine(QLatin1String("DEC ") + value + QLatin1Char('P'),
                                      server ? Mode::Server : Mode::Client)
            .effect;
    // ScriptRun gets !server, the same flag recognizeLine gets above, so the panel works in the
    // matching mode.
    ScriptRun run(!server);
    run.panel->setValueText(value);
    const SetResult result = run.panel->set(false);
    // Each panel outcome maps to one effect prefix. Written must produce exactly one write, and
    // the effect must name that value; "1e3", for example, has to agree with whatever the panel
    // does with it.
    switch (result) {
    case SetResult::Written:
        QCOMPARE(run.writes.size(), 1);
        QCOMPARE(effect, QLatin1String("outputs ") + QString::number(run.writes.at(0)));
        break;
    case SetResult::EmptyBox:
        QVERIFY2(effect.startsWith(QLatin1String("puts 0")), qPrintable(effect));
        break;
    case SetResult::RangeRefused:
        QVERIFY2(effect.startsWith(QLatin1String("shows")), qPrintable(effect));
        break;
    case SetResult::NotANumber:
        QVERIFY2(effect.startsWith(QLatin1String("stops the run")), qPrintable(effect));
        break;
    case SetResult::OutOfByteRange:
        QVERIFY2(effect.startsWith(QLatin1String("ends the run")), qPrintable(effect));
        break;
    }
}

// The line is "path:line:column: severity: message". The path keeps its folder and space as given,
// and endColumn does not appear in the output.
void TstScriptDiagnostics::format() {
    Diagnostic d;
    d.line = 3;
    d.column = 8;
    d.endColumn = 10;
    d.severity = Severity::Warning;
    d.message = QStringLiteral("words");
    QCOMPARE(scriptdiagnostics::formatDiagnostic(QStringLiteral("dir/a b.kmp"), d),
             QStringLiteral("dir/a b.kmp:3:8: warning: words"));
}

QTEST_GUILESS_MAIN(TstScriptDiagnostics)
#include "tst_scriptdiagnostics.moc"
