#include "script/scriptline.h"

#include "io/valuetext.h"

#include <cmath>
#include <limits>

namespace scriptline {

namespace {

// Keywords compare upper-cased, character by character, so the length never changes.
bool upperEquals(QStringView piece, QLatin1String keyword) {
    if (piece.size() != keyword.size())
        return false;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece.at(i).toUpper() != QLatin1Char(keyword.at(i)))
            return false;
    }
    return true;
}

bool upperStartsWith(QStringView line, QLatin1String keyword) {
    return line.size() >= keyword.size() && upperEquals(line.left(keyword.size()), keyword);
}

bool upperEndsWith(QStringView text, QLatin1String keyword) {
    return text.size() >= keyword.size() && upperEquals(text.right(keyword.size()), keyword);
}

// DEC: the value is what lies between "DEC " and the closing "P".
Line decLine(const QString& line) {
    Line result;
    const QStringView rest = QStringView(line).mid(4);
    if (!upperEndsWith(rest, QLatin1String("P")))
        return result; // no closing P: no effect
    result.kind = Kind::Dec;
    result.value = trimSpaces(rest.chopped(1).toString());
    return result;
}

// IF INP / IF INR: fixed character positions (counted from 1). The input field runs from
// character 8 to the fifth-last, the output field from character 12 to the second-last,
// so numbers of other widths than three digits shift what each field holds.
Line ifLine(const QString& line, Kind kind) {
    Line result;
    result.kind = kind;
    const qsizetype length = line.size();
    if (length < 12) {
        result.failure = Failure::Other;
        return result;
    }
    result.value = trimSpaces(line.mid(11, length - 12));
    const auto input = valuetext::parseNumber(trimSpaces(line.mid(7, length - 11)));
    if (!input) {
        result.failure = Failure::Conversion;
        return result;
    }
    const double rounded = valuetext::roundHalfEven(*input);
    // Beyond this no status display can show the value; leave it unmatchable.
    if (std::fabs(rounded) < 9.0e15)
        result.inputValue = QString::number(static_cast<qint64>(rounded));
    return result;
}

// SLEEP: "MS" means milliseconds, "S" or no unit means seconds.
Line sleepLine(const QString& line) {
    Line result;
    result.kind = Kind::Sleep;
    const QStringView rest = QStringView(line).mid(6);
    QStringView number = rest;
    double factor = 1000.0;
    if (upperEndsWith(rest, QLatin1String("MS"))) {
        number = rest.chopped(2);
        factor = 1.0;
        result.sleepInMilliseconds = true;
    } else if (upperEndsWith(rest, QLatin1String("S"))) {
        number = rest.chopped(1);
    }
    result.sleepNumber = trimSpaces(number.toString());
    const auto value = valuetext::parseNumber(result.sleepNumber);
    if (!value) {
        result.failure = Failure::Conversion;
        return result;
    }
    const double wait = valuetext::roundHalfEven(*value * factor);
    if (wait > std::numeric_limits<int>::max()) {
        result.failure = Failure::Other; // beyond what the wait timer can hold
        return result;
    }
    result.waitMs = wait < kMinimumWaitMs ? kMinimumWaitMs : static_cast<int>(wait);
    return result;
}

// {D0}..{D7}: the bit's weight as text; empty when the line is no such symbol.
QString bitSymbolValue(QStringView line) {
    if (line.size() != 4 || line.at(0) != QLatin1Char('{') ||
        line.at(1).toUpper() != QLatin1Char('D') || line.at(3) != QLatin1Char('}'))
        return {};
    const QChar digit = line.at(2);
    if (digit < QLatin1Char('0') || digit > QLatin1Char('7'))
        return {};
    return QString::number(1 << (digit.unicode() - '0'));
}

Line ofKind(Kind kind) {
    Line result;
    result.kind = kind;
    return result;
}

} // namespace

QStringList splitScriptLines(const QString& text) {
    if (text.isEmpty())
        return {};
    return text.split(QLatin1String("\r\n"));
}

QVector<qsizetype> scriptLineStarts(const QString& text) {
    QVector<qsizetype> starts;
    if (text.isEmpty())
        return starts;
    starts << 0;
    for (qsizetype at = text.indexOf(QLatin1String("\r\n")); at >= 0;
         at = text.indexOf(QLatin1String("\r\n"), at + 2))
        starts << at + 2;
    return starts;
}

QString trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

Line recognizeLine(const QString& line, bool clientWindow) {
    if (line.isEmpty())
        return {};
    if (line.at(0) == QLatin1Char('#'))
        return ofKind(Kind::Comment);
    if (upperEquals(line, QLatin1String("PAUSE")))
        return ofKind(Kind::Pause);
    if (upperEquals(line, QLatin1String("START IGNORE")) ||
        upperEquals(line, QLatin1String("END IGNORE")))
        return {};
    if (upperEquals(line, QLatin1String("END")))
        return ofKind(Kind::End);
    if (upperStartsWith(line, QLatin1String("DEC ")))
        return decLine(line);
    if (upperStartsWith(line, QLatin1String("IF INP ")))
        return ifLine(line, Kind::IfInp);
    if (clientWindow && upperStartsWith(line, QLatin1String("IF INR ")))
        return ifLine(line, Kind::IfInr);
    if (upperStartsWith(line, QLatin1String("SLEEP ")))
        return sleepLine(line);
    const QString bit = bitSymbolValue(line);
    if (!bit.isEmpty()) {
        Line result = ofKind(Kind::SetBit);
        result.value = bit;
        return result;
    }
    if (upperEquals(line, QLatin1String("{LOOP}")))
        return ofKind(Kind::Loop);
    return {};
}

} // namespace scriptline
