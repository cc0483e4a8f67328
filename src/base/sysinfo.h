#pragma once

#include <QList>
#include <QStringList>

// Starts the desktop's system-information program, whichever of the known ones is
// installed here.
class SystemInfoLauncher {
public:
    struct Program {
        QString name; // looked up on the search path
        QStringList arguments;
    };
    // The common ones on Linux desktops, in order of preference.
    static QList<Program> commonPrograms();

    // searchDirs empty: PATH.
    explicit SystemInfoLauncher(QList<Program> programs = commonPrograms(),
                                QStringList searchDirs = {});

    // Starts the first program found, on its own; false when none is found or it cannot
    // be started.
    bool start() const;

private:
    QList<Program> m_programs;
    QStringList m_searchDirs;
};
