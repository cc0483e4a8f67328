// The server's handling of one received text, as its data arrival does it: the request's
// kind, the password offered and its check against a stored setting (as the settings file
// may hold it, edited by hand), the output value, and the replies it would send, read back
// the way the client reads them.

#include "fuzzcheck.h"
#include "remote/passwordhash.h"
#include "remote/wireprotocol.h"

#include <QByteArray>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Decimal digits only, 1 to 3 of them, at most 255: exactly what may reach the port.
bool isByteText(const QString& text) {
    if (text.isEmpty() || text.size() > 3)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return text.toInt() <= 255;
}

void checkPassword(const QString& text, const QString& stored) {
    const QString offered = wire::offeredPassword(text);
    FUZZ_CHECK(offered.size() <= wire::kMaxPasswordLength, text);
    if (text.startsWith(wire::kPasswordPrefix))
        FUZZ_CHECK(offered == text.mid(wire::kPasswordPrefix.size(), 8), text);
    // A record is checked by a slow derivation on a worker: only its reading is tried
    // here. Anything else is plain text, equal or not.
    if (!passwordhash::isRecord(stored))
        FUZZ_CHECK(passwordhash::verifyPassword(stored, offered) == (stored == offered), stored);
}

void checkReplies(const QString& text, int dataRegister, int statusRegister) {
    // Whatever the registers hold, the client reads back exactly the two values.
    const QString status = wire::statusReply(dataRegister, statusRegister);
    FUZZ_CHECK(wire::classifyReply(status) == wire::Reply::Status, status);
    FUZZ_CHECK(wire::remoteDataText(status) == QString::number(dataRegister), status);
    FUZZ_CHECK(wire::remoteStatusText(status) == QString::number(statusRegister), status);
    // A connect reply with any host name: recognised, and its entry kept whole.
    const QString connected = wire::connectReply(text.left(64), QStringLiteral("10.0.0.2"));
    FUZZ_CHECK(wire::classifyReply(connected) == wire::Reply::Connected, connected);
    FUZZ_CHECK(wire::serverEntry(connected) ==
                   wire::trimBlanks(text.left(64) + QStringLiteral(" - 10.0.0.2")),
               connected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string storedBytes = input.ConsumeRandomLengthString(128);
    const QString stored = QString::fromUtf8(storedBytes.data(), qsizetype(storedBytes.size()));
    const int dataRegister = input.ConsumeIntegral<quint8>();
    const int statusRegister = input.ConsumeIntegral<quint8>();
    const std::string received = input.ConsumeRemainingBytesAsString();
    const QString text = wire::decode(QByteArray(received.data(), qsizetype(received.size())));
    FUZZ_CHECK(wire::encode(text) == QByteArray(received.data(), qsizetype(received.size())),
               text); // bytes survive the text form
    if (text.isEmpty())
        return 0;

    const wire::Request request = wire::classifyRequest(text);
    FUZZ_CHECK((request == wire::Request::Password) == text.contains(wire::kPasswordPrefix), text);
    FUZZ_CHECK((request == wire::Request::Close) == (text == wire::kClose), text);
    FUZZ_CHECK((request == wire::Request::StatusQuery) == (text == wire::kStatusQuery), text);
    if (request == wire::Request::Password)
        checkPassword(text, stored);

    const std::optional<quint8> value = wire::outputByte(text);
    FUZZ_CHECK(value.has_value() == isByteText(text), text);
    if (value)
        FUZZ_CHECK(int(*value) == text.toInt(), text);

    checkReplies(text, dataRegister, statusRegister);
    return 0;
}
