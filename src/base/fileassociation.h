#pragma once

#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <memory>

class Notifier;
class SettingsStore;

// How a registration of script files ended.
struct AssociationResult {
    bool made = false; // every step that ran succeeded
    QString failure;   // what failed, in words; "" when made
    QStringList notes; // steps left out (a tool that is not installed), in words
};
Q_DECLARE_METATYPE(AssociationResult)

// Registers script files (".kmp", type "TovekParallelControl", described as "Tovek
// Parallel Pro") with the desktop, so that opening one starts the program with the
// file's path as its one argument.
class FileAssociation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts registering program; finished() always follows from the event loop.
    virtual void start(const QString& program) = 0;

Q_SIGNALS:
    void finished(const AssociationResult& result);
};

// The desktop's own mechanism on this platform.
std::unique_ptr<FileAssociation> createFileAssociation();

// The running executable, links resolved.
QString runningProgram();

// Registers script files for program, writes "Associate" with the program's folder and
// tells the user how it went: "The file association has been made!" only when every
// step succeeded. It runs on its own and deletes association when done; the returned
// pointer lets a caller watch finished().
FileAssociation*
AssociateScriptFiles(SettingsStore& settings, Notifier& notifier,
                     std::unique_ptr<FileAssociation> association = createFileAssociation(),
                     const QString& program = runningProgram());
