/*
 * Encodes and decodes the relay frames and picks the frames that move a module's relays from one
 * state to another; framesFor builds each of them with frame.
 */
#include "hw/serialrelay/relayframes.h"

namespace relayframes {

bool validChannelCount(int channels) {
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

QByteArray frame(int channel, bool on) {
    const quint8 bytes[3] = {kStart, quint8(channel), quint8(on ? 1 : 0)};
    QByteArray out(reinterpret_cast<const char*>(bytes), 3);
    // For channel 3 on, 0xA0 + 3 + 1 = 0xA4 is the fourth byte.
    out.append(char(quint8(bytes[0] + bytes[1] + bytes[2])));
    return out;
}

std::optional<Switch> decode(const QByteArray& f) {
    if (f.size() != kFrameSize)
        return std::nullopt;
    const auto b = [&f](int i) { return quint8(f[i]); };
    if (b(0) != kStart || b(1) < 1 || b(1) > 8 || b(2) > 1 || quint8(b(0) + b(1) + b(2)) != b(3))
        return std::nullopt;
    return Switch{b(1), b(2) == 1};
}

quint8 channelMask(int channels) {
    // Four channels give (1 << 4) - 1 = 0x0F.
    return channels >= 8 ? 0xFF : quint8((1u << channels) - 1);
}

QList<QByteArray> framesFor(std::optional<quint8> from, quint8 to, int channels) {
    QList<QByteArray> frames;
    for (int bit = 0; bit < channels && bit < 8; ++bit) {
        const bool on = (to >> bit) & 1;
        // From 0x05 to 0x06 this sends channel 1 off, then channel 2 on, and leaves channel 3
        // alone.
        if (from && bool((*from >> bit) & 1) == on)
            continue;
        frames << frame(bit + 1, on);
    }
    return frames;
}

} // namespace relayframes
