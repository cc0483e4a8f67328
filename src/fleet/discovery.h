#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Home Assistant MQTT discovery: one device per station, announced in one retained
// device-based message (its origin, the device, and as components its outputs as switches
// and its input pins as binary sensors). Pure.
namespace fleet {

// Where Home Assistant says it has (re)started; discovery is sent again on "online".
inline const QString kHomeAssistantStatusTopic = QStringLiteral("homeassistant/status");

QString deviceConfigTopic(const QString& station); // homeassistant/device/velumor_<station>/config
QByteArray deviceConfig(const QString& station);

// The entity ids the components ask for: switch.velumor_<station>_d<bit>,
// binary_sensor.velumor_<station>_pin<pin> (the station's name in lower case, "-" as "_").
QString switchEntityId(const QString& station, int bit);
QString binarySensorEntityId(const QString& station, int pin);

// The one-topic-per-entity configurations of earlier versions, to be cleared (an empty
// retained message each) so Home Assistant does not keep them beside the device.
QStringList entityConfigTopics(const QString& station);

// Every topic a station may have left retained on the broker, its discovery included: an
// empty retained message on each removes the station from the broker and Home Assistant.
QStringList retainedTopics(const QString& station);

} // namespace fleet
