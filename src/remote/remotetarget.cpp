#include "remote/remotetarget.h"

#include "remote/wireprotocol.h"

RemoteReading RemoteReading::fromBytes(quint8 data, quint8 status) {
    return {QString::number(data), QString::number(status), data, status};
}

RemoteReading RemoteReading::fromTexts(const std::optional<QString>& dataText,
                                       const QString& statusText) {
    RemoteReading reading{dataText, statusText, std::nullopt, wire::byteValue(statusText)};
    if (dataText)
        reading.data = wire::byteValue(*dataText);
    return reading;
}

RemoteReply RemoteReply::status(quint8 data, quint8 status) {
    RemoteReply reply;
    reply.text = wire::statusReply(data, status);
    reply.reading = RemoteReading::fromBytes(data, status);
    return reply;
}
