/*
 * Builds the topic names of a station under its base topic, and turns command payloads into data
 * bytes or output commands. The station maps an incoming topic with commandTarget to either the
 * whole byte or one bit. It then parses the payload with parseDataPayload or parseOutputPayload,
 * and derives the byte to write with applyOutputCommand. Nothing here keeps state.
 */
#include "fleet/fleettopics.h"

namespace fleet {

namespace {

QByteArray trimmedPayload(const QByteArray& payload, bool* ok) {
    *ok = payload.size() <= kMaxCommandBytes;
    return *ok ? payload.trimmed() : QByteArray();
}

} // namespace

bool isValidStationName(const QString& name) {
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar c : name) {
        // isLetterOrNumber alone would accept non-ASCII letters; the unicode() check keeps names
        // to ASCII letters and digits, plus "_" and "-".
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

QString stationNameFrom(const QString& hostName) {
    // Only the part before the first dot is kept, cut to 64 characters. Every other character
    // becomes "-", so "bench 1.local" gives "bench-1". An empty host name falls back to a fixed
    // name.
    QString name = hostName.section(QLatin1Char('.'), 0, 0).left(64);
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            c = QLatin1Char('-');
    }
    return name.isEmpty() ? QStringLiteral("velumor") : name;
}

QString baseTopic(const QString& station) {
    return QStringLiteral("velumor/") + station;
}
QString availabilityTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/availability");
}
QString dataTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/data");
}
QString statusTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/status");
}
QString outputTopic(const QString& station, int bit) {
    return baseTopic(station) + QStringLiteral("/output/d%1").arg(bit);
}
QString inputTopic(const QString& station, int pin) {
    return baseTopic(station) + QStringLiteral("/input/pin%1").arg(pin);
}
QString dataSetTopic(const QString& station) {
    return dataTopic(station) + QStringLiteral("/set");
}
QString outputSetTopic(const QString& station, int bit) {
    return outputTopic(station, bit) + QStringLiteral("/set");
}
QString instanceTopic(const QString& station) {
    return baseTopic(station) + QStringLiteral("/instance");
}
QString newcomerTopic(const QString& station) {
    return instanceTopic(station) + QStringLiteral("/newcomer");
}
bool inputActive(quint8 status, int pin) {
    return pins::groundedIn(status, pin);
}

QByteArray onOff(bool on) {
    return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

std::optional<quint8> parseDataPayload(const QByteArray& payload) {
    bool ok = false;
    const QByteArray text = trimmedPayload(payload, &ok);
    // Only one to three ASCII digits survive after trimming, so signs and inner blanks are
    // rejected: " 42 " gives 42, "007" gives 7, while "-1", "4 2" and "256" give none.
    if (!ok || text.isEmpty() || text.size() > 3)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value > 255)
        return std::nullopt;
    return quint8(value);
}

std::optional<OutputCommand> parseOutputPayload(const QByteArray& payload) {
    bool ok = false;
    // A too-long payload comes back empty, which matches none of the words, so it gives none.
    const QByteArray text = trimmedPayload(payload, &ok).toUpper();
    if (text == "ON")
        return OutputCommand::On;
    if (text == "OFF")
        return OutputCommand::Off;
    if (text == "TOGGLE")
        return OutputCommand::Toggle;
    return std::nullopt;
}

quint8 applyOutputCommand(quint8 data, int bit, OutputCommand command) {
    // bit must be 0 to 7, which commandTarget guarantees. For example, Toggle on bit 1 of 3 gives
    // 1.
    const quint8 mask = quint8(1u << bit);
    switch (command) {
    case OutputCommand::On:
        return data | mask;
    case OutputCommand::Off:
        return data & quint8(~mask);
    case OutputCommand::Toggle:
        return data ^ mask;
    }
    return data;
}

// Compares against this station's nine command topics; output/d7/set, for instance, gives bit 7.
// Topics matched by the "+" subscription, such as output/d9/set, give none.
std::optional<CommandTarget> commandTarget(const QString& station, const QString& topic) {
    if (topic == dataSetTopic(station))
        return CommandTarget{-1};
    for (int bit = 0; bit < 8; ++bit) {
        if (topic == outputSetTopic(station, bit))
            return CommandTarget{bit};
    }
    return std::nullopt;
}

} // namespace fleet
