#pragma once

#include "hw/pins.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The topics of a station on a broker and the payloads on them. Pure.
namespace fleet {

// Longest command payload looked at; anything longer is a bad payload.
constexpr int kMaxCommandBytes = 16;

// Topic levels and Home Assistant object ids take letters, digits, "_" and "-".
bool isValidStationName(const QString& name);
// The host name made into a station name (other characters become "-").
QString stationNameFrom(const QString& hostName);

QString baseTopic(const QString& station); // velumor/<station>
QString availabilityTopic(const QString& station);
QString dataTopic(const QString& station);
QString statusTopic(const QString& station);
QString outputTopic(const QString& station, int bit); // .../output/d<bit>
QString inputTopic(const QString& station, int pin);  // .../input/pin<pin>
QString dataSetTopic(const QString& station);
QString outputSetTopic(const QString& station, int bit);
// The run that holds the name (retained: its instance id), and where a run that finds the
// name in use says so (its instance id, never retained).
QString instanceTopic(const QString& station);
QString newcomerTopic(const QString& station);

// The input pins as the status register shows them: active means grounded.
inline constexpr const auto& kInputPins = pins::kInputPins;
bool inputActive(quint8 status, int pin);

QByteArray onOff(bool on);

enum class OutputCommand { On, Off, Toggle };
// "0".."255" (blanks around allowed), else none.
std::optional<quint8> parseDataPayload(const QByteArray& payload);
// "ON", "OFF", "TOGGLE" in any letter case (blanks around allowed), else none.
std::optional<OutputCommand> parseOutputPayload(const QByteArray& payload);
quint8 applyOutputCommand(quint8 data, int bit, OutputCommand command);

// What a command topic asks for: the whole byte (bit -1) or one output (bit 0..7).
struct CommandTarget {
    int bit = -1;
};
std::optional<CommandTarget> commandTarget(const QString& station, const QString& topic);

} // namespace fleet
