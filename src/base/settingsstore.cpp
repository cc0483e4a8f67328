/*
 * Reads and writes single string keys of an INI file by hand, keeping every other line as it is.
 * Each read or write loads the whole file with readFile, runs scan to find the key's line, the
 * place a new key would go and any lines it cannot parse, then either decodes the value with
 * valueText, unescapeValue and readValue or splices one line built by escapeKey and escapeValue
 * into the bytes. A write holds a lock file around reading, splicing and the atomic replace, and
 * refuses to touch a file that did not read whole. Problems are reported through tell, which keeps
 * and signals only the first until allWell clears it.
 */
#include "base/settingsstore.h"

#include "base/filecreation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringEncoder>

// The INI text as QSettings' IniFormat reads and writes it for strings: keys
// percent-encoded ("%20", "%U20ac", "\" for "/"), values unquoted unless they hold ";", ","
// or "=" or start or end with a blank, C escapes inside, an unquoted ";" starting a
// comment, "," outside quotes making a list, a leading "@" doubled. Besides, a line
// starting with "#" is a comment here (QSettings takes the whole file as damaged).
namespace {
// The only section whose keys are read or written; a header is compared after unescapeKey, so a
// percent-escaped spelling of the same name matches too.
const QString kSection = QStringLiteral("Settings");
// How long write waits for the lock file before it reports the save as failed.
constexpr int kLockWaitMs = 5000;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Value 0 to 15 of a hex digit, -1 for anything else; used both to read "\x" escapes and to decide
// when escapeValue must escape a following character.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Backslash becomes "/", "%XX" two hex digits and "%UXXXX" four hex digits become one UTF-16 unit,
// everything else is UTF-8 text. Example: "a%20b\c" gives "a", then "%20" a space, then "b", then
// "/" and "c": "a b/c".
QString unescapeKey(QByteArrayView key) {
    QString result;
    qsizetype i = 0;
    while (i < key.size()) {
        const char ch = key[i];
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch == '%' && i + 1 < key.size()) {
            const qsizetype first = key[i + 1] == 'U' ? i + 2 : i + 1;
            const int digits = key[i + 1] == 'U' ? 4 : 2;
            // With too few bytes left or non-hex digits, ok is false and the "%" falls through to
            // be copied as plain text.
            bool ok = first + digits <= key.size();
            const uint code = ok ? key.sliced(first, digits).toUInt(&ok, 16) : 0;
            if (ok) {
                result += QChar(char16_t(code));
                i = first + digits;
                continue;
            }
        }
        // j starts past i, so a "%" that did not decode is copied with the run after it and the
        // loop always advances.
        qsizetype j = i + 1;
        while (j < key.size() && key[j] != '%' && key[j] != '\\')
            ++j;
        result += QString::fromUtf8(key.sliced(i, j - i));
        i = j;
    }
    return result;
}

// Inverse of unescapeKey, one UTF-16 unit at a time: letters, digits, "_", "-" and "." stay, "/"
// becomes a backslash, other units up to 0xFF become "%XX" in upper-case hex, the rest "%UXXXX".
// Example: "a b/€" gives "a%20b\%U20AC".
QByteArray escapeKey(const QString& key) {
    QByteArray result;
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == '/')
            result += '\\';
        else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '_' || ch == '-' || ch == '.')
            result += char(ch);
        else if (ch <= 0xFF)
            result += '%' + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
        else
            result += "%U" + QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
    }
    return result;
}

// The value text up to an unquoted ";" (a comment), blanks around it removed.
QByteArrayView valueText(QByteArrayView text) {
    bool quoted = false;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        // A backslash skips the byte after it, so an escaped quote or ";" neither toggles quoting
        // nor ends the value.
        if (ch == '\\')
            ++i;
        else if (ch == '"')
            quoted = !quoted;
        else if (ch == ';' && !quoted)
            break;
    }
    // A backslash as the last byte carries i one past the end, hence the min.
    return text.first(std::min(i, text.size())).trimmed();
}

