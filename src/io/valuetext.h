#pragma once

#include <QString>
#include <optional>

// Text <-> number conversions shared by the port panel, the script and the remote side.
namespace valuetext {

// A decimal number in the user's locale (QLocale()), else in the C locale; surrounding
// spaces allowed. Empty or anything else: no value.
std::optional<double> parseNumber(const QString& text);

// Nearest integer, ties to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value);

// parseNumber, then roundHalfEven; no value when the text is not a number or the
// result is beyond the 64-bit range.
std::optional<qint64> roundedNumber(const QString& text);

// roundedNumber limited to a byte: no value outside 0..255.
std::optional<quint8> toByte(const QString& text);

// The byte a display shows: its text exactly as QString::number writes 0..255. Anything
// else (empty, spaces, leading zeros, a sign) shows no byte.
std::optional<quint8> shownByte(const QString& text);

} // namespace valuetext

// Base-2 text, most significant digit first, padded with "0" to 8 characters;
// a value above 255 keeps all its digits. "" (and anything not a number) counts as 0.
QString toBinaryText(const QString& decimalText);
