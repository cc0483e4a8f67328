// The client's handling of one received text, as its reply handling does it: the reply's
// kind, the server-list entry of a connect reply and the address "Connect to" takes from
// it, or the remote data and status values of a status reply with the data's binary view.

#include "fuzzcheck.h"
#include "io/valuetext.h"
#include "remote/wireprotocol.h"

#include <QByteArray>
#include <QStringList>

namespace {

void checkBinary(const QString& dataText) {
    const QString binary = toBinaryText(dataText);
    FUZZ_CHECK(binary.size() >= 8, dataText);
    for (const QChar c : binary)
        FUZZ_CHECK(c == QLatin1Char('0') || c == QLatin1Char('1'), dataText);
    const auto value = valuetext::roundedNumber(dataText);
    if (value && *value >= 0 && *value <= 255) {
        FUZZ_CHECK(binary.size() == 8, dataText);
        FUZZ_CHECK(binary.toInt(nullptr, 2) == *value, dataText);
    }
}

void checkEntry(const QString& text) {
    const QString entry = wire::serverEntry(text);
    FUZZ_CHECK(entry == wire::trimBlanks(entry), entry);
    FUZZ_CHECK(text.contains(entry), text);
    // The list keeps one copy of each entry.
    QStringList people{QStringLiteral("a - 10.0.0.1"), entry, entry};
    people.removeDuplicates();
    FUZZ_CHECK(people.count(entry) == 1, entry);
    const QString address = wire::addressFromEntry(entry);
    FUZZ_CHECK(entry.endsWith(address), entry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        wire::decode(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (text.isEmpty())
        return 0;
    switch (wire::classifyReply(text)) {
    case wire::Reply::Connected:
        FUZZ_CHECK(text.startsWith(QLatin1String("Connected")), text);
        checkEntry(text);
        break;
    case wire::Reply::Disconnect:
        FUZZ_CHECK(text.startsWith(QLatin1String("Disconect")), text);
        checkEntry(text);
        break;
    case wire::Reply::Status: {
        const std::optional<QString> dataText = wire::remoteDataText(text);
        FUZZ_CHECK(dataText.has_value() == (text.size() >= 6), text);
        const QString statusText = wire::remoteStatusText(text);
        FUZZ_CHECK(statusText == wire::trimBlanks(statusText), statusText);
        if (dataText) {
            FUZZ_CHECK(*dataText == wire::trimBlanks(*dataText), *dataText);
            checkBinary(*dataText);
        }
        checkBinary(statusText);
        break;
    }
    }
    return 0;
}