// The string a value's text stands for; nullopt when it is a list (unquoted ",").
std::optional<QString> unescapeValue(QByteArrayView text) {
    QString result;
    bool quoted = false;
    bool anyQuote = false;
    qsizetype keepTo = 0; // blanks after this (unquoted, unescaped) are dropped at the end
    qsizetype i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        // Quotes are dropped from the result; blanks right after a closing quote are skipped.
        if (ch == '"') {
            quoted = !quoted;
            anyQuote = true;
            ++i;
            if (!quoted)
                while (i < text.size() && isBlank(text[i]))
                    ++i;
            keepTo = result.size();
            continue;
        }
        // An unquoted "," makes the value a list; nullopt lets readValue return the written text
        // instead.
        if (ch == ',' && !quoted)
            return std::nullopt;
        // Copies the plain run up to the next backslash, quote or comma in one piece.
        if (ch != '\\') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j] != '\\' && text[j] != '"' && text[j] != ',')
                ++j;
            result += QString::fromUtf8(text.sliced(i, j - i));
            if (quoted)
                keepTo = result.size();
            i = j;
            continue;
        }
        // A backslash at the very end is dropped.
        if (++i >= text.size())
            break;
        const char code = text[i++];
        static const char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
        bool done = false;
        for (const auto& e : kEscapes)
            if (code == e[0]) {
                result += QLatin1Char(e[1]);
                done = true;
                break;
            }
        // "\x" takes every hex digit that follows, not a fixed count: "\x41" gives "A". An escape
        // letter matching no rule here is dropped together with its backslash.
        if (!done && code == 'x' && i < text.size() && hexValue(text[i]) >= 0) {
            char16_t value = 0;
            while (i < text.size() && hexValue(text[i]) >= 0)
                value = char16_t((value << 4) + hexValue(text[i++]));
            result += QChar(value);
        } else if (!done && code >= '0' && code <= '7') {
            char16_t value = char16_t(code - '0');
            while (i < text.size() && text[i] >= '0' && text[i] <= '7')
                value = char16_t((value << 3) + (text[i++] - '0'));
            result += QChar(value);
        }
        keepTo = result.size();
    }
    // Trailing blanks are trimmed only from a value without any quote, and never back past keepTo,
    // the end of the last escape, so an escaped trailing "\t" stays.
    if (!anyQuote) {
        qsizetype end = result.size();
        while (end > keepTo && isBlank(char(result.at(end - 1).unicode())))
            --end;
        result.truncate(end);
    }
    return result;
}

// What a key's value reads as: the string QSettings gives, or for what it reads as
// something else (a list "ab,cd", a typed "@Rect(...)") the text as it stands.
QString readValue(QByteArrayView text) {
    const QByteArrayView written = valueText(text);
    const std::optional<QString> value = unescapeValue(written);
    if (!value)
        return QString::fromUtf8(written);
    const QString& s = *value;
    if (!s.startsWith(QLatin1Char('@')))
        return s;
    // "@String(a)" gives "a", the typed forms give their written text unchanged, "@@x" gives "@x"
    // (undoing escapeValue's doubling), and any other "@" value stays as decoded.
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@String(")))
            return s.sliced(8).chopped(1);
        for (const char* typed : {"@ByteArray(", "@Variant(", "@DateTime(", "@Rect(", "@Size(",
                                  "@Point(", "@Invalid()"})
            if (s.startsWith(QLatin1String(typed)))
                return QString::fromUtf8(written);
    }
    return s.startsWith(QLatin1String("@@")) ? s.sliced(1) : s;
}

QByteArray escapeValue(const QString& value) {
    // A leading "@" is doubled so readValue does not take the value for a typed one.
    const QString s = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    QByteArray result;
    result.reserve(s.size() + 2);
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    bool needsQuotes = false;
    bool escapeNextIfDigit = false; // "\x1" then "f" would read as "\x1f"
    for (const QChar qch : s) {
        const char16_t ch = qch.unicode();
        // These characters would be read as a comment, a list separator or the key's end, so they
        // force quotes.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // After "\0" or a short "\x" escape, a following hex-digit character is written as "\x"
        // too, and the flag stays set for the next one. Example: U+0001 then "f" gives "\x1\x66",
        // which reads back as those two characters.
        if (escapeNextIfDigit && ch < 0x80 && hexValue(char(ch)) >= 0) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            // Other control characters become "\x" with lower-case hex and no padding.
            if (ch <= 0x1F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += toUtf8(QStringView(&qch, 1));
            }
        }
    }
    // Only a space can be left raw at either end (tabs are escaped), and the reader would trim it
    // without quotes.
    if (needsQuotes || result.startsWith(' ') || result.endsWith(' '))
        result = '"' + result + '"';
    return result;
}

struct FileText {
    QByteArray bytes;
    QString error; // "": read (or absent, which reads as empty)
};

// An absent file reads as empty with no error, so a first write creates it; a folder at the path
// is an error.
FileText readFile(const QString& path) {
    FileText f;
    const QFileInfo info(path);
    if (!info.exists())
        return f;
    if (info.isDir()) {
        f.error = QStringLiteral("a folder stands at its path");
        return f;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        f.error = file.errorString();
        return f;
    }
    f.bytes = file.readAll();
    if (file.error() != QFile::NoError)
        f.error = file.errorString();
    return f;
}

