/*
 * Tests valuetext's conversions of typed text. toBinaryText is checked to keep every binary digit,
 * with at least eight. toByte rounds half to even and then accepts 0..255. parseNumber turns
 * overflow into ±infinity rather than refusing it. shownByte accepts only the plain decimal form a
 * byte is displayed in. initTestCase fixes the C locale, and localeAware switches to German and
 * back, so the other tests parse with a dot decimal.
 */
#include "io/valuetext.h"

#include <QLocale>
#include <QTest>
#include <cmath>
#include <limits>

class TstValueText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void binary_data();
    void binary();
    void rounding_data();
    void rounding();
    void localeAware();
    void beyondDoubleRange_data();
    void beyondDoubleRange();
    void shownByte_data();
    void shownByte();
};

void TstValueText::binary_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("binary");
    QTest::newRow("0") << "0"
                       << "00000000";
    QTest::newRow("255") << "255"
                         << "11111111";
    // 300 needs nine bits and all nine are kept rather than cut to eight.
    QTest::newRow("300 keeps all digits") << "300"
                                          << "100101100";
    // Empty text is shown as 0, padded to eight digits.
    QTest::newRow("empty is 0") << ""
                                << "00000000";
    QTest::newRow("129") << "129"
                         << "10000001";
    QTest::newRow("1000") << "1000"
                          << "1111101000";
}

void TstValueText::binary() {
    QFETCH(QString, text);
    QTEST(toBinaryText(text), "binary");
}

void TstValueText::rounding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte"); // -1: no byte
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("2.5 to even") << "2.5" << 2;
    QTest::newRow("3.5 to even") << "3.5" << 4;
    QTest::newRow("13.5") << "13.5" << 14;
    QTest::newRow("0.5") << "0.5" << 0;
    QTest::newRow("255.4") << "255.4" << 255;
    // 255.5 rounds to the even 256, which is past a byte.
    QTest::newRow("255.5 rounds out") << "255.5" << -1;
    // -0.4 rounds to 0, which is a valid byte even though the text is negative.
    QTest::newRow("-0.4 is 0") << "-0.4" << 0;
    QTest::newRow("-1") << "-1" << -1;
    QTest::newRow("spaces") << "  7 " << 7;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("inf") << "inf" << -1;
    // In the C locale a comma is refused, not read as a group separator.
    QTest::newRow("group separator") << "1,0" << -1;
}

void TstValueText::rounding() {
    QFETCH(QString, text);
    QFETCH(int, byte);
    const auto b = valuetext::toByte(text);
    QCOMPARE(b ? int(*b) : -1, byte);
}

void TstValueText::localeAware() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(valuetext::roundedNumber("2,5").value_or(-99), 2);
    QCOMPARE(valuetext::roundedNumber("3,5").value_or(-99), 4);
    // The C locale is restored so the later tests parse with a dot again.
    QLocale::setDefault(QLocale::c());
}

void TstValueText::beyondDoubleRange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("value");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("1e308") << "1e308" << true << 1e308;
    // A value past the double range parses as infinity rather than failing.
    QTest::newRow("1e309 is huge, not garbage") << "1e309" << true << inf;
    QTest::newRow("-1e309") << "-1e309" << true << -inf;
    QTest::newRow("2.5E400") << "2.5E400" << true << inf;
    QTest::newRow("400 digits") << QString(400, '9') << true << inf;
    QTest::newRow("0.01e400") << "0.01e400" << true << inf;
    // The mantissa brings the exponent down, so 0.001e309 is 1e306 and finite.
    QTest::newRow("0.001e309 fits") << "0.001e309" << true << 1e306;
    QTest::newRow("1e-400 is 0") << "1e-400" << true << 0.0;
    // The word "inf" is refused, so infinity comes only from an overflowing number.
    QTest::newRow("inf stays text") << "inf" << false << 0.0;
    QTest::newRow("1e") << "1e" << false << 0.0;
    QTest::newRow("e309") << "e309" << false << 0.0;
    QTest::newRow("1e309x") << "1e309x" << false << 0.0;
}

void TstValueText::beyondDoubleRange() {
    QFETCH(QString, text);
    QFETCH(bool, number);
    const auto parsed = valuetext::parseNumber(text);
    QCOMPARE(parsed.has_value(), number);
    if (number)
        QTEST(*parsed, "value");
    // Overflowing or unparsable text never yields a byte.
    if (!number || std::abs(*parsed) > 255)
        QVERIFY(!valuetext::toByte(text));
}

// A display's text is a byte only in the form a byte is shown.
void TstValueText::shownByte_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte"); // -1: no byte
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("119") << "119" << 119;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("256") << "256" << -1;
    // "0119" is refused here although toByte accepts "007", because a shown byte has no leading
    // zero.
    QTest::newRow("leading zero") << "0119" << -1;
    QTest::newRow("spaces") << " 119" << -1;
    QTest::newRow("sign") << "+119" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("letters") << "abc" << -1;
}

void TstValueText::shownByte() {
    QFETCH(QString, text);
    const auto b = valuetext::shownByte(text);
    QTEST(b ? int(*b) : -1, "byte");
}

QTEST_GUILESS_MAIN(TstValueText)
#include "tst_valuetext.moc"
