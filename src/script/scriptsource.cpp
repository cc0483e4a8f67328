/*
 * Supplies a pass's lines one at a time after rewind(). The text source cuts a snapshot of its
 * text by line-start offsets, and the file source counts the lines in one reading, seeks back and
 * reads them again.
 */
#include "script/scriptsource.h"

#include "script/scriptline.h"

#include <limits>

bool TextScriptSource::rewind() {
    // The pass works on a copy of m_next taken here, so text set during a pass affects only later
    // passes.
    m_text = m_next;
    m_starts = scriptline::scriptLineStarts(m_text);
    m_count = int(m_starts.size());
    m_given = 0;
    return true;
}

bool TextScriptSource::next(QString* line) {
    if (m_given >= m_starts.size())
        return false;
    const qsizetype begin = m_starts.at(m_given);
    ++m_given;
    // A line ends two characters before the next start, dropping the CR LF; "A\r\nB" has starts
    // {0, 3}, giving "A" and "B".
    const qsizetype end = m_given < m_starts.size() ? m_starts.at(m_given) - 2 : m_text.size();
    *line = m_text.mid(begin, end - begin);
    return true;
}

std::unique_ptr<FileScriptSource> FileScriptSource::open(const QString& path, QString* error) {
    std::unique_ptr<FileScriptSource> source(new FileScriptSource(path));
    const ScriptFileResult opened = openScriptFile(path, source->m_file);
    if (!opened.ok) {
        if (error)
            *error = opened.error;
        return nullptr;
    }
    return source;
}

bool FileScriptSource::fail(const QString& why) {
    m_error = why;
    // Without a reader, next() returns false until the next rewind().
    m_reader.reset();
    return false;
}

bool FileScriptSource::rewind() {
    m_reader.reset();
    m_given = 0;
    m_count = 0;
    if (!m_file.seek(0))
        return fail(unfinishedReadText(m_path, m_file));
    qint64 count = 0;
    {
        // The counting reader is destroyed at the end of this block, before the second seek.
        ScriptLineReader counter(m_file);
        QString line;
        while (counter.next(&line))
            ++count;
        if (counter.failed())
            return fail(unfinishedReadText(m_path, m_file));
    }
    // The count is kept in qint64 so that a file with too many lines gives an error instead of an
    // overflowed int.
    if (count > std::numeric_limits<int>::max())
        return fail(unfinishedReadText(
            m_path, QStringLiteral("it has more lines than a run can count (%1)").arg(count)));
    if (!m_file.seek(0))
        return fail(unfinishedReadText(m_path, m_file));
    m_count = int(count);
    m_reader.emplace(m_file);
    return true;
}

bool FileScriptSource::next(QString* line) {
    // Reading stops at the counted lines even if the file has grown since the count.
    if (!m_reader || m_given >= m_count)
        return false;
    if (m_reader->next(line)) {
        ++m_given;
        return true;
    }
    if (m_reader->failed())
        return fail(unfinishedReadText(m_path, m_file));
    // The reader ended without a read error, so the file now has fewer lines than it had when it
    // was counted.
    return fail(unfinishedReadText(
        m_path, QStringLiteral("it ended after %1 of the %2 lines it had when the pass began")
                    .arg(m_given)
                    .arg(m_count)));
}
