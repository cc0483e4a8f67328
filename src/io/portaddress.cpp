/*
 * Converts port addresses between numbers and "&H" hex text, parses addresses and byte values
 * typed by a user, and picks a window's data and status address pair. The pair comes first from
 * settings keys that each name one fixed candidate. An optional probe can then replace it: the
 * probe reads each candidate's data or status register through Port and takes the first one that
 * does not read 255. When neither gives a pair, the first candidate's address is used.
 */
#include "portaddress.h"

#include "base/settingsstore.h"
#include "hw/port.h"

#include <QRegularExpression>

namespace portaddress {

namespace {
struct Candidate {
    quint16 data;
    const char* key;
};
// Table order is the probe order, so the first candidate that answers wins; each key is a settings
// entry that selectPortAddress reads.
const Candidate kCandidates[] = {{0x378, "Lpt1"}, {0x278, "Lpt2"}, {0x3BC, "Lpt3"}};

// The status register is always data + 1: 0x378 gives "&H378" and "&H379". The quint16 cast wraps
// 0xFFFF + 1 to 0.
PortAddressPair pairFor(quint16 data) {
    return {toText(data), toText(quint16(data + 1))};
}
} // namespace

QString toText(quint16 address) {
    // Uppercase hex with no leading zeros: 0x3BC gives "&H3BC" and 0 gives "&H0".
    return QStringLiteral("&H") + QString::number(address, 16).toUpper();
}

std::optional<quint16> fromText(const QString& text) {
    if (!text.startsWith(QLatin1String("&H"), Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    // Base-16 toUInt fails on an empty remainder ("&H" alone) or any non-hex character, and the
    // 0xFFFF check keeps larger values from being truncated.
    const uint value = text.mid(2).toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return std::nullopt;
    return quint16(value);
}

std::optional<quint16> parseUserAddress(const QString& input) {
    const QString text = input.trimmed();
    static const QRegularExpression hex0x(QStringLiteral("^0[xX]([0-9A-Fa-f]{1,4})$"));
    static const QRegularExpression hexH(QStringLiteral("^([0-9A-Fa-f]{1,4})[hH]$"));
    static const QRegularExpression hexAmp(QStringLiteral("^&[hH]([0-9A-Fa-f]{1,4})$"));
    static const QRegularExpression dec(QStringLiteral("^[0-9]{1,5}$"));
    // Each hex pattern allows at most four digits, so its capture always fits 16 bits; a bare
    // "378" matches only the decimal pattern and means 378.
    for (const auto* re : {&hex0x, &hexH, &hexAmp}) {
        const auto m = re->match(text);
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt(nullptr, 16));
    }
    if (dec.match(text).hasMatch()) {
        // Five decimal digits can reach 99999, hence the range check: "65536" gives no value.
        const uint value = text.toUInt();
        if (value <= 0xFFFF)
            return quint16(value);
    }
    return std::nullopt;
}

std::optional<quint8> parseUserValue(const QString& input) {
    const QString text = input.trimmed();
    static const QRegularExpression hex0x(QStringLiteral("^0[xX]([0-9A-Fa-f]{1,2})$"));
    static const QRegularExpression dec(QStringLiteral("^[0-9]{1,3}$"));
    // Values accept only the 0x form or decimal, with no "h" suffix or "&H" form; "0xFF" gives
    // 255.
    const auto m = hex0x.match(text);
    if (m.hasMatch())
        return quint8(m.captured(1).toUInt(nullptr, 16));
    if (dec.match(text).hasMatch()) {
        const uint value = text.toUInt();
        if (value <= 255)
            return quint8(value);
    }
    return std::nullopt;
}

std::optional<PortAddressPair> autoSelectPort(Port& port, Probe probe,
                                              const std::function<void(quint8)>& showStatus) {
    for (const Candidate& c : kCandidates) {
        // The returned pair is always built from the data address, even when the status register
        // (data + 1) was the one read.
        const quint16 probed = probe == Probe::StatusRegisters ? quint16(c.data + 1) : c.data;
        const quint8 reading = port.readRegister(probed);
        if (showStatus)
            showStatus(reading);
        // 255 counts as "no port here"; every reading, including the failing ones, is passed to
        // showStatus first.
        if (reading != 255)
            return pairFor(c.data);
    }
    return std::nullopt;
}

PortAddressPair selectPortAddress(SettingsStore& settings, Port& port, Probe probe,
                                  const std::function<void(quint8)>& showStatus) {
    PortAddressPair pair;
    // If more than one key holds "1", the last in table order wins.
    for (const Candidate& c : kCandidates) {
        if (settings.read(QString::fromLatin1(c.key)) == QLatin1String("1"))
            pair = pairFor(c.data);
    }
    // "1" and "" (never written) both mean: probe. Each is its own step.
    if (settings.read(QStringLiteral("LptAuto")) == QLatin1String("1")) {
        // A probe that finds nothing leaves the choice made from the keys in place.
        if (auto found = autoSelectPort(port, probe, showStatus))
            pair = *found;
    }
    if (settings.read(QStringLiteral("LptAuto")).isEmpty()) {
        if (auto found = autoSelectPort(port, probe, showStatus))
            pair = *found;
    }
    // Reached when no key was "1" and probing was off or found nothing.
    if (pair.data.isEmpty())
        pair = pairFor(0x378);
    return pair;
}

} // namespace portaddress
