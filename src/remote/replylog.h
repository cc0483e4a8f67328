#pragma once

#include <QString>
#include <deque>

// The log of received messages, one line each (the text and CR LF). It keeps every
// line up to kMaxLines lines or kMaxChars characters; past that the oldest lines go,
// kTrimLines at a time so that the text is rebuilt rarely, and a first line
// "... N older lines dropped ..." says how many went.
class ReplyLog {
public:
    static constexpr qsizetype kMaxLines = 10000;
    static constexpr qsizetype kTrimLines = 1000;
    static constexpr qsizetype kMaxChars = 4 * 1024 * 1024;
    static inline const QString kLineEnd = QStringLiteral("\r\n");

    // Adds text and CR LF at the end. Returns false when that was all, true when
    // older lines went and the whole text changed.
    bool append(const QString& line);
    void clear();
    const QString& text() const { return m_text; }
    qsizetype lines() const { return qsizetype(m_lengths.size()); } // without the marker
    qsizetype dropped() const { return m_dropped; }
    static QString marker(qsizetype dropped);

private:
    QString m_text;
    std::deque<qsizetype> m_lengths; // of each kept line, CR LF included
    qsizetype m_markerLength = 0;
    qsizetype m_dropped = 0;
};
