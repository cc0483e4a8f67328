#include "remote/replylog.h"

bool ReplyLog::append(const QString& line) {
    m_text += line;
    m_text += kLineEnd;
    m_lengths.push_back(line.size() + kLineEnd.size());
    const qsizetype chars = m_text.size() - m_markerLength;
    if (lines() <= kMaxLines && chars <= kMaxChars)
        return false;
    // Down to well below both limits, the newest line always kept.
    qsizetype cut = 0;
    qsizetype left = chars;
    while (m_lengths.size() > 1 &&
           (lines() > kMaxLines - kTrimLines || left > kMaxChars - kMaxChars / 10)) {
        cut += m_lengths.front();
        left -= m_lengths.front();
        m_lengths.pop_front();
        ++m_dropped;
    }
    const QString head = marker(m_dropped);
    m_text = head + m_text.mid(m_markerLength + cut);
    m_markerLength = head.size();
    return true;
}

void ReplyLog::clear() {
    m_text.clear();
    m_lengths.clear();
    m_markerLength = 0;
    m_dropped = 0;
}

QString ReplyLog::marker(qsizetype dropped) {
    return QStringLiteral("... %1 older lines dropped ...").arg(dropped) + kLineEnd;
}
