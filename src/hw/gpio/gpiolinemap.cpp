/*
 * Parses and prints the text that maps the port's eight outputs and five inputs to GPIO line
 * offsets, and converts between the port's bits and the per-line levels a chip reads and writes.
 * Every conversion skips an entry without a line, so level vectors list only present lines, in bit
 * order, the same order as the offset lists. Active-low lines invert, and an input bit is 0 when
 * its pin is active.
 */
#include "hw/gpio/gpiolinemap.h"

#include <QSet>

namespace {

// Largest offset parseLine accepts; larger values, negatives and non-digits fail.
constexpr int kMaxOffset = 65535;

bool parseLine(QString item, GpioLineMap::Line* line) {
    item = item.trimmed();
    *line = {};
    // A blank entry or "-" is valid and leaves the slot with no line.
    if (item.isEmpty() || item == QLatin1String("-"))
        return true;
    // A leading "!" marks the line active-low; spaces may follow it, as in "! 3".
    if (item.startsWith(QLatin1Char('!'))) {
        line->activeLow = true;
        item = item.mid(1).trimmed();
    }
    bool ok = false;
    const uint offset = item.toUInt(&ok, 10);
    if (!ok || offset > uint(kMaxOffset))
        return false;
    line->offset = int(offset);
    return true;
}

QString lineText(const GpioLineMap::Line& line) {
    if (!line.present())
        return QStringLiteral("-");
    return (line.activeLow ? QStringLiteral("!") : QString()) + QString::number(line.offset);
}

// Missing levels count as low, so a short vector reads as 0s.
int level(const std::vector<int>& levels, size_t index) {
    return index < levels.size() ? levels[index] : 0;
}

} // namespace

// Each output bit goes on the line of its own number, and the inputs, active-low, on the lines
// that follow.
GpioLineMap::GpioLineMap() {
    for (int bit = 0; bit < kOutputs; ++bit)
        m_outputs[size_t(bit)] = {bit, false};
    for (int i = 0; i < kInputs; ++i)
        m_inputs[size_t(i)] = {kOutputs + i, true};
}

std::optional<GpioLineMap> GpioLineMap::parse(const QString& text, QString* error,
                                              const QString& what, const QString& example) {
    const auto bad = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Bad %1 \"%2\": %3. Give the lines of D0..D7, a "
                                    "slash, the lines of the inputs on pins 10, 11, 12, 13, "
                                    "15, e.g. %4 (\"!\": active-low, \"-\": no line).")
                         .arg(what, text, why, example);
        return std::nullopt;
    };
    const QStringList halves = text.split(QLatin1Char('/'));
    if (halves.size() > 2)
        return bad(QStringLiteral("more than one slash"));
    GpioLineMap map;
    // Cleared so that slots the text leaves out have no line, rather than the default's.
    map.m_outputs.fill({});
    map.m_inputs.fill({});
    const QStringList outs =
        halves[0].trimmed().isEmpty() ? QStringList() : halves[0].split(QLatin1Char(','));
    // No slash or an empty second half means no inputs: "0,1/" gives two outputs and no inputs.
    const QStringList ins = halves.size() < 2 || halves[1].trimmed().isEmpty()
                                ? QStringList()
                                : halves[1].split(QLatin1Char(','));
    if (outs.size() > kOutputs)
        return bad(QStringLiteral("more than 8 outputs"));
    if (ins.size() > kInputs)
        return bad(QStringLiteral("more than 5 inputs"));
    QSet<int> seen;
    const auto take = [&](const QString& item, Line* line) -> bool {
        if (!parseLine(item, line)) {
            bad(QStringLiteral("\"%1\" is no line offset").arg(item.trimmed()));
            return false;
        }
        if (line->present() && seen.contains(line->offset)) {
            bad(QStringLiteral("line %1 is named twice").arg(line->offset));
            return false;
        }
        if (line->present())
            seen.insert(line->offset);
        return true;
    };
    for (int i = 0; i < outs.size(); ++i) {
        if (!take(outs[i], &map.m_outputs[size_t(i)]))
            return std::nullopt;
    }
    for (int i = 0; i < ins.size(); ++i) {
        if (!take(ins[i], &map.m_inputs[size_t(i)]))
            return std::nullopt;
    }
    // An empty text, or one of only "-" entries, is refused.
    if (seen.isEmpty())
        return bad(QStringLiteral("it names no line"));
    return map;
}

QString GpioLineMap::text() const {
    QStringList outs;
    QStringList ins;
    for (const Line& line : m_outputs)
        outs << lineText(line);
    for (const Line& line : m_inputs)
        ins << lineText(line);
    // Prints every slot, so "0,1/" comes back with "-" for each unused one.
    return outs.join(QLatin1Char(',')) + QLatin1Char('/') + ins.join(QLatin1Char(','));
}

QStringList GpioLineMap::fitTo(int lineCount) {
    QStringList missing;
    for (int bit = 0; bit < kOutputs; ++bit) {
        Line& line = m_outputs[size_t(bit)];
        // An offset past the chip clears its entry and is listed; a 4-line chip with the default
        // map keeps D0..D3.
        if (line.present() && line.offset >= lineCount) {
            missing << QStringLiteral("D%1 (line %2)").arg(bit).arg(line.offset);
            line = {};
        }
    }
    for (int i = 0; i < kInputs; ++i) {
        Line& line = m_inputs[size_t(i)];
        if (line.present() && line.offset >= lineCount) {
            missing << QStringLiteral("pin %1 (line %2)")
                           .arg(pins::kInputPins[size_t(i)])
                           .arg(line.offset);
            line = {};
        }
    }
    return missing;
}

std::vector<int> GpioLineMap::outputOffsets() const {
    std::vector<int> offsets;
    for (const Line& line : m_outputs) {
        if (line.present())
            offsets.push_back(line.offset);
    }
    return offsets;
}

std::vector<int> GpioLineMap::inputOffsets() const {
    std::vector<int> offsets;
    for (const Line& line : m_inputs) {
        if (line.present())
            offsets.push_back(line.offset);
    }
    return offsets;
}

quint8 GpioLineMap::outputPins(const std::vector<int>& outputLevels) const {
    quint8 data = 0;
    size_t next = 0;
    for (int bit = 0; bit < kOutputs; ++bit) {
        const Line& line = m_outputs[size_t(bit)];
        if (!line.present())
            continue;
        // Levels are taken in order for present lines only, matching outputLevels and
        // outputOffsets; a bit with no line stays 0.
        const bool high = level(outputLevels, next++) != 0;
        if (high != line.activeLow)
            data |= quint8(1u << bit);
    }
    return data;
}

std::vector<int> GpioLineMap::outputLevels(quint8 outputPins) const {
    std::vector<int> levels;
    for (int bit = 0; bit < kOutputs; ++bit) {
        const Line& line = m_outputs[size_t(bit)];
        if (line.present())
            levels.push_back(((outputPins >> bit) & 1) != (line.activeLow ? 1 : 0) ? 1 : 0);
    }
    return levels;
}

quint8 GpioLineMap::inputPins(const std::vector<int>& inputLevels) const {
    // Starts with every input open and clears a bit only for an active line, so inputs with no
    // line stay open.
    quint8 open = pins::kAllInputsOpen;
    size_t next = 0;
    for (int i = 0; i < kInputs; ++i) {
        const Line& line = m_inputs[size_t(i)];
        if (!line.present())
            continue;
        const bool high = level(inputLevels, next++) != 0;
        if (high != line.activeLow) // active: the contact grounds the pin
            open &= quint8(~(1u << i));
    }
    return open;
}
