/*
 * Turns typed text into numbers and port bytes. parseNumber reads the trimmed text in the current
 * locale and then in the C locale. roundedNumber rounds it half to even into a qint64, and toByte
 * keeps only 0 to 255. ToBinaryText shows the rounded value as binary, padded to at least eight
 * digits.
 */
#include "valuetext.h"

#include <QLocale>
#include <cfenv>
#include <cmath>

namespace valuetext {

std::optional<double> parseNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    QLocale locale;
    // Group separators are refused, so 1,234 in an English locale fails here and in the C locale
    // alike.
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    double value = locale.toDouble(trimmed, &ok);
    if (!ok) {
        // The C locale fallback accepts a dot as the decimal point whatever the system locale is.
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        value = c.toDouble(trimmed, &ok);
    }
    // Infinities and NaN are refused along with unreadable text.
    if (!ok || !std::isfinite(value))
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
    // Exactly halfway, the even neighbour wins: 2.5 gives 2 and 3.5 gives 4. For -2.5, the floor
    // is -3, which is odd, so the result is -2.
    return std::fmod(floorValue, 2.0) == 0.0 ? floorValue : floorValue + 1.0;
}

std::optional<qint64> roundedNumber(const QString& text) {
    const auto value = parseNumber(text);
    if (!value)
        return std::nullopt;
    const double rounded = roundHalfEven(*value);
    // Bounds just inside the qint64 range keep the cast below defined.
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

} // namespace valuetext

QString ToBinaryText(const QString& decimalText) {
    const qint64 value = valuetext::roundedNumber(decimalText).value_or(0);
    // Negative and unreadable text both give 00000000. Values above 255 give more than eight
    // digits; for example, 300 gives 100101100.
    QString digits = QString::number(value < 0 ? 0 : value, 2);
    return digits.rightJustified(8, QLatin1Char('0'));
}
