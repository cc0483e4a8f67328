#pragma once

#include "base/fileassociation.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

// The freedesktop.org way, for the current user only: a shared-MIME-info package that
// names "*.kmp", a desktop entry that opens such a file with the program, that entry made
// the default for the type in mimeapps.list, and both databases refreshed.
class XdgFileAssociation : public FileAssociation {
    Q_OBJECT
public:
    // Where files go and where the refresh tools are looked for; an empty member means
    // the user's XDG data folder, XDG config folder and PATH.
    struct Places {
        QString dataHome;
        QString configHome;
        QStringList toolDirs;
    };

    static const QString kMimeType;  // the "TovekParallelControl" type
    static const QString kDesktopId; // the desktop entry's file name

    explicit XdgFileAssociation(Places places = {}, QObject* parent = nullptr);
    ~XdgFileAssociation() override;

    void start(const QString& program) override;

    QString mimePackagePath() const;
    QString desktopEntryPath() const;
    QString mimeAppsPath() const;
    // A refresh tool that runs longer than this is stopped and counted as failed.
    void setToolTimeout(int ms) { m_toolTimeout.setInterval(ms); }

    static QString mimePackage();
    static QString desktopEntry(const QString& program);
    // One Exec argument, quoted and escaped where the desktop entry format requires it.
    static QString quoteExecArgument(const QString& argument);
    // mimeApps with desktopId as the default application of mimeType; other lines kept.
    static QString withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                                          const QString& desktopId);

private:
    struct Tool {
        QString name;
        QString package;
        QString folder;
    };
    QString dataHome() const;
    QString configHome() const;
    bool writeFiles(const QString& program);
    void runNextTool();
    void toolDone();
    void finish();

    Places m_places;
    QList<Tool> m_tools;
    QPointer<QProcess> m_process;
    QTimer m_toolTimeout;
    bool m_timedOut = false;
    AssociationResult m_result;
};
