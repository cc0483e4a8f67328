/*
 * Table-driven Qt tests pin down how script text is cut into lines and how one line is classified.
 * splitScriptLines breaks the text only on CR LF. recognizeLine takes a line plus a client flag
 * and returns a Line whose kind, failure, value, inputValue, waitMs, sleepNumber and
 * sleepInMilliseconds the rows check. Each _data method fills named columns that QFETCH and QTEST
 * in its partner method read back by name, so the column names and types must match. Number
 * parsing follows the default QLocale, which is set to C before any row runs and to German only
 * briefly in one case.
 */
#include "script/scriptline.h"

#include <QLocale>
#include <QTest>

using scriptline::Failure;
using scriptline::Kind;

// Kind and Failure serve as QTest column types, so both must be declared as metatypes or addColumn
// and QFETCH cannot store them.
Q_DECLARE_METATYPE(scriptline::Kind)
Q_DECLARE_METATYPE(scriptline::Failure)

class TstScriptLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before every test function; with the C locale '.' is the decimal separator that
    // rows such as SLEEP 1.5S giving 1500 rely on.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void split_data();
    void split();
    void recognize_data();
    void recognize();
    void sleep_data();
    void sleep();
    void localeDecimalComma();
};

void TstScriptLine::split_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // Empty input gives an empty list, not one empty line, whereas a lone CR LF gives two empty
    // strings.
    QTest::newRow("empty text has no lines") << "" << QStringList{};
    QTest::newRow("one line") << "DEC 1P" << QStringList{"DEC 1P"};
    QTest::newRow("trailing CR LF gives an empty last line") << "DEC 1P\r\nDEC 2P\r\n"
                                                             << QStringList{"DEC 1P", "DEC 2P", ""};
    QTest::newRow("lone CR LF is two empty lines") << "\r\n" << QStringList{"", ""};
    // Only the CR LF pair separates lines; a bare LF or a bare CR stays inside the line, so an
    // LF-only script arrives as one line.
    QTest::newRow("LF alone stays in the line")
        << "DEC 1P\nDEC 2P" << QStringList{"DEC 1P\nDEC 2P"};
    QTest::newRow("CR alone stays in the line") << "A\rB\r\nC" << QStringList{"A\rB", "C"};
    // LF followed by CR is the pair in the wrong order, so nothing is split.
    QTest::newRow("LF CR is no line end") << "A\n\rB" << QStringList{"A\n\rB"};
    QTest::newRow("spaces kept") << " DEC 1P \r\n" << QStringList{" DEC 1P ", ""};
}

void TstScriptLine::split() {
    QFETCH(QString, text);
    QTEST(scriptline::splitScriptLines(text), "lines");
}

