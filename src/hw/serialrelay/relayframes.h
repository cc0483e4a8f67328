#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <optional>

// The frames of the common serial relay modules (CH340 or CDC-ACM, 9600 baud 8N1):
// A0 <channel> <0|1> <the sum of the first three bytes, modulo 256>, channel 1..8. The
// module answers nothing, so the relays cannot be read back.
namespace relayframes {

inline constexpr quint8 kStart = 0xA0;
inline constexpr int kFrameSize = 4;
inline constexpr int kBaud = 9600;

// Whether a module may have this many channels (1, 2, 4 or 8).
bool validChannelCount(int channels);

// The frame that switches channel (1..channels) on or off.
QByteArray frame(int channel, bool on);

struct Switch {
    int channel = 0; // 1..8
    bool on = false;
};
// A frame read back (a module's side, and tests); none when the start byte or the sum is
// wrong or the channel is 0.
std::optional<Switch> decode(const QByteArray& frame);

// The frames that take the module's first `channels` relays from `from` to `to` (bit n:
// channel n+1): only the channels that differ, channel 1 first; every channel when the
// module's state is not known.
QList<QByteArray> framesFor(std::optional<quint8> from, quint8 to, int channels);

// The bits of the first `channels` channels.
quint8 channelMask(int channels);

} // namespace relayframes
