#pragma once

#include "hw/gpio/gpiolinemap.h"

#include <optional>

// Which of an FTDI chip's eight bit-bang pins (D0..D7 of the chip, bits 0..7 of its pin
// byte) stand for the port's outputs D0..D7 and inputs on pins 10, 11, 12, 13, 15. The
// text and its rules are those of the GPIO line map, with the chip's pins as lines 0..7.
// No hardware here.
class FtdiPinMap {
public:
    static constexpr int kPins = 8;
    // Every pin an output, in order; no inputs (the relay boards).
    static constexpr const char* kDefault = "0,1,2,3,4,5,6,7/";

    FtdiPinMap(); // the default map
    static std::optional<FtdiPinMap> parse(const QString& text, QString* error);
    QString text() const { return m_map.text(); }

    // The bit-bang direction mask: a 1 for every output pin.
    quint8 directionMask() const;
    // The pin byte that drives the output levels (input pins 0).
    quint8 pinByte(quint8 outputs) const;
    // The output levels and the input levels (pins::kInputs bits, open = 1) read from a
    // pin byte.
    quint8 outputs(quint8 pinByte) const;
    quint8 inputs(quint8 pinByte) const;

private:
    explicit FtdiPinMap(GpioLineMap map) : m_map(std::move(map)) {}
    static std::vector<int> levels(const std::vector<int>& offsets, quint8 pinByte);

    GpioLineMap m_map;
};
