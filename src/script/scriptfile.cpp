#include "script/scriptfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

qsizetype fileNameStart(const QString& path) {
    return qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1;
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

ScriptFileResult failure(const QString& error) {
    ScriptFileResult result;
    result.error = error;
    return result;
}

// Why a file could not be opened, from what the file system says about it.
QString openProblem(const QString& path, const QFileDevice& file, bool writing) {
    const QFileInfo info(path);
    const QFileInfo folder(folderOf(path));
    const QString shown = QDir::toNativeSeparators(path);
    const QString folderShown = QDir::toNativeSeparators(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("The folder %1 does not exist.").arg(folderShown);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a script file.").arg(shown);
    if (!writing && !info.exists())
        return QStringLiteral("The file %1 does not exist.").arg(shown);
    if (!writing && !info.isReadable())
        return QStringLiteral("You may not read %1 (permission denied).").arg(shown);
    if (writing && info.exists() && !info.isWritable())
        return QStringLiteral("%1 is read-only; save under another name.").arg(shown);
    if (writing && !folder.isWritable())
        return QStringLiteral("You may not write in the folder %1 (permission denied); "
                              "choose another folder.")
            .arg(folderShown);
    return QStringLiteral("%1 cannot be opened: %2.").arg(shown, file.errorString());
}

} // namespace

ScriptFileResult readScriptFile(const QString& path) {
    QFile file(path);
    if (path.isEmpty())
        return failure(QStringLiteral("No file name was given."));
    // A pipe would block the open until a writer comes, a device like /dev/zero never
    // ends: only a regular file (or a folder, said below) is opened.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir())
        return failure(QStringLiteral("%1 is a device, pipe or socket, not a script file.")
                           .arg(QDir::toNativeSeparators(path)));
    if (!file.open(QIODevice::ReadOnly))
        return failure(openProblem(path, file, false));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failure(QStringLiteral("%1 could not be read to its end: %2.")
                           .arg(QDir::toNativeSeparators(path), file.errorString()));
    ScriptFileResult result;
    result.ok = true;
    result.text = QString::fromLatin1(bytes);
    return result;
}

ScriptFileResult writeScriptFile(const QString& path, const QString& text) {
    if (path.isEmpty())
        return failure(QStringLiteral("No file name was given."));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(openProblem(path, file, true));
    const QByteArray bytes = text.toLatin1();
    const bool written = file.write(bytes) == bytes.size();
    if (!written || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failure(QStringLiteral("The script could not be saved to %1: %2. The disk may be "
                                      "full; the file there was left as it was.")
                           .arg(QDir::toNativeSeparators(path), reason));
    }
    ScriptFileResult result;
    result.ok = true;
    return result;
}

QString changeExtension(const QString& path, const QString& extension) {
    const qsizetype nameStart = fileNameStart(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= nameStart ? path.left(dot) : path;
    return stem + QLatin1Char('.') + extension;
}

QString bareFileName(const QString& text) {
    return text.mid(fileNameStart(text));
}

QStringList ScriptDialogState::nameFilters() const {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts.at(i);
        const QString& pattern = parts.at(i + 1);
        // Qt reads the patterns from the parentheses of the description.
        filters << (description.contains(QLatin1Char('(') + pattern + QLatin1Char(')'))
                        ? description
                        : description + QLatin1String(" (") + pattern + QLatin1Char(')'));
    }
    return filters;
}

QString ScriptDialogState::selectedNameFilter() const {
    const QStringList filters = nameFilters();
    return filters.value(filterIndex, filters.value(0));
}

void ScriptDialogState::rememberNameFilter(const QString& chosen) {
    const qsizetype index = nameFilters().indexOf(chosen);
    if (index >= 0)
        filterIndex = int(index);
}

ScriptDialogState& ScriptDialogState::shared() {
    static ScriptDialogState state;
    return state;
}
