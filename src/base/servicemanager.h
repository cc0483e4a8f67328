#pragma once

#include <QByteArray>
#include <QString>

// The service manager (systemd) a headless program may run under: readiness through
// sd_notify, and the priority of each line written to standard error when that is the
// journal. Outside a service every call here is a no-op and lines stay as they are.
namespace servicemanager {

// Syslog levels, as sd-daemon.h numbers them.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// READY=1 (with STATUS=status when given) once the service does its work; STOPPING=1 when
// it starts to shut down. Nothing happens without NOTIFY_SOCKET (or without libsystemd).
void notifyReady(const QString& status = QString());
void notifyStopping();

// Whether standard error is a journal stream: JOURNAL_STREAM names its device and inode.
// Read once, at the first call.
bool stderrIsJournal();
// One line for standard error, without its newline: "<N>" before text when stderr is the
// journal, so the journal files it at that priority; text as it is everywhere else.
QByteArray stderrLine(Priority priority, const QString& text);
// The same for a given answer of stderrIsJournal (tests).
QByteArray stderrLine(Priority priority, const QString& text, bool journal);
// Writes stderrLine and a newline to standard error and flushes it.
void printLine(Priority priority, const QString& text);

} // namespace servicemanager
