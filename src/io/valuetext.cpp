/*
 * Converts value-box text to numbers. parseNumber accepts the user's locale, then the C locale.
 * roundedNumber and toByte narrow that result with half-even rounding, and shownByte accepts only
 * the exact canonical text of 0..255. Text in a valid numeric form that overflows or underflows a
 * double is classed by its decimal exponent instead of being rejected.
 */
#include "valuetext.h"

#include <QLocale>
#include <QRegularExpression>
#include <cfenv>
#include <cmath>
#include <limits>

namespace valuetext {

namespace {

// A number written correctly but beyond a double's range is still a number: a huge one
// goes out of range like any other large value (it does not become "not a number"), a tiny
// one is 0.
std::optional<double> beyondDoubleRange(const QString& text, const QLocale& locale) {
    QString plain = text;
    plain.replace(locale.decimalPoint(), QLatin1String("."));
    static const QRegularExpression form(
        QStringLiteral("^([+-]?)0*(\\d*)(?:\\.(\\d*))?(?:[eE]([+-]?\\d+))?$"));
    const QRegularExpressionMatch m = form.match(plain);
    const QString whole = m.captured(2);
    const QString fraction = m.captured(3);
    const QString mantissa = plain.section(QRegularExpression(QStringLiteral("[eE]")), 0, 0);
    if (!m.hasMatch() || !mantissa.contains(QRegularExpression(QStringLiteral("\\d"))))
        return std::nullopt;
    // The decimal exponent of the first significant digit.
    qint64 exponent = 0;
    const QString e = m.captured(4);
    if (!e.isEmpty()) {
        const QString digits = e.startsWith('-') || e.startsWith('+') ? e.mid(1) : e;
        // More than nine exponent digits are clamped to a billion so toLongLong cannot overflow;
        // such a value is beyond a double either way.
        exponent = digits.size() > 9 ? 1000000000 : digits.toLongLong();
        if (e.startsWith('-'))
            exponent = -exponent;
    }
    if (!whole.isEmpty()) {
        // E.g. "12345e400": the whole part "12345" adds 4, giving an exponent of 404, which is
        // above 0, so the result is infinity.
        exponent += whole.size() - 1;
    } else {
        // With no whole digits, the first nonzero fraction digit sets the exponent: ".005e-400"
        // has it at index 2, so -400 - 3 = -403, giving a signed zero.
        const qsizetype firstDigit = fraction.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
        if (firstDigit < 0)
            return 0.0;
        exponent -= firstDigit + 1;
    }
    const double sign = m.captured(1) == QLatin1String("-") ? -1.0 : 1.0;
    // This infinity skips parseNumber's finiteness check; roundedNumber then rejects it as beyond
    // 64 bits, and setrule counts it as out of range.
    return exponent > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

} // namespace

std::optional<double> parseNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    double value = locale.toDouble(trimmed, &ok);
    if (!ok) {
        // The C locale is the fallback, so a "." decimal point is accepted when the user's locale
        // uses another one; both parses refuse group separators.
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        value = c.toDouble(trimmed, &ok);
    }
    if (!ok)
        return beyondDoubleRange(trimmed, locale);
    // An infinity or NaN accepted by the locale parse counts as not a number; only the overflow
    // path above returns an infinity.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

double roundHalfEven(double value) {
    const double floorValue = std::floor(value);
    const double diff = value - floorValue;
    if (diff < 0.5)
        return floorValue;
    if (diff > 0.5)
        return floorValue + 1.0;
    // An exact .5 goes to the even neighbour: for -2.5 the floor is -3, which is odd, so the
    // result is -2.
    return std::fmod(floorValue, 2.0) == 0.0 ? floorValue : floorValue + 1.0;
}

std::optional<qint64> roundedNumber(const QString& text) {
    const auto value = parseNumber(text);
    if (!value)
        return std::nullopt;
    const double rounded = roundHalfEven(*value);
    // The ±9.2e18 bound stays inside qint64 so the cast is defined; infinities from the overflow
    // path stop here.
    if (rounded < -9.2e18 || rounded > 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

std::optional<quint8> toByte(const QString& text) {
    const auto value = roundedNumber(text);
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return static_cast<quint8>(*value);
}

std::optional<quint8> shownByte(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // The round trip through QString::number rejects text that toUInt reads but number would never
    // write, such as "007".
    if (!ok || value > 255 || QString::number(value) != text)
        return std::nullopt;
    return quint8(value);
}

} // namespace valuetext

QString toBinaryText(const QString& decimalText) {
    const qint64 value = valuetext::roundedNumber(decimalText).value_or(0);
    // Negative values print as all zeros; 300 gives "100101100", nine digits with no padding.
    QString digits = QString::number(value < 0 ? 0 : value, 2);
    return digits.rightJustified(8, QLatin1Char('0'));
}