void TstScriptLine::recognize_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("client");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("input");

    const Failure none = Failure::None;
    // row wraps newRow so each case names only what it needs; value and input default to empty
    // strings, and since the test compares them too, an omitted value asserts that the result's
    // value is empty.
    auto row = [](const char* name, const QString& line, bool client, Kind kind, Failure failure,
                  const QString& value = {}, const QString& input = {}) {
        QTest::newRow(name) << line << client << kind << failure << value << input;
    };
    // The first character decides for empty and comment lines.
    row("empty", "", true, Kind::Nothing, none);
    row("comment", "# Comment", true, Kind::Comment, none);
    row("hash alone", "#", true, Kind::Comment, none);
    row("commented DEC", "#DEC 5P", true, Kind::Comment, none);
    // The space hides the hash, so no trimming happens before the first character is examined.
    row("space before hash", " # x", true, Kind::Nothing, none);
    // Whole-line keywords, any case, nothing around them.
    row("PAUSE", "PAUSE", true, Kind::Pause, none);
    row("pause lower case", "pause", false, Kind::Pause, none);
    // Keywords must be the whole line: a trailing space, a trailing CR or an added word as in END
    // IGNORE leaves the line as Nothing.
    row("PAUSE with trailing space", "PAUSE ", true, Kind::Nothing, none);
    row("START IGNORE", "START IGNORE", true, Kind::Nothing, none);
    row("Start Ignore as the palette inserts it", "Start Ignore", true, Kind::Nothing, none);
    row("END IGNORE is no END", "END IGNORE", true, Kind::Nothing, none);
    row("END", "END", true, Kind::End, none);
    row("end lower case", "end", false, Kind::End, none);
    row("END with trailing space", "END ", true, Kind::Nothing, none);
    row("END with CR", "END\r", true, Kind::Nothing, none);
    // DEC
    row("DEC 128P", "DEC 128P", true, Kind::Dec, none, "128");
    row("dec 5p", "dec 5p", false, Kind::Dec, none, "5");
    row("DEC 5 without P", "DEC 5", true, Kind::Nothing, none);
    row("DEC alone", "DEC ", true, Kind::Nothing, none);
    row("DEC P gives an empty value", "DEC P", true, Kind::Dec, none, "");
    row("leading space", " DEC 5P", true, Kind::Nothing, none);
    row("DEC without space", "DEC5P", true, Kind::Nothing, none);
    row("spaces trimmed", "DEC   7   P", true, Kind::Dec, none, "7");
    row("tabs stay", "DEC \t7\tP", true, Kind::Dec, none, "\t7\t");
    // Recognition makes no number or range check on DEC: fractions, letters, 300 and -1 all come
    // back as text for a later step to judge.
    row("fraction kept for Set", "DEC 2.5P", true, Kind::Dec, none, "2.5");
    row("not a number is Set's affair", "DEC abcP", true, Kind::Dec, none, "abc");
    row("DEC 300P", "DEC 300P", false, Kind::Dec, none, "300");
    row("DEC -1P", "DEC -1P", false, Kind::Dec, none, "-1");
    // IF INP / IF INR: positions counted from 1.
    row("IF INP 119 255P", "IF INP 119 255P", true, Kind::IfInp, none, "255", "119");
    row("IF INP 095 085P", "IF INP 095 085P", false, Kind::IfInp, none, "085", "95");
    row("two-digit input shifts the output field", "IF INP 95 255P", true, Kind::IfInp, none, "55",
        "95");
    row("if inp lower case", "if inp 119 001p", true, Kind::IfInp, none, "001", "119");
    row("last character not examined", "IF INP 119 255X", true, Kind::IfInp, none, "255", "119");
    row("twelve characters", "IF INP 1 2 P", true, Kind::IfInp, none, "", "1");
    // Lines shorter than twelve characters are still classed as IfInp but fail with Other; 'IF
    // INP' without its trailing space is not recognised at all.
    row("IF INP 5 is short", "IF INP 5", true, Kind::IfInp, Failure::Other);
    row("eleven characters", "IF INP 1234", true, Kind::IfInp, Failure::Other);
    row("IF INP without space", "IF INP", true, Kind::Nothing, none);
    // A failed input conversion still fills the output value '255' and leaves the input empty.
    row("input not a number", "IF INP abc 255P", true, Kind::IfInp, Failure::Conversion, "255");
    // The input is rounded half to even: 2.5 becomes 2 and 3.5 becomes 4.
    row("input rounds half to even", "IF INP 2.5 099P", true, Kind::IfInp, none, "099", "2");
    row("input 3.5 rounds to 4", "IF INP 3.5 099P", true, Kind::IfInp, none, "099", "4");
    row("IF INR in the client", "IF INR 119 255P", true, Kind::IfInr, none, "255", "119");
    // IF INR is recognised only when client is true; on the server side it is Nothing without a
    // failure, even when short.
    row("IF INR in the server", "IF INR 119 255P", false, Kind::Nothing, none);
    row("short IF INR in the server", "IF INR 5", false, Kind::Nothing, none);
    row("short IF INR in the client", "IF INR 5", true, Kind::IfInr, Failure::Other);
    // Symbols
    row("{D0}", "{D0}", true, Kind::SetBit, none, "1");
    row("{D3}", "{D3}", false, Kind::SetBit, none, "8");
    row("{d7} lower case", "{d7}", true, Kind::SetBit, none, "128");
    row("{D8} is unknown", "{D8}", true, Kind::Nothing, none);
    row("{D3} with space", "{D3} ", true, Kind::Nothing, none);
    row("{LOOP}", "{LOOP}", true, Kind::Loop, none);
    row("{loop}", "{loop}", false, Kind::Loop, none);
    row("{LOOP} indented", " {LOOP}", true, Kind::Nothing, none);
    // Anything else passes without a message.
    row("WAIT 5", "WAIT 5", true, Kind::Nothing, none);
    // Since only CR LF splits, an LF-only text reaches recognizeLine whole. The symbol text then
    // matches nothing, while the DEC text takes everything between the first 'DEC ' and the last
    // P, here '1P\nDEC 2'.
    row("LF-only script is one line", "{D0}\n{D1}", true, Kind::Nothing, none);
    row("LF-only DEC script is one DEC line", "DEC 1P\nDEC 2P", true, Kind::Dec, none, "1P\nDEC 2");
}

void TstScriptLine::recognize() {
    QFETCH(QString, line);
    QFETCH(bool, client);
    const scriptline::Line result = scriptline::recognizeLine(line, client);
    QTEST(result.kind, "kind");
    QTEST(result.failure, "failure");
    QTEST(result.value, "value");
    QTEST(result.inputValue, "input");
}

