/*
 * Keeps a client's live view of the stations on a broker, built from their retained topics. The
 * constructor wires the link: each connect subscribes to the three wildcard topics, and each
 * message goes to onMessage, which files it under the station named in the topic's middle level. A
 * new name first needs room from makeRoom, which drops the station offline longest using
 * m_offline, kept in step with each entry's offlineSince by setOnline. start() opens the link, and
 * setData and setOutput publish commands to one station.
 */
#include "fleet/fleetdirectory.h"

#include "base/mqtt/mqttlink.h"

#include <QCoreApplication>

FleetDirectory::FleetDirectory(const fleet::Config& config, std::unique_ptr<MqttLink> link,
                               QObject* parent)
    : QObject(parent), m_config(config), m_link(std::move(link)) {
    // The subscriptions are made on every connect, so they are renewed after the link comes back.
    // The single-level "+" matches any station name.
    connect(m_link.get(), &MqttLink::connected, this, [this] {
        for (const char* leaf : {"availability", "data", "status"})
            m_link->subscribe(QStringLiteral("velumor/+/") + QLatin1String(leaf), 1);
        Q_EMIT connectedChanged(true);
    });
    connect(m_link.get(), &MqttLink::disconnected, this,
            [this] { Q_EMIT connectedChanged(false); });
    connect(m_link.get(), &MqttLink::messageReceived, this,
            [this](const QString& topic, const QByteArray& payload, bool) {
                onMessage(topic, payload);
            });
}

// Closes the link in the body, before the members, the link among them, are destroyed.
FleetDirectory::~FleetDirectory() {
    m_link->close();
}

bool FleetDirectory::start(QString* error) {
    if (!fleet::passwordSendable(m_config, error))
        return false;
    // Beside the station of the same name, never in its place.
    const MqttLink::Setup s =
        fleet::linkSetup(m_config, QStringLiteral("velumor-%1-view-%2")
                                       .arg(m_config.station)
                                       .arg(QCoreApplication::applicationPid()));
    // The client id above looks like "velumor-lab-view-4242" for station "lab" and process 4242,
    // so two views on one machine get different ids. The result of open and its error are passed
    // straight back.
    return m_link->open(s, error);
}

bool FleetDirectory::isConnected() const {
    return m_link->isConnected();
}

// Only topics of exactly three levels whose middle is a valid station name are taken;
// "velumor/lab/data" is filed under "lab". The first level is not checked here.
void FleetDirectory::onMessage(const QString& topic, const QByteArray& payload) {
    const QStringList levels = topic.split(QLatin1Char('/'));
    if (levels.size() != 3 || !fleet::isValidStationName(levels[1]))
        return;
    const QString& name = levels[1];
    const QString& leaf = levels[2];
    auto it = m_stations.find(name);
    // A new name is added as offline until its availability arrives, so it can be dropped at once.
    // When makeRoom refuses, the name is still counted and stationRemoved is emitted, although the
    // name was never listed.
    if (it == m_stations.end()) {
        if (!makeRoom()) {
            ++m_leftOut;
            Q_EMIT stationRemoved(name); // never listed
            return;
        }
        it = m_stations.insert(name, Entry());
        setOnline(name, *it, false);
    }
    Entry& e = *it;
    if (leaf == QLatin1String("availability")) {
        // Anything other than exactly "online" counts as offline, including the empty payload that
        // clears a retained topic.
        setOnline(name, e, payload == "online");
    } else {
        // The parsed value replaces the stored one outright, for data and status alike.
        const auto value = fleet::parseDataPayload(payload);
        if (leaf == QLatin1String("data"))
            e.data = value;
        else if (leaf == QLatin1String("status"))
            e.status = value;
    }
    Q_EMIT stationChanged(name);
}

// Each move to offline takes a fresh number from the counter, so m_offline stays ordered by when
// stations went offline, and a station that goes offline again moves to the back. Because 0 means
// online, the counter is incremented before use and the old key is removed only when it is
// non-zero.
void FleetDirectory::setOnline(const QString& name, Entry& entry, bool online) {
    if (entry.offlineSince != 0)
        m_offline.remove(entry.offlineSince);
    entry.online = online;
    entry.offlineSince = online ? 0 : ++m_offlineCount;
    if (!online)
        m_offline.insert(entry.offlineSince, name);
}

// With limit 2, station a online and station b offline, a new station c drops b. If a and b are
// both online, c is refused. qMax stops a limit below 1 from refusing every station.
bool FleetDirectory::makeRoom() {
    if (m_stations.size() < qMax(1, m_config.stationLimit))
        return true;
    if (m_offline.isEmpty())
        return false; // every listed station is online: they stay
    const QString gone = m_offline.first();
    m_offline.erase(m_offline.begin());
    m_stations.remove(gone);
    ++m_leftOut;
    Q_EMIT stationRemoved(gone);
    return true;
}

// Sent with QoS 1 and not retained; the result is what publish reports, or false for an invalid
// name without publishing.
bool FleetDirectory::setData(const QString& station, quint8 value) {
    return fleet::isValidStationName(station) &&
           m_link->publish(fleet::dataSetTopic(station), QByteArray::number(value), 1, false);
}

// Any command other than On or Off is sent as "TOGGLE". For example, On for bit 3 sends "ON" to
// outputSetTopic(station, 3).
bool FleetDirectory::setOutput(const QString& station, int bit, fleet::OutputCommand command) {
    if (!fleet::isValidStationName(station) || bit < 0 || bit > 7)
        return false;
    const QByteArray word = command == fleet::OutputCommand::On    ? QByteArrayLiteral("ON")
                            : command == fleet::OutputCommand::Off ? QByteArrayLiteral("OFF")
                                                                   : QByteArrayLiteral("TOGGLE");
    return m_link->publish(fleet::outputSetTopic(station, bit), word, 1, false);
}