// One pass over the lines: the key's last line in a [Settings] section, where a new key
// goes, and the lines that are neither blank, comment, section nor key=value.
struct Scan {
    int firstBadLine = 0; // 1-based; 0: every line understood
    int badLines = 0;
    qsizetype keyBegin = -1; // the key's line, without its line end
    qsizetype keyEnd = -1;
    QByteArrayView value;    // after its "="
    qsizetype insertAt = -1; // after the last line of the last [Settings] section's keys
    // "\r\n" when the first line ends in a carriage return; used for every line a write adds.
    QByteArray newline = "\n";
};

// Splits at each '\n' and tests each trimmed line in turn: blank or comment, section header,
// key=value, or bad.
Scan scan(QByteArrayView data, const QString& key) {
    Scan s;
    bool inSection = false;
    int number = 0;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype newline = data.indexOf('\n', pos);
        const qsizetype end = newline < 0 ? data.size() : newline;
        const qsizetype next = newline < 0 ? data.size() : newline + 1;
        QByteArrayView line = data.sliced(pos, end - pos);
        ++number;
        // Only the first line decides the newline for added lines and has a fixed three-byte
        // prefix removed before it is parsed.
        if (number == 1) {
            if (line.endsWith('\r'))
                s.newline = "\r\n";
            if (line.startsWith("\xEF\xBB\xBF"))
                line = line.sliced(3);
        }
        const QByteArrayView t = line.trimmed();
        // Counts a bad line and remembers the number of the first one.
        const auto bad = [&s, number] {
            if (s.badLines++ == 0)
                s.firstBadLine = number;
        };
        if (t.isEmpty() || t.front() == '#' || t.front() == ';') {
            // blank or a comment
        } else if (t.front() == '[') {
            // A header without "]" is bad and also ends the current section; one with an empty or
            // unknown name just ends it.
            const qsizetype close = t.indexOf(']');
            // A section whose name cannot be told holds nothing of ours.
            inSection = close > 0 && unescapeKey(t.sliced(1, close - 1)) == kSection;
            if (close < 0)
                bad();
            // insertAt lands right under the header, so an empty section gets its first key there;
            // every key line in the section moves it further down. With several such sections, the
            // last one wins.
            if (inSection)
                s.insertAt = next;
        } else if (const qsizetype equals = t.indexOf('='); equals <= 0) {
            bad();
        } else if (inSection) {
            s.insertAt = next;
            // When a key appears twice the last line wins, since each match overwrites these
            // fields.
            if (unescapeKey(t.first(equals).trimmed()) == key) {
                s.keyBegin = pos;
                // keyEnd stops before a carriage return, so a replaced line keeps its own "\r\n".
                s.keyEnd = line.endsWith('\r') ? end - 1 : end;
                s.value = t.sliced(equals + 1);
            }
        }
        pos = next;
    }
    return s;
}

QString damagedText(const QString& path, const Scan& s) {
    const QString more =
        s.badLines > 1 ? QStringLiteral(" (and %1 more)").arg(s.badLines - 1) : QString();
    return QStringLiteral("The settings file %1 is damaged: line %2%3 cannot be read. The "
                          "settings on its other lines are kept and used; the file is not "
                          "saved to until it is repaired. Repair the line or delete the file.")
        .arg(QDir::toNativeSeparators(path))
        .arg(s.firstBadLine)
        .arg(more);
}

QString unreadableText(const QString& path, const QString& why) {
    return QStringLiteral("The settings file %1 cannot be read (%2); check its permissions. "
                          "The program goes on with empty settings.")
        .arg(QDir::toNativeSeparators(path), why);
}

QString unwritableText(const QString& path, const QString& why) {
    return QStringLiteral("The settings file %1 cannot be written: %2. The change is not "
                          "saved.")
        .arg(QDir::toNativeSeparators(path), why);
}
} // namespace

QString SettingsStore::defaultFileName() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(dir).filePath(QStringLiteral("velumor/Tovek Pin Control.ini"));
}

// The path comes from the argument, then VELUMOR_SETTINGS, then the default, and is made absolute
// once so a later change of working folder does not move it; its folder is created up front.
SettingsStore::SettingsStore(const QString& path, QObject* parent) : QObject(parent) {
    m_path = path;
    if (m_path.isEmpty())
        m_path = qEnvironmentVariable("VELUMOR_SETTINGS");
    if (m_path.isEmpty())
        m_path = defaultFileName();
    m_path = QFileInfo(m_path).absoluteFilePath();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
}

SettingsStore::~SettingsStore() = default;

