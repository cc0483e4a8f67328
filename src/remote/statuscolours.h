#pragma once

#include <QtGlobal>

// Colours of the connection displays, as 0xRRGGBB.
namespace statuscolours {
constexpr quint32 kLampConnected = 0x00FF00; // green
constexpr quint32 kLampIdle = 0xC0C0C0;      // grey
constexpr quint32 kBlack = 0x000000;
constexpr quint32 kDarkBlue = 0x000080;
} // namespace statuscolours
