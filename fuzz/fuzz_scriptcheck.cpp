// The script check beside the recognition: what it says a line does is what the
// interpreter's recognition makes of it, and the fixes it offers are commands.

#include "fuzzcheck.h"
#include "script/scriptdiagnostics.h"

#include <QByteArray>

using namespace scriptdiagnostics;
using scriptline::Failure;
using scriptline::Kind;

namespace {

void checkLine(const QString& line, Mode mode) {
    const bool client = mode == Mode::Client;
    const scriptline::Line truth = scriptline::recognizeLine(line, client);
    const LineReport report = reportLine(line, mode);
    FUZZ_CHECK(report.runsAs.kind == truth.kind, line);
    FUZZ_CHECK(report.runsAs.failure == truth.failure, line);
    FUZZ_CHECK(report.runsAs.value == truth.value, line);
    FUZZ_CHECK(report.runsAs.inputValue == truth.inputValue, line);
    FUZZ_CHECK(!report.effect.isEmpty(), line);
    bool anyError = false;
    for (const Diagnostic& d : diagnose(line, mode)) {
        FUZZ_CHECK(d.line == 1, line);
        FUZZ_CHECK(d.column >= 1 && d.endColumn >= d.column, line);
        FUZZ_CHECK(!d.message.contains(QLatin1Char('\n')), d.message);
        anyError = anyError || d.severity == Severity::Error;
        if (d.replacement.isEmpty() || d.replacement.startsWith(QLatin1Char('#')))
            continue;
        const scriptline::Line fixed = scriptline::recognizeLine(d.replacement, client);
        const QString upper = d.replacement.toUpper();
        FUZZ_CHECK((fixed.kind != Kind::Nothing && fixed.failure == Failure::None) ||
                       upper == QLatin1String("START IGNORE") ||
                       upper == QLatin1String("END IGNORE"),
                   d.replacement);
    }
    if (truth.failure != Failure::None)
        FUZZ_CHECK(anyError, line); // a failing line is never left without an error
}

void checkScript(const QString& text) {
    const QStringList lines = scriptline::splitScriptLines(text);
    for (const Mode mode : {Mode::Client, Mode::Server}) {
        int last = 0;
        for (const Diagnostic& d : diagnose(text, mode)) {
            FUZZ_CHECK(d.line >= last && d.line <= lines.size(), text);
            FUZZ_CHECK(d.endColumn >= d.column, text);
            last = d.line;
        }
        if (lines.size() <= 64) {
            for (const QString& line : lines)
                checkLine(line, mode);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkScript(QString::fromLatin1(bytes)); // a file: one character per byte
    checkScript(QString::fromUtf8(bytes));   // typed into the box: any character
    return 0;
}
