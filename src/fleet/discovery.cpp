#include "fleet/discovery.h"

#include "fleet/fleettopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fleet {

namespace {

QJsonObject device(const QString& station) {
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("velumor_") + station}},
        {QStringLiteral("name"), QStringLiteral("Velumor ") + station},
        {QStringLiteral("manufacturer"), QStringLiteral("Velumor")},
        {QStringLiteral("model"), QStringLiteral("Parallel port station")},
        {QStringLiteral("sw_version"), QStringLiteral(VELUMOR_VERSION)}};
}

QJsonObject common(const QString& station, const QString& id, const QString& name,
                   const QString& stateTopic) {
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("unique_id"), id},
                       {QStringLiteral("object_id"), id},
                       {QStringLiteral("state_topic"), stateTopic},
                       {QStringLiteral("payload_on"), QStringLiteral("ON")},
                       {QStringLiteral("payload_off"), QStringLiteral("OFF")},
                       {QStringLiteral("availability_topic"), availabilityTopic(station)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
                       {QStringLiteral("device"), device(station)}};
}

} // namespace

QString switchConfigTopic(const QString& station, int bit) {
    return QStringLiteral("homeassistant/switch/velumor_%1_d%2/config").arg(station).arg(bit);
}
QString binarySensorConfigTopic(const QString& station, int pin) {
    return QStringLiteral("homeassistant/binary_sensor/velumor_%1_pin%2/config")
        .arg(station)
        .arg(pin);
}

QByteArray switchConfig(const QString& station, int bit) {
    const QString id = QStringLiteral("velumor_%1_d%2").arg(station).arg(bit);
    QJsonObject o = common(station, id, QStringLiteral("D%1").arg(bit), outputTopic(station, bit));
    o.insert(QStringLiteral("command_topic"), outputSetTopic(station, bit));
    o.insert(QStringLiteral("state_on"), QStringLiteral("ON"));
    o.insert(QStringLiteral("state_off"), QStringLiteral("OFF"));
    o.insert(QStringLiteral("qos"), 1);
    o.insert(QStringLiteral("icon"), QStringLiteral("mdi:electric-switch"));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray binarySensorConfig(const QString& station, int pin) {
    const QString id = QStringLiteral("velumor_%1_pin%2").arg(station).arg(pin);
    QJsonObject o =
        common(station, id, QStringLiteral("Pin %1").arg(pin), inputTopic(station, pin));
    o.insert(QStringLiteral("qos"), 1);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace fleet
