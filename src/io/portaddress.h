#pragma once

#include <QString>
#include <functional>
#include <optional>

class Port;
class SettingsStore;

// A window's port: data register and status register (data + 1), as text "&H378" / "&H379".
struct PortAddressPair {
    QString data;
    QString status;
};

namespace portaddress {

// "&H378" for 0x378.
QString toText(quint16 address);
// "&H378" (case-insensitive prefix) -> 0x378; "" or anything else: no value.
std::optional<quint16> fromText(const QString& text);
// Addresses typed on a command line: 0x378, 378h, &H378, 888. No value when bad.
std::optional<quint16> parseUserAddress(const QString& text);
// Values typed on a command line: 0..255 in decimal or 0x form.
std::optional<quint8> parseUserValue(const QString& text);

enum class Probe { StatusRegisters, DataRegisters }; // client window, server window

// Chooses the pair from "Lpt1", "Lpt2", "Lpt3", "LptAuto". showStatus receives each
// probe reading (the caller's status byte). Falls back to LPT1.
PortAddressPair selectPortAddress(SettingsStore& settings, Port& port, Probe probe,
                                  const std::function<void(quint8)>& showStatus);

// The probe alone: the first of LPT1..LPT3 whose probe register does not read 255.
std::optional<PortAddressPair> autoSelectPort(Port& port, Probe probe,
                                              const std::function<void(quint8)>& showStatus);

} // namespace portaddress
