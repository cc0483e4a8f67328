#pragma once

#include "hw/pins.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

// Which GPIO lines stand for the parallel port's pins, and how line levels become pin
// levels (LineDevice's bits). No hardware here: the device feeds it levels.
//
// Text form "OUT/IN": OUT lists the lines of D0..D7, IN the lines of the inputs on pins
// 10, 11, 12, 13, 15, comma-separated line offsets; "!" before an offset makes the line
// active-low, "-" (or nothing) leaves the pin without a line. Shorter lists leave the
// remaining pins without lines. An output is driven high for a 1 bit (low when
// active-low); an input counts as active (a contact to ground on a parallel port) when
// its line is high (low when active-low).
class GpioLineMap {
public:
    static constexpr int kOutputs = pins::kDataCount;
    static constexpr int kInputs = pins::kInputCount;
    // Outputs on lines 0-7; inputs on 8-12, active-low as on a parallel port, where a
    // contact pulls a pin up to ground.
    static constexpr const char* kDefault = "0,1,2,3,4,5,6,7/!8,!9,!10,!11,!12";

    struct Line {
        int offset = -1; // -1: no line
        bool activeLow = false;
        bool present() const { return offset >= 0; }
    };

    GpioLineMap(); // the default map
    // what and example name the map in the error (another device's pins use this form).
    static std::optional<GpioLineMap> parse(const QString& text, QString* error,
                                            const QString& what = QStringLiteral("GPIO line map"),
                                            const QString& example = QLatin1String(kDefault));
    QString text() const;

    const Line& output(int bit) const { return m_outputs[size_t(bit)]; }
    const Line& input(int index) const { return m_inputs[size_t(index)]; }

    // Drops the lines a chip of lineCount lines lacks; returns what they stood for, in
    // words ("D4 (line 4)", "pin 10 (line 8)"), empty when the chip has them all.
    QStringList fitTo(int lineCount);

    // The lines to request, in this order: outputs D0 upwards, then inputs.
    std::vector<int> outputOffsets() const;
    std::vector<int> inputOffsets() const;

    // Pin levels from line levels (given in the order of the offsets above) and the line
    // levels that output pin levels drive. An output pin without a line reads low, an
    // input pin without one open (high); an active input line grounds its pin.
    quint8 outputPins(const std::vector<int>& outputLevels) const;
    std::vector<int> outputLevels(quint8 outputPins) const;
    quint8 inputPins(const std::vector<int>& inputLevels) const;

private:
    std::array<Line, kOutputs> m_outputs;
    std::array<Line, kInputs> m_inputs;
};
