#include "hw/ftdi/ftdipinmap.h"

// The default text parses as written, so the result is dereferenced without a check.
FtdiPinMap::FtdiPinMap() : m_map(*GpioLineMap::parse(QLatin1String(kDefault), nullptr)) {}

std::optional<FtdiPinMap> FtdiPinMap::parse(const QString& text, QString* error) {
    const QString what = QStringLiteral("FTDI pin map");
    auto map = GpioLineMap::parse(text, error, what, QLatin1String(kDefault));
    if (!map)
        return std::nullopt;
    // An entry past pin 7 makes the map fail here, where fitTo alone would only drop it.
    const QStringList beyond = map->fitTo(kPins);
    if (!beyond.isEmpty()) {
        if (error)
            *error =
                QStringLiteral("Bad FTDI pin map \"%1\": the chip has pins 0 to 7 only, "
                               "not for %2.")
                    .arg(text, beyond.join(QStringLiteral(", "))
                                   .replace(QStringLiteral("(line "), QStringLiteral("(pin ")));
        return std::nullopt;
    }
    return FtdiPinMap(std::move(*map));
}

// For example, offsets {3, 0} with byte 0x09 give {1, 1}.
std::vector<int> FtdiPinMap::levels(const std::vector<int>& offsets, quint8 pinByte) {
    std::vector<int> out;
    for (int offset : offsets)
        out.push_back((pinByte >> offset) & 1);
    return out;
}

quint8 FtdiPinMap::directionMask() const {
    quint8 mask = 0;
    for (int offset : m_map.outputOffsets())
        mask |= quint8(1u << offset);
    return mask;
}

quint8 FtdiPinMap::pinByte(quint8 outputs) const {
    const std::vector<int> offsets = m_map.outputOffsets();
    const std::vector<int> lineLevels = m_map.outputLevels(outputs);
    quint8 byte = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (lineLevels[i])
            byte |= quint8(1u << offsets[i]);
    }
    return byte;
}

quint8 FtdiPinMap::outputs(quint8 pinByte) const {
    return m_map.outputPins(levels(m_map.outputOffsets(), pinByte));
}

quint8 FtdiPinMap::inputs(quint8 pinByte) const {
    return m_map.inputPins(levels(m_map.inputOffsets(), pinByte));
}
