#include "base/notifier.h"

#include <cstdio>

namespace {
void printLine(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
}
QString oneLine(const QString& caption, const QString& text) {
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    return caption + QLatin1String(": ") + flat;
}
} // namespace

void ConsoleNotifier::remember(const QString& line) {
    said << line;
    // A server may run for months: keep the recent lines only.
    if (said.size() > kKept)
        said.removeFirst();
}

void ConsoleNotifier::message(const QString& caption, const QString& text, Icon) {
    const QString line = oneLine(caption, text);
    remember(line);
    if (!quiet)
        printLine(line);
}

bool ConsoleNotifier::ask(const QString& caption, const QString& text, bool defaultYes) {
    const bool yes = overrideAnswer ? answer : defaultYes;
    const QString line =
        oneLine(caption, text) + (yes ? QLatin1String(" [Yes]") : QLatin1String(" [No]"));
    remember(line);
    if (!quiet)
        printLine(line);
    return yes;
}

Notifier::SaveAnswer ConsoleNotifier::askToSave(const QString& caption, const QString& text) {
    static const char* const names[] = {" [Save]", " [Discard]", " [Cancel]"};
    const QString line = oneLine(caption, text) + QLatin1String(names[int(saveAnswer)]);
    remember(line);
    if (!quiet)
        printLine(line);
    return saveAnswer;
}

void ConsoleNotifier::beep() {
    ++beeps;
    if (!quiet) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}
