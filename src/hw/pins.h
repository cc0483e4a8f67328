#pragma once

#include <array>
#include <cstddef>

// The connector of a parallel port: the one table of its pins. Data pins 2..9 carry
// D0..D7 of the data register; the input pins 10, 11, 12, 13, 15 show in the status
// register at bits 6, 7, 5, 4, 3. An open input reads high (pulled up); pin 11 reads
// inverted, so an open pin 11 shows 0 and a grounded one 1.
namespace pins {

struct InputPin {
    int pin;
    int statusBit;
    bool inverted;
};

inline constexpr int kDataCount = 8;
inline constexpr int kInputCount = 5;

inline constexpr std::array<int, kDataCount> kDataPins{2, 3, 4, 5, 6, 7, 8, 9};

inline constexpr std::array<InputPin, kInputCount> kInputs{{
    {10, 6, false},
    {11, 7, true},
    {12, 5, false},
    {13, 4, false},
    {15, 3, false},
}};

// The input pins in the order of kInputs.
inline constexpr std::array<int, kInputCount> kInputPins = [] {
    std::array<int, kInputCount> out{};
    for (int i = 0; i < kInputCount; ++i)
        out[std::size_t(i)] = kInputs[std::size_t(i)].pin;
    return out;
}();

// Index into kInputs, or -1 for a pin that is no input.
constexpr int inputIndex(int pin) {
    for (int i = 0; i < kInputCount; ++i) {
        if (kInputs[std::size_t(i)].pin == pin)
            return i;
    }
    return -1;
}

// The status register bit behind an input pin; -1 for other pins.
constexpr int bitOfPin(int pin) {
    const int i = inputIndex(pin);
    return i < 0 ? -1 : kInputs[std::size_t(i)].statusBit;
}

// The data bit a data pin carries (pin 2: D0); -1 for other pins.
constexpr int dataBitOfPin(int pin) {
    return pin >= kDataPins.front() && pin <= kDataPins.back() ? pin - kDataPins.front() : -1;
}

// Whether an input pin is grounded (active) in a status byte.
constexpr bool groundedIn(unsigned status, int pin) {
    const int i = inputIndex(pin);
    if (i < 0)
        return false;
    const bool set = (status >> kInputs[std::size_t(i)].statusBit) & 1u;
    return set == kInputs[std::size_t(i)].inverted;
}

// The three low status bits, which no pin drives, read 1.
inline constexpr unsigned kUnusedStatusBits = 0x07;

// The status byte of input levels: bit i of levels is the level of kInputs[i] (1: high,
// open). All open reads 127.
constexpr unsigned statusByte(unsigned levels) {
    unsigned status = kUnusedStatusBits;
    for (int i = 0; i < kInputCount; ++i) {
        const bool high = (levels >> i) & 1u;
        if (high != kInputs[std::size_t(i)].inverted)
            status |= 1u << kInputs[std::size_t(i)].statusBit;
    }
    return status;
}

inline constexpr unsigned kAllInputsOpen = (1u << kInputCount) - 1;
static_assert(statusByte(kAllInputsOpen) == 0x7F, "open inputs read 127");

} // namespace pins