// Only the first problem since the last allWell is stored and signalled; later ones are dropped
// until it clears.
void SettingsStore::tell(Access access, const QString& text) {
    if (!m_problem.isEmpty())
        return;
    m_problem = text;
    m_problemAccess = access;
    Q_EMIT problemFound(m_problem);
}

// Example: a read problem is cleared by the next good read; a write problem survives good reads
// and is cleared only by a successful write, which clears either kind.
void SettingsStore::allWell(Access access) {
    // Repaired: a new problem is told again. A good read says nothing about writing.
    if (access == Access::Write || m_problemAccess == access)
        m_problem.clear();
}

// Reads the file afresh on each call; a key found on a good line is returned even when other lines
// are damaged.
QString SettingsStore::read(const QString& key, bool* whole) {
    const FileText file = readFile(m_path);
    if (!file.error.isEmpty()) {
        tell(Access::Read, unreadableText(m_path, file.error));
        if (whole)
            *whole = false;
        return QString();
    }
    const Scan s = scan(file.bytes, key);
    if (s.badLines > 0)
        tell(Access::Read, damagedText(m_path, s));
    else
        allWell(Access::Read);
    if (whole)
        *whole = s.badLines == 0;
    return s.keyBegin < 0 ? QString() : readValue(s.value);
}

// An empty key matches no key line, since a key's text before "=" is never empty, so this reads
// only for the whole flag and the problem signal.
bool SettingsStore::readWhole() {
    bool whole = false;
    read(QString(), &whole);
    return whole;
}

void SettingsStore::write(const QString& key, const QString& value) {
    // Another copy may save at the same time: read, change and replace under one lock.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // The reason comes from fileCreationProblem when it gives one, else from the kind of lock
    // failure.
    if (!lock.tryLock(kLockWaitMs)) {
        QString why = fileCreationProblem(m_path);
        if (why.isEmpty())
            why = lock.error() == QLockFile::LockFailedError
                      ? QStringLiteral("another program holds %1")
                            .arg(QDir::toNativeSeparators(m_path + QStringLiteral(".lock")))
                      : QStringLiteral("its lock file %1 cannot be made")
                            .arg(QDir::toNativeSeparators(m_path + QStringLiteral(".lock")));
        tell(Access::Write, unwritableText(m_path, why));
        return;
    }
    const FileText file = readFile(m_path);
    if (!file.error.isEmpty()) {
        // Rewriting a file we could not read would drop whatever it holds.
        tell(Access::Read, unreadableText(m_path, file.error));
        return;
    }
    const QByteArray& data = file.bytes;
    const Scan s = scan(data, key);
    // The save is dropped and the damage reported; the file stays byte for byte as it was.
    if (s.badLines > 0) {
        tell(Access::Read, damagedText(m_path, s));
        return;
    }
    const QByteArray line = escapeKey(key) + '=' + escapeValue(value);
    // The file in three pieces, none copied: before the line, the line, after it.
    QByteArray added;
    qsizetype cut = 0;
    qsizetype resume = 0;
    // Replacing: only the bytes between the key line's start and its end (before the line ending)
    // change.
    if (s.keyBegin >= 0) {
        cut = s.keyBegin;
        resume = s.keyEnd;
        added = line;
    } else {
        // Adding: after the last key of the last [Settings] section, else at the end of the file;
        // a last line without a newline gets one first.
        cut = resume = s.insertAt >= 0 ? s.insertAt : data.size();
        if (cut > 0 && data[cut - 1] != '\n')
            added = s.newline;
        // Without the section a header is added, after a blank line when the file has text.
        // Example: a file "x=1" and key "a" = "b" become "x=1", a blank line, "[Settings]", "a=b",
        // each ended by a newline.
        if (s.insertAt < 0)
            added += (data.isEmpty() ? QByteArray() : s.newline) + '[' + kSection.toUtf8() + ']' +
                     s.newline;
        added += line + s.newline;
    }
    // QSaveFile writes a temporary file and commit renames it over the old one, so a failed save
    // leaves the old file in place.
    QSaveFile out(m_path);
    const QByteArrayView before = QByteArrayView(data).first(cut);
    const QByteArrayView after = QByteArrayView(data).sliced(resume);
    // The chain stops at the first short write and commit is not reached.
    const bool written = out.open(QIODevice::WriteOnly) &&
                         out.write(before.data(), before.size()) == before.size() &&
                         out.write(added) == added.size() &&
                         out.write(after.data(), after.size()) == after.size() && out.commit();
    if (!written) {
        QString why = fileCreationProblem(m_path);
        if (why.isEmpty())
            why = out.errorString();
        tell(Access::Write, unwritableText(m_path, why));
        return;
    }
    allWell(Access::Write);
}
