#pragma once

namespace pins {

// The status register bit behind each input pin of the connector; -1 for other pins.
constexpr int bitOfPin(int pin) {
    switch (pin) {
    case 10:
        return 6;
    case 11:
        return 7;
    case 12:
        return 5;
    case 13:
        return 4;
    case 15:
        return 3;
    default:
        return -1;
    }
}

} // namespace pins
