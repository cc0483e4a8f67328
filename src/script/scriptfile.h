#pragma once

#include <QString>
#include <QStringList>

// Script files: single-byte text, read and written byte for byte (no line-end
// translation, no line end added), so that save then open gives back the same text.

struct ScriptFileResult {
    bool ok = false;
    QString text;  // readScriptFile: the content, one character per byte
    QString error; // when !ok: what went wrong, in words, with the path
};

ScriptFileResult readScriptFile(const QString& path);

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