void TstScriptLine::sleep_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("milliseconds");
    const Failure none = Failure::None;
    // Without a unit the number means seconds; S or MS may follow in any case, and
    // sleepInMilliseconds records whether MS was given.
    QTest::newRow("SLEEP 2") << "SLEEP 2" << none << 2000 << "2" << false;
    QTest::newRow("SLEEP 2S") << "SLEEP 2S" << none << 2000 << "2" << false;
    QTest::newRow("sleep 2s") << "sleep 2s" << none << 2000 << "2" << false;
    QTest::newRow("SLEEP 200MS") << "SLEEP 200MS" << none << 200 << "200" << true;
    QTest::newRow("SLEEP 200ms") << "SLEEP 200ms" << none << 200 << "200" << true;
    QTest::newRow("SLEEP 1.5S") << "SLEEP 1.5S" << none << 1500 << "1.5" << false;
    // Waits below 10 ms are raised to 10 ms, including fractions of a millisecond and negative
    // numbers.
    QTest::newRow("SLEEP 5MS is 10") << "SLEEP 5MS" << none << 10 << "5" << true;
    QTest::newRow("SLEEP 0.5MS is 10") << "SLEEP 0.5MS" << none << 10 << "0.5" << true;
    QTest::newRow("SLEEP -3 is 10") << "SLEEP -3" << none << 10 << "-3" << false;
    // Milliseconds are rounded half to even (12.5 to 12, 13.5 to 14). Seconds are scaled before
    // rounding, so 0.0125 s becomes 12.5 ms and then 12.
    QTest::newRow("ms rounds half to even") << "SLEEP 12.5MS" << none << 12 << "12.5" << true;
    QTest::newRow("ms 13.5 to 14") << "SLEEP 13.5MS" << none << 14 << "13.5" << true;
    QTest::newRow("seconds round after scaling")
        << "SLEEP 0.0125" << none << 12 << "0.0125" << false;
    QTest::newRow("spaces around the number") << "SLEEP  3  S" << none << 3000 << "3" << false;
    // 100 s is 100000 ms and still succeeds, while 3000000 s fails with Other and waitMs 0.
    QTest::newRow("above 65535 ms") << "SLEEP 100" << none << 100000 << "100" << false;
    QTest::newRow("beyond the timer")
        << "SLEEP 3000000" << Failure::Other << 0 << "3000000" << false;
    // On a conversion failure sleepNumber holds the number text as cut out: empty for a bare S or
    // MS, and whole for 5M, where M is no unit.
    QTest::newRow("SLEEP with nothing") << "SLEEP " << Failure::Conversion << 0 << "" << false;
    QTest::newRow("SLEEP MS") << "SLEEP MS" << Failure::Conversion << 0 << "" << true;
    QTest::newRow("SLEEP 5M") << "SLEEP 5M" << Failure::Conversion << 0 << "5M" << false;
    QTest::newRow("SLEEP abc") << "SLEEP abc" << Failure::Conversion << 0 << "abc" << false;
    QTest::newRow("SLEEP S") << "SLEEP S" << Failure::Conversion << 0 << "" << false;
}

void TstScriptLine::sleep() {
    QFETCH(QString, line);
    const scriptline::Line result = scriptline::recognizeLine(line, true);
    QCOMPARE(result.kind, Kind::Sleep);
    QTEST(result.failure, "failure");
    // waitMs is compared only on success, so the 0 in failing rows is never checked.
    if (result.failure == Failure::None)
        QTEST(result.waitMs, "waitMs");
    QTEST(result.sleepNumber, "number");
    QTEST(result.sleepInMilliseconds, "milliseconds");
    // The client flag must not change the computed wait.
    QCOMPARE(scriptline::recognizeLine(line, false).waitMs, result.waitMs);
}

void TstScriptLine::localeDecimalComma() {
    // Under German the comma is the decimal separator, so 1,5 s gives 1500 ms and the input 2,5
    // rounds half to even to 2.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto sleep = scriptline::recognizeLine(QStringLiteral("SLEEP 1,5S"), true);
    const auto input = scriptline::recognizeLine(QStringLiteral("IF INP 2,5 001P"), true);
    // The locale is restored before any QCOMPARE, because a failing compare returns at once and
    // would leave German in place for the functions that follow.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(sleep.failure, Failure::None);
    QCOMPARE(sleep.waitMs, 1500);
    QCOMPARE(sleep.sleepNumber, QStringLiteral("1,5"));
    QCOMPARE(input.inputValue, QStringLiteral("2"));
}

// No application object is created, which these tests never need.
QTEST_APPLESS_MAIN(TstScriptLine)
#include "tst_scriptline.moc"
