/*
 * ConsoleNotifier turns each message, question and save prompt into one flattened "caption: text"
 * line, appends it to a bounded history in said, and prints it through servicemanager unless quiet
 * is set. Questions never wait for input: ask takes defaultYes unless overrideAnswer selects
 * answer, and askToSave returns saveAnswer. The chosen answer is appended in brackets, so the
 * history shows what was decided. beep only counts and writes a BEL character.
 */
#include "base/notifier.h"

#include "base/servicemanager.h"

#include <cstdio>

namespace {
// What the journal files a message box's line under.
servicemanager::Priority priorityOf(Notifier::Icon icon) {
    // Critical maps to Error, Exclamation to Warning and Question to Notice; None and Information
    // fall through to Info.
    switch (icon) {
    case Notifier::Icon::Critical:
        return servicemanager::Priority::Error;
    case Notifier::Icon::Exclamation:
        return servicemanager::Priority::Warning;
    case Notifier::Icon::Question:
        return servicemanager::Priority::Notice;
    default:
        return servicemanager::Priority::Info;
    }
}
QString oneLine(const QString& caption, const QString& text) {
    QString flat = text;
    // "\r\n" is replaced before the lone '\n', so a CRLF line end becomes one space rather than
    // two.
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

void ConsoleNotifier::message(const QString& caption, const QString& text, Icon icon) {
    const QString line = oneLine(caption, text);
    remember(line);
    if (!quiet)
        servicemanager::printLine(priorityOf(icon), line);
}

bool ConsoleNotifier::ask(const QString& caption, const QString& text, bool defaultYes) {
    const bool yes = overrideAnswer ? answer : defaultYes;
    const QString line =
        oneLine(caption, text) + (yes ? QLatin1String(" [Yes]") : QLatin1String(" [No]"));
    remember(line);
    if (!quiet)
        servicemanager::printLine(servicemanager::Priority::Notice, line);
    return yes;
}

Notifier::SaveAnswer ConsoleNotifier::askToSave(const QString& caption, const QString& text) {
    static const char* const names[] = {" [Save]", " [Discard]", " [Cancel]"};
    // The index is the enum's value, so the names must stay in the order Save, Discard, Cancel.
    const QString line = oneLine(caption, text) + QLatin1String(names[int(saveAnswer)]);
    remember(line);
    if (!quiet)
        servicemanager::printLine(servicemanager::Priority::Notice, line);
    return saveAnswer;
}

void ConsoleNotifier::beep() {
    ++beeps;
    if (!quiet) {
        // BEL is flushed at once, so it is not held in a buffer behind later output.
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}
