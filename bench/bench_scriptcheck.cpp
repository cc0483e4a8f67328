// The script check on a 200,000-line script: clean lines, lines full of traps, and the
// same clean text with LF-only line ends (one line), beside the bare line recognition of
// the same text. One run prints every figure side by side.

#include "script/scriptdiagnostics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kLines = 200000;

QString repeated(const QStringList& pattern, const QString& lineEnd) {
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines << pattern.at(i % pattern.size());
    return lines.join(lineEnd);
}

// The best of a few runs, in seconds: the least disturbed by other work on the machine.
double best(const std::function<qsizetype()>& work, qsizetype* result) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        *result = work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

void row(const char* name, const QString& text) {
    qsizetype recognised = 0;
    const double bare = best(
        [&] {
            qsizetype commands = 0;
            for (const QString& line : scriptline::splitScriptLines(text))
                commands += scriptline::recognizeLine(line, true).kind != scriptline::Kind::Nothing;
            return commands;
        },
        &recognised);
    qsizetype found = 0;
    const double client = best(
        [&] { return scriptdiagnostics::diagnose(text, scriptdiagnostics::Mode::Client).size(); },
        &found);
    qsizetype foundServer = 0;
    const double server = best(
        [&] { return scriptdiagnostics::diagnose(text, scriptdiagnostics::Mode::Server).size(); },
        &foundServer);
    std::printf("%-28s %10.3f %10.3f %10.3f %8.1fx %10lld\n", name, bare, client, server,
                client / std::max(bare, 1e-9), static_cast<long long>(found));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const QStringList clean{"# running light", "SLEEP 100MS", "DEC 1P", "IF INP 095 085P", "{D3}",
                            "SLEEP 2",         "dec 128p",    "PAUSE"};
    const QStringList traps{"PAUSE ",    " DEC 5P",         "IF INP 95 255P", "SLEEP 5M",
                            "SLEEP 5MS", "DEC 300P",        "DEC 5",          "SLEPP 5",
                            "PASUE",     "hello world",     "DEC5P",          "IF IMP 095 085P",
                            "{D8}",      "IF INR 119 255P", "DEC\t7P",        "DEC -1P"};
    std::printf("script check, %d lines; seconds (best of 3)\n", kLines);
    std::printf("%-28s %10s %10s %10s %9s %10s\n", "script", "recognise", "client", "server",
                "ratio", "flagged");
    row("clean, CR LF", repeated(clean, QStringLiteral("\r\n")));
    row("every line a trap, CR LF", repeated(traps, QStringLiteral("\r\n")));
    row("clean, LF only (one line)", repeated(clean, QStringLiteral("\n")));
    return 0;
}
