/*
 * Starts, as a detached process, the first of a preferred list of system-information programs
 * found in the search folders.
 */
#include "base/sysinfo.h"

#include <QProcess>
#include <QStandardPaths>

QList<SystemInfoLauncher::Program> SystemInfoLauncher::commonPrograms() {
    return {
        {QStringLiteral("hardinfo2"), {}},   // the maintained successor of hardinfo
        {QStringLiteral("hardinfo"), {}},    // GTK system profiler
        {QStringLiteral("kinfocenter"), {}}, // KDE Info Center
        {QStringLiteral("cpu-x"), {}},       // processor, board, memory, graphics
        {QStringLiteral("lshw-gtk"), {}},    // hardware lister
    };
}

SystemInfoLauncher::SystemInfoLauncher(QList<Program> programs, QStringList searchDirs)
    : m_programs(std::move(programs)), m_searchDirs(std::move(searchDirs)) {}

// Programs are tried in list order and only the first one found is started; if that start fails,
// false comes back without trying the later ones.
bool SystemInfoLauncher::start() const {
    for (const Program& program : m_programs) {
        const QString path = QStandardPaths::findExecutable(program.name, m_searchDirs);
        if (!path.isEmpty())
            return QProcess::startDetached(path, program.arguments);
    }
    return false;
}
