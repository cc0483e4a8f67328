#pragma once

#include <QStringList>

class QTextStream;

// velumor --check FILE...: the diagnostics of script files, one per output line as
// FILE:LINE:COLUMN: severity: message. No display, no settings, no port.
namespace scriptcheck {

// Whether the command line asks for the check (decided before any application object).
bool wanted(int argc, char* argv[]);

// arguments as QCoreApplication::arguments() gives them. Returns the exit code: 0 when no
// error was found, 1 when one was, 2 on bad options or a file that cannot be read.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace scriptcheck
