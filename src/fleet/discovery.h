#pragma once

#include <QByteArray>
#include <QString>

// Home Assistant discovery: one device per station, its outputs as switches and its input
// pins as binary sensors, each a retained configuration (JSON) on its own topic. Pure.
namespace fleet {

QString switchConfigTopic(const QString& station, int bit);
QString binarySensorConfigTopic(const QString& station, int pin);

// Retained discovery configurations (JSON), one device per station.
QByteArray switchConfig(const QString& station, int bit);
QByteArray binarySensorConfig(const QString& station, int pin);

} // namespace fleet
