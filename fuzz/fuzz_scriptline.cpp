// Script text as a file or the script box holds it: cut into lines, each line
// recognised as the client and as the server window would.

#include "fuzzcheck.h"
#include "io/valuetext.h"
#include "script/scriptline.h"

#include <QByteArray>

using namespace scriptline;

namespace {

// True only when the text parses as a 64-bit integer and printing it back gives the same text, so
// "-5" passes while "+5", "05" and " 5" fail.
bool isWholeNumberText(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && QString::number(value) == text;
}

void checkLine(const QString& line, bool client) {
    const Line l = recognizeLine(line, client);
    // Only IfInp, IfInr and Sleep carry a value that can fail; any other kind must be recognised
    // with Failure::None.
    if (l.failure != Failure::None)
        FUZZ_CHECK(l.kind == Kind::IfInp || l.kind == Kind::IfInr || l.kind == Kind::Sleep, line);
    switch (l.kind) {
    case Kind::Nothing:
        break;
    case Kind::Comment:
        FUZZ_CHECK(line.startsWith(QLatin1Char('#')), line);
        break;
    case Kind::Pause:
    case Kind::End:
        // Pause must be exactly five characters long and End exactly three, so any extra character
        // makes the line some other kind.
        FUZZ_CHECK(line.size() == (l.kind == Kind::Pause ? 5 : 3), line);
        break;
    case Kind::Dec:
        FUZZ_CHECK(line.size() >= 5, line);
        // For "ABCD 12 )", mid(4) gives " 12 )", chopped(1) gives " 12 ", and the value must be
        // "12".
        FUZZ_CHECK(l.value == trimSpaces(line.mid(4).chopped(1)), line);
        break;
    case Kind::IfInr:
        FUZZ_CHECK(client, line); // the server window has no remote display
        [[fallthrough]];
    case Kind::IfInp:
        // A line shorter than 12 characters must fail with Failure::Other, never with Conversion
        // or None.
        if (line.size() < 12) {
            FUZZ_CHECK(l.failure == Failure::Other, line);
            break;
        }
        if (l.failure == Failure::None)
            FUZZ_CHECK(l.inputValue.isEmpty() || isWholeNumberText(l.inputValue), l.inputValue);
        // The value must fit in what follows the first 12 characters: a 20-character line allows
        // at most 8.
        FUZZ_CHECK(l.value.size() <= line.size() - 12, line);
        break;
    case Kind::Sleep:
        if (l.failure == Failure::None)
            FUZZ_CHECK(l.waitMs >= kMinimumWaitMs, line);
        if (l.failure == Failure::Conversion)
            FUZZ_CHECK(!valuetext::parseNumber(l.sleepNumber), l.sleepNumber);
        FUZZ_CHECK(l.sleepNumber == trimSpaces(l.sleepNumber), l.sleepNumber);
        break;
    case Kind::SetBit: {
        // weight & (weight - 1) clears the lowest set bit, so 64 & 63 = 0 passes as a single bit,
        // while 96 & 95 = 64 fails.
        FUZZ_CHECK(line.size() == 4, line);
        const int weight = l.value.toInt();
        FUZZ_CHECK(weight > 0 && weight <= 128 && (weight & (weight - 1)) == 0, l.value);
        break;
    }
    case Kind::Loop:
        FUZZ_CHECK(line.size() == 6, line);
        break;
    }
}

void checkScript(const QString& text) {
    const QStringList lines = splitScriptLines(text);
    FUZZ_CHECK(lines.isEmpty() == text.isEmpty(), text);
    // Since joining with CRLF must rebuild the text exactly, lines are split only at CRLF pairs,
    // and a lone "\r" or "\n" stays inside its line.
    FUZZ_CHECK(lines.join(QLatin1String("\r\n")) == text, text); // nothing lost or added
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(QLatin1String("\r\n")), line);
        checkLine(line, true);
        checkLine(line, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // Latin-1 gives one character per byte, while UTF-8 may merge or replace bytes, so one input
    // is tried as two different texts.
    checkScript(QString::fromLatin1(bytes)); // a file: one character per byte
    checkScript(QString::fromUtf8(bytes));   // typed into the box: any character
    return 0;
}
