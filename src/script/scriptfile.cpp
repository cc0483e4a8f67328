/*
 * Reads and writes script files as single-byte text and puts each failure into words with the
 * path. openScriptFile() refuses devices, and pipes unless streaming is asked for, then opens
 * read-only. readScriptFile() builds on it to load a whole file, while ScriptLineReader pulls one
 * line at a time from an open device in chunks of 64 KiB. writeScriptFile() goes through
 * QSaveFile, so a failed write leaves the old file. Path helpers split the file name at the last
 * slash or backslash, and ScriptDialogState turns a description|pattern string into Qt's dialog
 * filters, held once per process.
 */
#include "script/scriptfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Index just past the last separator of either kind, 0 when there is none: "C:\a/b.kmp" has '\' at
// 2 and '/' at 4, giving 5.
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
    // Checks run from the folder to the file so the first cause that holds is named; only when
    // none applies is Qt's own error string shown.
    const QFileInfo info(path);
    const QFileInfo folder(folderOf(path));
    const QString shown = QDir::toNativeSeparators(path);
    const QString folderShown = QDir::toNativeSeparators(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("The folder %1 does not exist.").arg(folderShown);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a script file.").arg(shown);
    // Existence and readability matter only when reading; a save may create the file.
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

namespace {

// A named pipe: opened only by readers that stream (the open waits for a writer).
bool isPipe(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
#else
    Q_UNUSED(path);
    return false;
#endif
}

constexpr qint64 kChunk = 64 * 1024;

} // namespace

ScriptFileResult openScriptFile(const QString& path, QFile& file, bool streamOk) {
    if (path.isEmpty())
        return failure(QStringLiteral("No file name was given."));
    // A pipe would block the open until a writer comes, a device like /dev/zero never
    // ends: only a regular file (or a folder, said below) is opened, a pipe where asked.
    const QFileInfo info(path);
    // Pipes are looked for only when streaming is allowed, so for readScriptFile() a FIFO falls
    // into the refusal below.
    const bool pipe = streamOk && isPipe(path);
    // A path that does not exist passes this check; open() then fails and openProblem() says which
    // part is missing.
    if (info.exists() && !info.isFile() && !info.isDir() && !pipe)
        return failure(QStringLiteral("%1 is a device, pipe or socket, not a script file.")
                           .arg(QDir::toNativeSeparators(path)));
    file.setFileName(path);
    // Unbuffered where read in chunks: each read is one of the reader's own.
    if (!file.open(streamOk ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly))
        return failure(openProblem(path, file, false));
    ScriptFileResult result;
    result.ok = true;
    return result;
}

QString unfinishedReadText(const QString& path, const QFileDevice& file) {
    return unfinishedReadText(path, file.errorString());
}

QString unfinishedReadText(const QString& path, const QString& why) {
    return QStringLiteral("%1 could not be read to its end: %2.")
        .arg(QDir::toNativeSeparators(path), why);
}

ScriptFileResult readScriptFile(const QString& path) {
    QFile file;
    if (ScriptFileResult opened = openScriptFile(path, file); !opened.ok)
        return opened;
    const QByteArray bytes = file.readAll();
    // The error is checked after readAll(), so a file that could only be read in part is reported
    // rather than loaded.
    if (file.error() != QFileDevice::NoError)
        return failure(unfinishedReadText(path, file));
    ScriptFileResult result;
    result.ok = true;
    // Latin-1 gives one character per byte, matching toLatin1() in writeScriptFile().
    result.text = QString::fromLatin1(bytes);
    return result;
}

ScriptLineReader::ScriptLineReader(QIODevice& device) : m_device(device) {}

QByteArray ScriptLineReader::readSome() {
#ifdef Q_OS_UNIX
    // On a pipe QFile waits until the whole chunk has come; one read(2) gives what has.
    auto* file = qobject_cast<QFile*>(&m_device);
    if (file && file->isSequential() && file->handle() >= 0) {
        QByteArray bytes(kChunk, Qt::Uninitialized);
        ssize_t n;
        do {
            n = ::read(file->handle(), bytes.data(), size_t(kChunk));
        } while (n < 0 && errno == EINTR);
        // n is 0 at the end of input, giving an empty chunk that next() takes as the end; a
        // negative n marks a failure and also gives an empty chunk.
        m_failed = n < 0;
        bytes.truncate(n < 0 ? 0 : qsizetype(n));
        return bytes;
    }
#endif
    return m_device.read(kChunk);
}

bool ScriptLineReader::next(QString* line) {
    if (m_done)
        return false;
    QByteArray text;
    for (;;) {
        const qsizetype end = m_chunk.indexOf("\r\n", m_at);
        if (end >= 0) {
            text.append(m_chunk.constData() + m_at, end - m_at);
            // Position counts the line and its CR LF: with m_at 0 and the CR LF at 2, it grows by
            // 4.
            m_position += end + 2 - m_at;
            m_at = end + 2;
            *line = QString::fromLatin1(text);
            m_any = true;
            return true;
        }
        // The rest joins the line, but a CR at the end may begin the CR LF the next chunk
        // ends.
        qsizetype keep = m_chunk.size();
        // Example: chunk "ab\r" gives "ab" to the line and leaves "\r"; the next read "\ncd" makes
        // "\r\ncd", where the search finds the line end at 0.
        if (keep > m_at && m_chunk.endsWith('\r'))
            --keep;
        text.append(m_chunk.constData() + m_at, keep - m_at);
        m_position += keep - m_at;
        // Consumed bytes are dropped, so m_chunk holds at most a held-back CR plus the latest read
        // while the line so far grows in text.
        m_chunk.remove(0, keep);
        m_at = 0;
        if (beforeRead)
            beforeRead();
        const QByteArray more = readSome();
        const auto* file = qobject_cast<const QFileDevice*>(&m_device);
        // An empty read is the end; a QFileDevice error also ends the reading even when bytes
        // came.
        if (more.isEmpty() || (file && file->error() != QFileDevice::NoError)) {
            m_done = true;
            m_failed = m_failed || (file && file->error() != QFileDevice::NoError);
            text += m_chunk; // a lone CR at the very end
            m_position += m_chunk.size();
            m_chunk.clear();
            // An empty file gives no line, but after "x\r\n" the second call gives an empty final
            // line, because m_any is set; the next call then returns false through m_done.
            if (m_failed || (!m_any && text.isEmpty()))
                return false;
            *line = QString::fromLatin1(text);
            m_final = true;
            return true;
        }
        m_chunk += more;
    }
}

ScriptFileResult writeScriptFile(const QString& path, const QString& text) {
    if (path.isEmpty())
        return failure(QStringLiteral("No file name was given."));
    // QSaveFile writes to a temporary file and replaces the file at path only on commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(openProblem(path, file, true));
    const QByteArray bytes = text.toLatin1();
    // A short write counts as a failure just as a failed commit does.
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
    // A dot before the file name is no extension: "C:\my.dir\run" has its dot at 5, before the
    // name at 10, so it becomes "C:\my.dir\run.kmp", while "run.txt" becomes "run.kmp".
    const QString stem = dot >= nameStart ? path.left(dot) : path;
    return stem + QLatin1Char('.') + extension;
}

QString bareFileName(const QString& text) {
    return text.mid(fileNameStart(text));
}

QStringList ScriptDialogState::nameFilters() const {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in description|pattern pairs; a last part without its pattern is dropped.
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
    // An index beyond the list falls back to the first filter, and to an empty string when there
    // is no filter.
    return filters.value(filterIndex, filters.value(0));
}

void ScriptDialogState::rememberNameFilter(const QString& chosen) {
    const qsizetype index = nameFilters().indexOf(chosen);
    // A filter not in the list leaves the remembered index as it was.
    if (index >= 0)
        filterIndex = int(index);
}

ScriptDialogState& ScriptDialogState::shared() {
    // A function-local static, built on the first call and shared by every caller for the rest of
    // the process.
    static ScriptDialogState state;
    return state;
}
