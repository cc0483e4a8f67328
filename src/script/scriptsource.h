#pragma once

#include "script/scriptfile.h"

#include <QFile>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

// Where the lines of a run's pass come from: the script box's text, or a file read from
// its start at each pass. Lines are split as scriptline::splitScriptLines splits a text.
// A pass begins with rewind(), which counts its lines, then takes them in order with
// next(). Owned and used by the interpreter, on its thread.
class ScriptSource {
public:
    virtual ~ScriptSource() = default;

    // Begins a pass at the first line; false when the source cannot be read (error()).
    virtual bool rewind() = 0;
    // The pass's next line; false when it cannot be read (error()). Called at most
    // lineCount() times a pass.
    virtual bool next(QString* line) = 0;

    // The lines of the pass rewind() began.
    int lineCount() const { return m_count; }
    // Why the last rewind() or next() failed, in words.
    QString error() const { return m_error; }

protected:
    int m_count = 0;
    QString m_error;
};

// A copy of a text as it was when the pass began (shared with its owner until either
// changes) and where each line begins.
class TextScriptSource : public ScriptSource {
public:
    void setText(const QString& text) { m_next = text; }
    bool rewind() override;
    bool next(QString* line) override;

private:
    QString m_next; // the text the next pass reads
    QString m_text;
    QVector<qsizetype> m_starts;
    int m_given = 0;
};

// A script file, opened once for the run and read from its start at each pass through a
// ScriptLineReader, so an edit to the file reaches the next pass and memory is bounded by
// the longest line. Each pass reads the file twice: once to count its lines, once to run
// them; a file that holds fewer lines than counted when the pass reads them is a failure,
// never a shorter pass.
class FileScriptSource : public ScriptSource {
public:
    // A pipe is refused: a pass must be able to read the file again from its start.
    static std::unique_ptr<FileScriptSource> open(const QString& path, QString* error);

    bool rewind() override;
    bool next(QString* line) override;

private:
    explicit FileScriptSource(const QString& path) : m_path(path) {}
    bool fail(const QString& why);

    QString m_path;
    QFile m_file;
    std::optional<ScriptLineReader> m_reader;
    int m_given = 0;
};
