/*
 * Starts a script-file registration that owns itself and tells the user how it ended. The caller's
 * unique_ptr is released, and the job deletes itself with deleteLater from its finished handler.
 * On success the handler stores the program's folder under "Associate" and shows any notes.
 */
#include "base/fileassociation.h"

#include "base/notifier.h"
#include "base/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const QString kCaption = QStringLiteral("Velumor");
}

QString runningProgram() {
    const QString path = QCoreApplication::applicationFilePath();
    // canonicalFilePath is empty when the path cannot be resolved, and then the unresolved path is
    // used.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

FileAssociation* AssociateScriptFiles(SettingsStore& settings, Notifier& notifier,
                                      std::unique_ptr<FileAssociation> association,
                                      const QString& program) {
    // From here the job is deleted only by the deleteLater in its finished handler.
    FileAssociation* job = association.release();
    QObject::connect(
        job, &FileAssociation::finished, job,
        [&settings, &notifier, job, program](const AssociationResult& result) {
            job->deleteLater();
            if (!result.made) {
                notifier.message(kCaption,
                                 QStringLiteral("The file association could not be made: ") +
                                     result.failure,
                                 Notifier::Icon::Exclamation);
                return;
            }
            // This stores the folder holding the program, not the program's own path.
            settings.write(QStringLiteral("Associate"),
                           QDir::toNativeSeparators(QFileInfo(program).absolutePath()));
            QString text = QStringLiteral("The file association has been made!");
            if (!result.notes.isEmpty())
                text += QStringLiteral("\n\n") + result.notes.join(QLatin1Char('\n'));
            notifier.message(kCaption, text, Notifier::Icon::None);
        });
    job->start(program);
    return job;
}
