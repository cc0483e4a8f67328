/*
 * Builds and reads the wire texts by fixed character positions, not separators. A password is cut
 * from a fixed offset, a reply's kind is its first nine characters, and a status reply's data and
 * status are cut a fixed count from each end. Requests are classified in a fixed order, with the
 * password test first. One byte maps to one Latin-1 character.
 */
#include "remote/wireprotocol.h"

namespace wire {

namespace {
constexpr int kKindLength = 9;      // "Connected" / "Disconect"
constexpr int kEntryOffset = 12;    // "Connected --"
// "Check Password" is 14 characters long, so "Check Passwordabc" offers "abc".
constexpr int kPasswordOffset = 14; // character 15, counting from 1
// With a gap of seven blanks these cuts fit data and status of up to three digits each: "12" plus
// seven blanks plus "3" is 10 characters, left(4) trims to "12", and mid(8) trims to "3".
constexpr int kDataCut = 6;
constexpr int kStatusCut = 8;
const QString kStatusGap = QStringLiteral("       "); // seven blanks
} // namespace

QByteArray encode(const QString& text) {
    return text.toLatin1();
}

QString decode(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

QString passwordRequest(const QString& password) {
    return kPasswordPrefix + password;
}

QString outputValue(const QString& valueText) {
    return valueText;
}

QString connectReply(const QString& hostName, const QString& address) {
    return kConnectedPrefix + hostName + QStringLiteral(" - ") + address;
}

QString statusReply(const QString& dataText, const QString& statusText) {
    return dataText + kStatusGap + statusText;
}

QString statusReply(int data, int status) {
    return statusReply(QString::number(data), QString::number(status));
}

bool isPasswordRequest(const QString& text) {
    // The prefix may stand anywhere in the text, but offeredPassword still cuts at position 14 of
    // the whole text.
    return text.contains(kPasswordPrefix);
}

QString offeredPassword(const QString& text) {
    // A bare prefix offers an empty password, and text beyond eight characters is ignored.
    return text.mid(kPasswordOffset, kMaxPasswordLength);
}

Request classifyRequest(const QString& text) {
    // Only the password test matches part of the text; the other kinds need the whole text to
    // match exactly, and output values fall to Other.
    if (isPasswordRequest(text))
        return Request::Password;
    if (text == kStatusQuery)
        return Request::StatusQuery;
    if (text == kConnectionQuery)
        return Request::ConnectionQuery;
    if (text == kClose)
        return Request::Close;
    return Request::Other;
}

std::optional<quint8> outputByte(const QString& text) {
    return byteValue(text);
}

std::optional<quint8> byteValue(const QString& text) {
    // At most three characters reach the sum, so the value stays below 1000. Leading zeros pass
    // ("007" gives 7), while signs and blanks do not.
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > 255)
        return std::nullopt;
    return quint8(value);
}

Reply classifyReply(const QString& text) {
    // A text shorter than nine characters is its own kind, so it reads as Status.
    const QString kind = text.left(kKindLength);
    if (kind == QLatin1String("Connected"))
        return Reply::Connected;
    if (kind == QLatin1String("Disconect"))
        return Reply::Disconnect;
    return Reply::Status;
}

QString serverEntry(const QString& text) {
    // "Connected --host - addr" gives "host - addr".
    return trimBlanks(text.mid(kEntryOffset));
}

std::optional<QString> remoteDataText(const QString& text) {
    // A text of fewer than six characters gives no value instead of an empty cut.
    if (text.size() < kDataCut)
        return std::nullopt;
    return trimBlanks(text.left(text.size() - kDataCut));
}

QString remoteStatusText(const QString& text) {
    return trimBlanks(text.mid(kStatusCut));
}

QString addressFromEntry(const QString& entry) {
    // indexOf gives -1 without a "-": the address then starts at the second character.
    return entry.mid(entry.indexOf(QLatin1Char('-')) + 2);
}

// Only spaces are removed, unlike QString::trimmed, which also strips tabs and line ends.
QString trimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

} // namespace wire
