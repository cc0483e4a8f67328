#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QFile;
class QFileDevice;
class QIODevice;

// Script files: single-byte text, read and written byte for byte (no line-end
// translation, no line end added), so that save then open gives back the same text.

struct ScriptFileResult {
    bool ok = false;
    QString text;  // readScriptFile: the content, one character per byte
    QString error; // when !ok: what went wrong, in words, with the path
};

ScriptFileResult readScriptFile(const QString& path);

// Opens a script file for reading with the checks and messages of readScriptFile;
// streamOk: a pipe (FIFO) will do too, for a reader that takes a line at a time.
ScriptFileResult openScriptFile(const QString& path, QFile& file, bool streamOk = false);
// "PATH could not be read to its end: WHY." (the file's error, or why given in words).
QString unfinishedReadText(const QString& path, const QFileDevice& file);
QString unfinishedReadText(const QString& path, const QString& why);

// A script read one line at a time, split as scriptline::splitScriptLines splits a text
// (CR LF ends a line; an empty file has no line; after a final CR LF comes an empty last
// line). Holds one chunk of the file and the line being read, so memory is bounded by the
// longest line whatever the file's size. Characters are the bytes (Latin-1).
class ScriptLineReader {
public:
    explicit ScriptLineReader(QIODevice& device);
    // The next line; false at the end of the file or when a read failed (failed()).
    bool next(QString* line);
    // The line next() gave last ended at the end of the file, not at a CR LF.
    bool lastWasFinal() const { return m_final; }
    bool failed() const { return m_failed; }
    // Bytes of the file up to the end of the line next() gave last (its CR LF included).
    qint64 position() const { return m_position; }
    // Called before each read of the device, which may wait (a pipe): output made so far
    // can be flushed here.
    std::function<void()> beforeRead;

private:
    QByteArray readSome();

    QIODevice& m_device;
    QByteArray m_chunk;
    qsizetype m_at = 0; // in m_chunk: the first byte not yet in a line
    qint64 m_position = 0;
    bool m_any = false;   // a line was given
    bool m_done = false;  // the device is at its end
    bool m_final = false; // the last line given was the last of the file
    bool m_failed = false;
};

// Through a temporary file renamed into place: a failed save leaves the old file as it was.
// Characters beyond the single-byte range are stored as "?".
ScriptFileResult writeScriptFile(const QString& path, const QString& text);

// The path with the file name's last extension replaced by (or, without a dot in the
// file name, extended with) "." + extension. Only the part after the last "\" or "/"
// counts as the file name.
QString changeExtension(const QString& path, const QString& extension);

// The part after the last "\" or "/" (all of it without either; "" after a trailing one).
QString bareFileName(const QString& text);

// The open and save dialogs' shared state: one filter list, and the filter the user
// chose last, which the next dialog of either window starts with.
struct ScriptDialogState {
    QString filter = QStringLiteral("Keyboard macro (*.kmp)|*.kmp"); // description|pattern...
    int filterIndex = 0;

    // The filter as Qt's dialogs take it: "Keyboard macro (*.kmp)".
    QStringList nameFilters() const;
    QString selectedNameFilter() const;
    void rememberNameFilter(const QString& chosen);

    static ScriptDialogState& shared();
};
