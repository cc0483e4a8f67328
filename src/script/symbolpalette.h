#pragma once

#include <QString>

// The line a palette button inserts: its caption and CR LF; "<blank line>" (any caption
// starting with "<") inserts CR LF alone.
inline QString symbolInsertText(const QString& caption) {
    if (caption.startsWith(QLatin1Char('<')))
        return QStringLiteral("\r\n");
    return caption + QStringLiteral("\r\n");
}
