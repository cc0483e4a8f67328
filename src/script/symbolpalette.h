#pragma once

#include <QString>

// A field of an inserted template to type over: where it starts in the inserted text and
// its length (0: nothing to type).
struct SymbolField {
    int start = 0;
    int length = 0;
};

namespace symbolpalette {
// IF INP / IF INR read fixed columns: a whole line with three-digit fields, the input
// value (the status byte of nothing grounded) to type over, then the output value.
inline bool isIfTemplate(const QString& caption) {
    return caption == QLatin1String("IF INP") || caption == QLatin1String("IF INR");
}
} // namespace symbolpalette

// The line a palette button inserts: its caption and CR LF; "<blank line>" (any caption
// starting with "<") inserts CR LF alone; IF INP and IF INR a line the checker accepts,
// "IF INP 127 000P".
inline QString symbolInsertText(const QString& caption) {
    if (caption.startsWith(QLatin1Char('<')))
        return QStringLiteral("\r\n");
    if (symbolpalette::isIfTemplate(caption))
        return caption + QStringLiteral(" 127 000P\r\n");
    return caption + QStringLiteral("\r\n");
}

// The field of symbolInsertText(caption) to select for typing.
inline SymbolField symbolField(const QString& caption) {
    if (symbolpalette::isIfTemplate(caption))
        return {7, 3};
    return {};
}
