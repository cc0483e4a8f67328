/*
 * Builds the Home Assistant discovery message for one station and the lists of topics a station
 * may leave retained. Every component key, unique id and topic name comes from objectId
 * ("velumor_" plus the station), and entity ids from its lower-cased slug, so deviceConfig, the
 * entity-id helpers and the topic lists agree for the same station. deviceConfig puts eight output
 * switches and one binary sensor per kInputPins entry into one compact JSON document.
 * retainedTopics collects that document's topic, the station's own topics, the old per-entity
 * topics and every output and input topic.
 */
#include "fleet/discovery.h"

#include "fleet/fleettopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fleet {

namespace {

QString objectId(const QString& station) {
    return QStringLiteral("velumor_") + station;
}

// An entity id takes lower-case letters, digits and "_" only.
QString entitySlug(const QString& station) {
    // Lower-cases first, then turns every character outside a–z and 0–9 into "_". Station "Lab-1"
    // gives "velumor_lab_1"; the prefix's own "_" is replaced by "_" and so stays as it is.
    QString slug = objectId(station).toLower();
    for (QChar& c : slug) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            c = QLatin1Char('_');
    }
    return slug;
}

// Fields common to both platforms: "p" names the platform, and "ON" and "OFF" are the state
// payloads. The switch loop below adds its command and state fields to the object this returns.
QJsonObject component(const char* platform, const QString& uniqueId, const QString& entityId,
                      const QString& name, const QString& stateTopic) {
    return QJsonObject{{QStringLiteral("p"), QLatin1String(platform)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("unique_id"), uniqueId},
                       {QStringLiteral("default_entity_id"), entityId},
                       {QStringLiteral("state_topic"), stateTopic},
                       {QStringLiteral("payload_on"), QStringLiteral("ON")},
                       {QStringLiteral("payload_off"), QStringLiteral("OFF")}};
}

} // namespace

QString deviceConfigTopic(const QString& station) {
    return QStringLiteral("homeassistant/device/%1/config").arg(objectId(station));
}

QString switchEntityId(const QString& station, int bit) {
    return QStringLiteral("switch.%1_d%2").arg(entitySlug(station)).arg(bit);
}

QString binarySensorEntityId(const QString& station, int pin) {
    return QStringLiteral("binary_sensor.%1_pin%2").arg(entitySlug(station)).arg(pin);
}

QByteArray deviceConfig(const QString& station) {
    // VELUMOR_VERSION has to be a macro expanding to a string literal for QStringLiteral to
    // compile; it fills the software version of both the device and the origin.
    const QString version = QStringLiteral(VELUMOR_VERSION);
    QJsonObject components;
    // Bits 0 to 7 become switches D0 to D7. For bit 3 of station "a" the key and unique id are
    // "velumor_a_d3", the entity id is "switch.velumor_a_d3", the state comes from
    // outputTopic("a", 3) and commands go to outputSetTopic("a", 3).
    for (int bit = 0; bit < 8; ++bit) {
        const QString id = QStringLiteral("%1_d%2").arg(objectId(station)).arg(bit);
        QJsonObject c = component("switch", id, switchEntityId(station, bit),
                                  QStringLiteral("D%1").arg(bit), outputTopic(station, bit));
        c.insert(QStringLiteral("command_topic"), outputSetTopic(station, bit));
        c.insert(QStringLiteral("state_on"), QStringLiteral("ON"));
        c.insert(QStringLiteral("state_off"), QStringLiteral("OFF"));
        c.insert(QStringLiteral("icon"), QStringLiteral("mdi:electric-switch"));
        components.insert(id, c);
    }
    // One binary sensor per entry of kInputPins, named "Pin n" and keyed
    // "velumor_<station>_pin<n>", keeping the station's case in the key.
    for (int pin : kInputPins) {
        const QString id = QStringLiteral("%1_pin%2").arg(objectId(station)).arg(pin);
        components.insert(id,
                          component("binary_sensor", id, binarySensorEntityId(station, pin),
                                    QStringLiteral("Pin %1").arg(pin), inputTopic(station, pin)));
    }
    // The short keys (dev, o, cmps, ids, mf, mdl, sw) are the abbreviations Home Assistant's
    // device-based discovery accepts.
    const QJsonObject o{
        {QStringLiteral("dev"),
         QJsonObject{{QStringLiteral("ids"), QJsonArray{objectId(station)}},
                     {QStringLiteral("name"), QStringLiteral("Velumor ") + station},
                     {QStringLiteral("mf"), QStringLiteral("Velumor")},
                     {QStringLiteral("mdl"), QStringLiteral("Parallel port station")},
                     {QStringLiteral("sw"), version}}},
        {QStringLiteral("o"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Velumor")},
                                          {QStringLiteral("sw"), version}}},
        // Shared by every component.
        {QStringLiteral("availability_topic"), availabilityTopic(station)},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("qos"), 1},
        {QStringLiteral("cmps"), components}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Eight switch topics followed by one binary-sensor topic per input pin, named after the same keys
// used inside the device message, e.g. "homeassistant/switch/velumor_a_d0/config".
QStringList entityConfigTopics(const QString& station) {
    QStringList topics;
    for (int bit = 0; bit < 8; ++bit)
        topics
            << QStringLiteral("homeassistant/switch/%1_d%2/config").arg(objectId(station)).arg(bit);
    for (int pin : kInputPins)
        topics << QStringLiteral("homeassistant/binary_sensor/%1_pin%2/config")
                      .arg(objectId(station))
                      .arg(pin);
    return topics;
}

// Five station-level topics, then the old entity topics, then each output and input state. With p
// input pins that is 5 + (8 + p) + 8 + p = 21 + 2p topics.
QStringList retainedTopics(const QString& station) {
    QStringList topics{deviceConfigTopic(station), instanceTopic(station), dataTopic(station),
                       statusTopic(station), availabilityTopic(station)};
    topics += entityConfigTopics(station);
    for (int bit = 0; bit < 8; ++bit)
        topics << outputTopic(station, bit);
    for (int pin : kInputPins)
        topics << inputTopic(station, pin);
    return topics;
}

} // namespace fleet
