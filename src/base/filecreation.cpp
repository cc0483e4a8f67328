/*
 * Checks the folder that would hold path and returns the first problem found. The checks run in
 * order: that the folder exists, that it is a folder, and that it is writable, then that its disk
 * is writable and has space left.
 */
#include "base/filecreation.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

QString fileCreationProblem(const QString& path) {
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const QString name = QDir::toNativeSeparators(folder.absoluteFilePath());
    if (!folder.exists())
        return QStringLiteral("the folder %1 does not exist").arg(name);
    if (!folder.isDir())
        return QStringLiteral("%1 is a file, not a folder").arg(name);
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 is read-only").arg(name);
    const QStorageInfo storage(folder.absoluteFilePath());
    if (storage.isReadOnly())
        return QStringLiteral("the disk holding %1 is read-only").arg(name);
    // Storage that QStorageInfo could not read is never reported as full.
    if (storage.isValid() && storage.bytesAvailable() <= 0)
        return QStringLiteral("the disk holding %1 is full").arg(name);
    return QString();
}
